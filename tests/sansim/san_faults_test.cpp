// Fault injection reaching the submitter: errors with sense or NVMe status (also every N-th and
// per opcode), commands that never complete until their timeout, added latency on khost's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "khost/clock.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

// Waits (in real time) until the device has received n commands of that opcode.
bool received(const std::string& dev, sansim::OpKind kind, uint8_t opcode, uint64_t n) {
  // Gives up after 5000 sleeps of 1 ms, about five seconds. A command counts once it arrives, even
  // if a fault then holds it, so a test can wait here until its command is pending before it steps
  // the clock or drops the link.
  for (int i = 0; i < 5000; ++i) {
    if (sansim::san_counter(dev, kind, opcode) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Besides the SAN, these tests change the speed of khost's clock, which is process-wide too.
// TearDown puts the factor back to 1.0 even when an assertion ended the test early; otherwise a
// stopped clock would carry over into the next test.
class SanFaults : public ::testing::Test {
 protected:
  void load(const char* protocol) {
    std::string err;
    ASSERT_EQ(sansim::san_load_json(small_san(protocol), &err), 0) << err;
  }
  void TearDown() override {
    clock_set_factor(1.0);
    sansim::san_clear();
  }
};

TEST_F(SanFaults, ErrorsReachTheSubmitterWithTheirSenseOrStatus) {
  // Each case sends one fault down two ways, and the results can differ: SCSI sense {3, 0x11, 0}
  // gives a pass-through command BLK_STS_IOERR, but a read gets -ENODATA. For the NVMe medium
  // error the pass-through status is already specific. The scopes run from one link up to the
  // whole array, and all of them include the path h0-ta.
  struct Case {
    const char* protocol;
    const char* scope;
    const char* id;
    json fault;
    blk_status_t passthrough;  // block status of a pass-through command
    int rw_errno;              // blkdev_issue_rw result of a read
  } cases[] = {
      {"scsi", "lun", "arr:1", {{"sense", {3, 0x11, 0}}}, BLK_STS_IOERR, -ENODATA},
      {"scsi", "link", "h0-ta", {{"scsi_status", 0x18}}, BLK_STS_IOERR, -EBADE},
      {"scsi", "port", "ta", {{"host_byte", 0x0f}, {"scsi_status", 0}}, BLK_STS_TRANSPORT,
       -ENOLINK},
      {"nvme", "lun", "arr:1", {{"nvme_status", 0x281}}, BLK_STS_MEDIUM, -ENODATA},
      {"nvme", "array", "arr", {{"nvme_status", 0x083}}, BLK_STS_NEXUS, -EBADE},
      {"nvme", "controller", "arr:A", {{"nvme_status", 0x0C4}, {"blk_status", 10}},
       BLK_STS_IOERR, -EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.scope + " " + c.fault.dump());
    // Loading replaces the SAN of the previous case, whose Open objects ended with their loop
    // round.
    load(c.protocol);
    std::string err;
    ASSERT_EQ(sansim::san_fault_set(c.scope, c.id, c.fault, &err), 0) << err;
    Open dev(device_of("h0-ta"));
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), c.rw_errno);
    if (std::string(c.protocol) == "scsi") {
      Result r = scsi(dev, {INQUIRY, 0, 0, 0, 96, 0}, 96);
      EXPECT_EQ(r.status, c.passthrough);
      // A fault with only sense has no scsi_status, and the expected value is then 2, check
      // condition. The port case states 0 itself, because its error is in the host byte.
      EXPECT_EQ(status_byte(r.scsi_result), c.fault.value("scsi_status", 2));
      EXPECT_EQ(host_byte(r.scsi_result), c.fault.value("host_byte", 0));
      if (c.fault.contains("sense")) {
        ASSERT_GE(r.sense.size(), 14u);
        EXPECT_EQ(r.sense[2], 3);
        EXPECT_EQ(r.sense[12], 0x11);
      }
    } else {
      Result r = nvme(dev, vendor_read(0, 504), 504, true);
      EXPECT_EQ(r.status, c.passthrough);
      EXPECT_EQ(r.nvme_status, c.fault["nvme_status"].get<uint32_t>());
    }
    // Paths outside the scope are not touched.
    if (std::string(c.scope) != "lun" && std::string(c.scope) != "array") {
      // This path shares neither link, port nor controller with h0-ta, so faults of those three
      // scopes must miss it. LUN and array faults cover both paths and are left out.
      Open other(device_of("h1-tb"));
      EXPECT_EQ(blkdev_issue_rw(other.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
    }
    ASSERT_EQ(sansim::san_fault_clear(c.scope, c.id, &err), 0);
    // The read uses the device opened while the fault was set, so clearing must take effect
    // without reopening.
    EXPECT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  }
}

// Shows that "every" counts only commands that pass the opcode filter. The seven inquiries
// alternate with unit-ready commands, so inquiry i is command 2i - 1 overall. If all commands were
// counted, inquiries 2 and 5 (commands 3 and 9) would fail; the expected ones are 3 and 6.
TEST_F(SanFaults, EveryNthCommandAndOpcodeFilter) {
  load("scsi");
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("link", "h0-ta",
                                  {{"sense", {4, 0x44, 0}}, {"every", 3}, {"opcode", INQUIRY}},
                                  &err), 0) << err;
  Open dev(device_of("h0-ta"));
  std::vector<int> failed;
  for (int i = 1; i <= 7; ++i) {
    if (scsi(dev, {INQUIRY, 0, 0, 0, 36, 0}, 36).status != BLK_STS_OK) failed.push_back(i);
    EXPECT_EQ(scsi(dev, {TEST_UNIT_READY, 0, 0, 0, 0, 0}, 0).status, BLK_STS_OK);
  }
  EXPECT_EQ(failed, (std::vector<int>{3, 6}));
  // Only the commands a fault acted on count as faulted; a down link refuses (and counts) all.
  const std::string name = device_of("h0-ta");
  EXPECT_EQ(sansim::san_faulted(name), 2u);
  ASSERT_EQ(sansim::san_link_set("h0-ta", false, &err), 0) << err;
  // The opcode filter does not cover this command; it fails because the link is down, and raises
  // the faulted count from 2 to 3.
  EXPECT_EQ(scsi(dev, {TEST_UNIT_READY, 0, 0, 0, 0, 0}, 0).status, BLK_STS_TRANSPORT);
  EXPECT_EQ(sansim::san_faulted(name), 3u);
  EXPECT_EQ(sansim::san_counters(name).value("faulted", 0u), 3u);
  sansim::san_counters_reset();
  EXPECT_EQ(sansim::san_faulted(name), 0u);
}

// Runs the submitter in a thread, since the call blocks until the command ends, and moves the
// timeout by hand from the test's own thread.
TEST_F(SanFaults, HungCommandEndsOnlyAtItsTimeout) {
  for (const char* protocol : {"scsi", "nvme"}) {
    SCOPED_TRACE(protocol);
    load(protocol);
    // At factor 0 khost's clock stands still and moves only by clock_step_ticks, so real time
    // spent waiting cannot reach the timeout.
    clock_set_factor(0.0);
    std::string err;
    ASSERT_EQ(sansim::san_fault_set("lun", "arr:1", {{"hang", true}}, &err), 0);
    Open dev(device_of("h0-ta"));
    std::atomic<bool> done{false};
    Result r;
    std::thread t([&] {
      if (std::string(protocol) == "scsi")
        r = scsi(dev, {INQUIRY, 0, 0, 0, 36, 0}, 36, false, 10 * kHz);
      else
        r = nvme(dev, vendor_read(1, 656), 656, true, 10 * kHz);
      done = true;
    });
    const bool scsi_dev = std::string(protocol) == "scsi";
    // The command must be with the device before the clock moves, or its timeout would start from
    // a later tick.
    ASSERT_TRUE(received(device_of("h0-ta"),
                         scsi_dev ? sansim::OpKind::kScsi : sansim::OpKind::kNvmeAdmin,
                         scsi_dev ? uint8_t(INQUIRY) : uint8_t(nvme_admin_vendor_read), 1));
    clock_step_ticks(10 * kHz - 1);
    // A real pause, so that a completion that came too early has time to set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    // Brings the total to 10 * kHz + 1 ticks, just past the timeout.
    clock_step_ticks(2);
    // The join comes before r is read, because r is a plain object written by the other thread.
    t.join();
    EXPECT_EQ(r.status, BLK_STS_IOERR);
    if (std::string(protocol) == "scsi")
      EXPECT_EQ(host_byte(r.scsi_result), DID_TIME_OUT);
    else
      EXPECT_EQ(r.nvme_status & 0x7ff, NVME_SC_ABORT_REQ);
    // Lets the clock run again before the next protocol's SAN is loaded.
    clock_set_factor(1.0);
  }
}

// The latency is 50000 us, and a tick is 10 ms: after four ticks the read must still be pending,
// and the fifth completes it.
TEST_F(SanFaults, LatencyDelaysTheCompletionOnKhostsClock) {
  load("nvme");
  clock_set_factor(0.0);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("link", "h0-ta", {{"latency_us", 50000}}, &err), 0);
  Open dev(device_of("h0-ta"));
  std::atomic<bool> done{false};
  // Starts at a value that is not success, so only the thread's own result can satisfy the last
  // check.
  int rc = 1;
  std::thread t([&] {
    std::vector<uint8_t> buf(4096);
    rc = blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size());
    done = true;
  });
  ASSERT_TRUE(received(device_of("h0-ta"), sansim::OpKind::kNvmeIo, nvme_cmd_read, 1));
  clock_step_ticks(4);  // 40 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  clock_step_ticks(1);
  t.join();
  EXPECT_EQ(rc, 0);
}

// The hang fault keeps the command at the array, so here only the lost link can end it.
TEST_F(SanFaults, LinkDownFailsCommandsHeldByTheArray) {
  load("scsi");
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("lun", "arr:1", {{"hang", true}}, &err), 0);
  Open dev(device_of("h0-ta"));
  Result r;
  std::thread t([&] { r = scsi(dev, {INQUIRY, 0, 0, 0, 36, 0}, 36); });
  // Without this wait the link could go down first, and the command would be refused on sending
  // instead of failing while held.
  ASSERT_TRUE(received(device_of("h0-ta"), sansim::OpKind::kScsi, INQUIRY, 1));
  ASSERT_EQ(sansim::san_link_set("h0-ta", false, &err), 0);
  t.join();
  EXPECT_EQ(r.status, BLK_STS_TRANSPORT);
  EXPECT_EQ(host_byte(r.scsi_result), DID_TRANSPORT_FAILFAST);
}

}  // namespace
}  // namespace santest

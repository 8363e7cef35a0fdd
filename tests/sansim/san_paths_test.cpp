// The simulated SAN's devices: the default SAN, opens by number, data shared by the paths of a
// LUN (whole sectors when writes meet, and the record of the writes), and links going down
// (transport errors, controller state) and coming back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "khost/chrdev.h"
#include "khost/clock.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;
using blktest::read_file;
using blktest::root_path;

class SanPaths : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, as that leaves just the test body. The clock factor goes back
  // to 1.0 because one test below stops the clock, and the next test must not inherit a standing
  // clock or a loaded SAN.
  void TearDown() override {
    clock_set_factor(1.0);
    sansim::san_clear();
  }
  int err_ = 0;
};

TEST_F(SanPaths, DefaultSanPresentsEveryLunThroughEveryLink) {
  std::string err;
  ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
  auto devs = sansim::san_devices();
  ASSERT_EQ(devs.size(), 32u);  // 2 host ports x 4 target ports x 4 LUNs
  std::set<uint32_t> numbers;
  for (auto& d : devs) {
    EXPECT_EQ(MAJOR(d.dev), 259u);
    // insert gives false in second for a number already in the set, so two devices sharing a
    // number fail here under the name of the later one.
    EXPECT_TRUE(numbers.insert(d.dev).second) << d.name;
    EXPECT_EQ(d.name, "nvme" + std::to_string(d.ctrl) + "n" + std::to_string(d.lun));
  }
  EXPECT_NE(read_file(root_path("/proc/devices")).find("259 blkext"), std::string::npos);
  EXPECT_EQ(read_file(root_path("/sys/class/nvme-fabrics/ctl/nvme0/state")), "live\n");
  // The disk comes back with a reference held, and put_disk below returns it once the parent and
  // the capacity have been looked at.
  Gendisk* g = get_gendisk(name_to_dev_t("nvme0n1"));
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->dev.parent, nullptr);
  EXPECT_STREQ(g->dev.parent->class_name, "nvme");
  EXPECT_STREQ(g->dev.parent->name, "nvme0");
  // Hosts split the model at its last '-' into vendor and product.
  EXPECT_STREQ(device_get_attr(g->dev.parent, "model"), "VARNEX-VX5600");
  // Capacity counts 512-byte sectors: 2097152 * 512 is 1 GiB.
  EXPECT_EQ(get_capacity(g), 2097152u);
  put_disk(g);
  EXPECT_EQ(read_file(root_path("/sys/block/nvme0n1/device/model")), "VARNEX-VX5600\n");
}

TEST_F(SanPaths, ExclusiveOpenTwiceIsBusyAndReadOnlyRefusesWrites) {
  json san = small_san("scsi");
  // A second LUN next to the writable one, so both halves of the test use one SAN. It is found
  // below by its number, 2.
  san["arrays"][0]["luns"].push_back({{"id", 2}, {"capacity", "1M"}, {"read_only", true}});
  std::string err;
  ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
  const uint32_t dev = name_to_dev_t(device_of("h0-ta").c_str());
  // Just the addresses of a and b matter: they stand for two different holders, and the exclusive
  // claim of one must keep the other out.
  int a = 0, b = 0;
  BlockDevice* first = blkdev_get_by_dev(dev, FMODE_READ | FMODE_WRITE | FMODE_EXCL, &a, &err_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(blkdev_get_by_dev(dev, FMODE_READ | FMODE_WRITE | FMODE_EXCL, &b, &err_), nullptr);
  EXPECT_EQ(err_, -EBUSY);
  // The mode repeats FMODE_EXCL so that the close gives back the claim along with the open.
  blkdev_put(first, FMODE_READ | FMODE_WRITE | FMODE_EXCL);

  const uint32_t ro = name_to_dev_t(device_of("h0-ta", 2).c_str());
  // Asking for write access fails at the open itself. No holder is passed, as the open is not
  // exclusive.
  EXPECT_EQ(blkdev_get_by_dev(ro, FMODE_READ | FMODE_WRITE, nullptr, &err_), nullptr);
  EXPECT_EQ(err_, -EROFS);
  BlockDevice* rd = blkdev_get_by_dev(ro, FMODE_READ, nullptr, &err_);
  ASSERT_NE(rd, nullptr);
  std::vector<uint8_t> buf(4096);
  // A read-only open succeeds, so the refusal has to come again from the I/O path. The read after
  // it shows that the -EROFS was about the write and not about the device.
  EXPECT_EQ(blkdev_issue_rw(rd, REQ_OP_WRITE, 0, buf.data(), buf.size()), -EROFS);
  EXPECT_EQ(blkdev_issue_rw(rd, REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  blkdev_put(rd, FMODE_READ);
}

TEST_F(SanPaths, DataWrittenThroughOnePathReadsBackThroughEveryOther) {
  for (const char* protocol : {"nvme", "scsi"}) {
    std::string err;
    ASSERT_EQ(sansim::san_load_json(small_san(protocol), &err), 0) << err;
    std::vector<uint8_t> out(128 * 1024);
    // i >> 9 is the sector number, which makes the 256 sectors differ, so a sector stored or read
    // at the wrong place shows up. Sector 3 starts at i = 1536, whose low byte is 0, and 0 ^ 3
    // gives 3 as its first byte.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i ^ (i >> 9));
    {
      // The inner block closes the writer before the other paths are opened. The position is in
      // sectors: 4096 is 2 MiB into the LUN.
      Open w(device_of("h0-ta"));
      ASSERT_EQ(blkdev_issue_rw(w.get(), REQ_OP_WRITE, 4096, out.data(), out.size()), 0);
    }
    for (const char* link : {"h0-tb", "h1-ta", "h1-tb"}) {
      Open r(device_of(link));
      std::vector<uint8_t> in(out.size());
      ASSERT_EQ(blkdev_issue_rw(r.get(), REQ_OP_READ, 4096, in.data(), in.size()), 0);
      EXPECT_EQ(in, out) << protocol << " " << link;
    }
  }
}

// Writers on every path of a LUN and readers on two of them meet on the same sectors: a reader
// finds each sector whole, holding one write, and at the end each sector holds the write the
// record names as stored last there. Writes of one or two 4 KiB blocks and of single sectors at
// odd places, on a memory LUN and a file-backed one.
TEST_F(SanPaths, WritesThatMeetKeepEverySectorWhole) {
  constexpr uint64_t kSector = 512;
  // Three 4 KiB blocks, 24 sectors: small enough that four writers keep hitting the same ones.
  constexpr uint64_t kSpan = 3 * 4096;
  // The parent directory of the file-backed LUN's file has to exist under the test root before the
  // SAN is loaded.
  std::filesystem::create_directories(root_path("/var/lib"));
  const json backings[] = {"memory", {{"file", "/var/lib/meet"}}};
  for (const json& backing : backings) {
    SCOPED_TRACE(backing.dump());
    json san = small_san("nvme");
    san["arrays"][0]["luns"][0]["backing"] = backing;
    std::string err;
    ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
    // Started before the first writer thread, or the count of 4 * 1500 records below would not
    // come out.
    sansim::san_write_record_start();
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    const char* links[] = {"h0-ta", "h0-tb", "h1-ta", "h1-tb"};
    for (int w = 0; w < 4; ++w)
      threads.emplace_back([&, w] {
        // The thread opens the device of its own link, so the four writers reach the one LUN over
        // four paths.
        Open dev(device_of(links[w]));
        std::vector<uint64_t> buf(2 * 4096 / sizeof(uint64_t));
        for (uint64_t n = 1; n <= 1500; ++n) {
          // The writer is in the upper half and its count in the lower: w = 1, n = 5 gives
          // 0x200000005. No two writes share a tag and none is 0, so a sector's content tells
          // which write it came from.
          const uint64_t tag = uint64_t(w + 1) << 32 | n;
          std::fill(buf.begin(), buf.end(), tag);
          // n % 3 of 0 writes blocks 0 and 1, 1 writes blocks 1 and 2, and 2 writes block 2 alone,
          // so the two-block writes overlap in the middle and none passes the span.
          uint64_t off = (n % 3) * 4096, len = n % 3 == 2 ? 4096 : 2 * 4096;
          // Every fifth write is one sector at a multiple of three sectors: n = 20 gives 6 * 1536
          // = 9216, sector 18. That is the furthest it gets, still inside the 12288 bytes, and
          // most such places are not on a 4 KiB boundary.
          if (n % 5 == 0) off = (n % 7) * 1536, len = kSector;
          ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, off / kSector, buf.data(), len), 0);
        }
      });
    for (int r = 0; r < 2; ++r)
      threads.emplace_back([&, r] {
        // r * 3 picks links 0 and 3, h0-ta and h1-tb, which share neither host port nor target
        // port.
        Open dev(device_of(links[r * 3]));
        std::vector<uint64_t> buf(kSpan / sizeof(uint64_t));
        while (!stop.load()) {
          ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), kSpan), 0);
          // The unit is the sector of 64 words, compared with its own first word. Neighbouring
          // sectors may hold different writes, since a read of the whole span can fall between two
          // of them; a mix inside one sector counts as torn.
          for (size_t at = 0; at < buf.size(); at += kSector / sizeof(uint64_t))
            if (!std::all_of(&buf[at], &buf[at] + kSector / sizeof(uint64_t), [&](uint64_t x) { return x == buf[at]; }))
              ++torn;
        }
      });
    // The first four threads are the writers. They are joined before stop is set, so the readers
    // keep reading for as long as anything is written; joining a reader earlier would wait
    // forever.
    for (int w = 0; w < 4; ++w) threads[w].join();
    stop.store(true);
    for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
    EXPECT_EQ(torn.load(), 0) << "sectors read part one write and part another";

    // Taken after the writers are done, so the record is complete and no write can follow the ones
    // it names.
    const std::vector<sansim::WriteRecord> record = sansim::san_write_record_take();
    EXPECT_EQ(record.size(), 4u * 1500);
    // Replays the record in its order, a later write replacing the tag of an earlier one in the
    // sectors it covers. What remains per sector is what the LUN must hold. A writer's first three
    // writes already cover the three blocks, so no entry stays 0.
    std::vector<uint64_t> last(kSpan / kSector, 0);
    for (const sansim::WriteRecord& w : record)
      for (uint64_t at = w.offset; at < w.offset + w.length; at += kSector) last[at / kSector] = w.tag;
    Open dev(device_of("h1-tb"));
    std::vector<uint64_t> buf(kSpan / sizeof(uint64_t));
    ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), kSpan), 0);
    // s * 64 is the first 8-byte word of sector s. Whole sectors alone would not do: the content
    // must also be the write that the record puts last, so the order of the record and that of the
    // medium have to agree.
    for (size_t s = 0; s < last.size(); ++s)
      EXPECT_TRUE(std::all_of(&buf[s * 64], &buf[s * 64] + 64, [&](uint64_t x) { return x == last[s]; }))
          << "sector " << s << " does not hold the write stored last, " << std::hex << last[s];
    sansim::san_clear();
  }
}

// The record names each write with its path, LUN, range and first eight bytes, numbered in the
// order the writes were stored; reads are not in it, and nothing is once it was taken.
TEST_F(SanPaths, TheWriteRecordNamesEachWriteInTheOrderItWasStored) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
  Open ta(device_of("h0-ta")), tb(device_of("h1-tb"));
  std::vector<uint64_t> buf(8192 / sizeof(uint64_t));
  ASSERT_EQ(blkdev_issue_rw(ta.get(), REQ_OP_WRITE, 0, buf.data(), 4096), 0);  // before the record
  sansim::san_write_record_start();
  // The numbers are compared with this value and not with fixed ones, so the test does not depend
  // on what was counted earlier.
  const uint64_t before = sansim::san_write_seq();
  buf[0] = 0x1111;
  // Sector 8 is byte 4096, the offset expected in the record, which counts in bytes.
  ASSERT_EQ(blkdev_issue_rw(ta.get(), REQ_OP_WRITE, 8, buf.data(), 4096), 0);
  // This read overwrites buf, which is why the tag is set again before the next write.
  ASSERT_EQ(blkdev_issue_rw(tb.get(), REQ_OP_READ, 0, buf.data(), 8192), 0);
  buf[0] = 0x2222;
  ASSERT_EQ(blkdev_issue_rw(tb.get(), REQ_OP_WRITE, 16, buf.data(), 8192), 0);
  // An NVMe write command of two blocks at block 40.
  NvmeCommand c{};
  c.opcode = nvme_cmd_write;
  c.nsid = 1;
  c.cdw10 = 40;
  // NVMe counts the blocks from zero, so 1 means two blocks, matching the 1024 bytes mapped below.
  c.cdw12 = 1;
  int rc = 0;
  Request* rq = blk_mq_alloc_request(ta.q(), REQ_OP_DRV_OUT, 0, &rc);
  ASSERT_NE(rq, nullptr);
  rq->nvme.cmd_buf = c;
  buf[0] = 0x3333;
  blk_rq_map_kern(ta.q(), rq, buf.data(), 1024, GFP_KERNEL);
  // The write goes in as a driver request and not through blkdev_issue_rw, showing that the record
  // also takes writes sent as raw commands.
  EXPECT_EQ(blk_execute_rq(ta.q(), ta.get()->bd_disk, rq, false), BLK_STS_OK);
  blk_mq_free_request(rq);
  // Three writes since the start; the read between them took no number.
  EXPECT_EQ(sansim::san_write_seq(), before + 3);

  const std::vector<sansim::WriteRecord> record = sansim::san_write_record_take();
  ASSERT_EQ(record.size(), 3u);
  // The expected records in the order of issue. Each write was waited for before the next, so that
  // is also the order of storing.
  const struct {
    const char* link;
    uint64_t offset, length, tag;
  } want[] = {{"h0-ta", 4096, 4096, 0x1111}, {"h1-tb", 8192, 8192, 0x2222}, {"h0-ta", 40 * 512, 1024, 0x3333}};
  for (size_t i = 0; i < record.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record[i].array, "arr");
    EXPECT_EQ(record[i].lun, 1u);
    EXPECT_EQ(record[i].link, want[i].link);
    EXPECT_EQ(record[i].offset, want[i].offset);
    EXPECT_EQ(record[i].length, want[i].length);
    EXPECT_EQ(record[i].tag, want[i].tag);
    EXPECT_EQ(record[i].seq, before + 1 + i);
    if (i > 0) {
      // Equal times are allowed, as two writes may be stored at the same reading of the clock.
      EXPECT_GE(record[i].uptime_ns, record[i - 1].uptime_ns);
    }
  }
  // Taking the record also ended the recording, so this write succeeds but leaves nothing to take.
  ASSERT_EQ(blkdev_issue_rw(ta.get(), REQ_OP_WRITE, 0, buf.data(), 4096), 0);
  EXPECT_TRUE(sansim::san_write_record_take().empty());
}

// A new start drops what the record held; a write that failed at the medium (here the SAN's
// memory ran out, part of it already stored) is not in it and takes no place in the order.
TEST_F(SanPaths, TheWriteRecordHoldsOnlyWritesStoredSinceItsStart) {
  json san = small_san("nvme");
  san["memory_limit"] = "64K";  // the first 64 KiB the LUNs store
  std::string err;
  ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
  Open dev(device_of("h0-ta"));
  std::vector<uint64_t> buf(8192 / sizeof(uint64_t));
  sansim::san_write_record_start();
  buf[0] = 0x1111;
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, 0, buf.data(), 4096), 0);
  // The second start comes after a recorded write: if it did not empty the record, tag 0x1111
  // would turn up at the end.
  sansim::san_write_record_start();
  const uint64_t before = sansim::san_write_seq();
  buf[0] = 0x2222;
  // Covers bytes 61440 to 69632 and so crosses the 64 KiB mark at 65536.
  EXPECT_NE(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, (60 * 1024) / 512, buf.data(), 8192), 0);
  EXPECT_EQ(sansim::san_write_seq(), before);
  buf[0] = 0x3333;
  // Byte 8192 lies below the mark, so the LUN still takes this write after the failure, and it
  // gets the number the failed one did not use.
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, 16, buf.data(), 4096), 0);
  const std::vector<sansim::WriteRecord> record = sansim::san_write_record_take();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].tag, 0x3333u);
  EXPECT_EQ(record[0].offset, 8192u);
  EXPECT_EQ(record[0].seq, before + 1);
}

TEST_F(SanPaths, LinkDownFailsThePathWithTheTransportErrorUntilItIsUp) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
  // Kept to compare with the name after the link is back.
  const std::string name = device_of("h0-ta");
  sansim::DeviceInfo info;
  ASSERT_EQ(sansim::san_find_device("h0-ta", "arr", 1, &info), 0);
  const std::string state = root_path("/sys/class/nvme-fabrics/ctl/nvme" +
                                      std::to_string(info.ctrl) + "/state");
  // Both devices are opened before the link goes down and stay open, so the same handles are tried
  // in all three phases.
  Open dev(name);
  Open other(device_of("h1-tb"));
  std::vector<uint8_t> buf(4096);

  ASSERT_EQ(sansim::san_link_set("h0-ta", false, &err), 0);
  EXPECT_EQ(read_file(state), "connecting\n");
  EXPECT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), -ENOLINK);
  // The vendor read goes as a pass-through command, where the NVMe status is visible as well as
  // the block status; blkdev_issue_rw gives just an errno.
  Result r = nvme(dev, vendor_read(1, 656), 656, true);
  EXPECT_EQ(r.status, BLK_STS_TRANSPORT);
  EXPECT_EQ(r.nvme_status, NVME_SC_HOST_PATH_ERROR);
  // h1-tb has its own host port and target port, so the loss of h0-ta must not touch it.
  EXPECT_EQ(blkdev_issue_rw(other.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  // An unknown link is refused, and the message names it so that a typing error can be found.
  EXPECT_EQ(sansim::san_link_set("nosuch", false, &err), -ENOENT);
  EXPECT_NE(err.find("nosuch"), std::string::npos);

  ASSERT_EQ(sansim::san_link_set("h0-ta", true, &err), 0);
  EXPECT_EQ(read_file(state), "live\n");
  EXPECT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(device_of("h0-ta"), name) << "the same device comes back";
}

TEST_F(SanPaths, LostLinkRemovesItsDevicesAfterTheLossTimeoutAndUpMakesThemAgain) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(small_san("scsi"), &err), 0) << err;
  // With the factor at 0 the clock moves by the steps below alone, so a slow machine cannot run
  // into the loss timeout early.
  clock_set_factor(0.0);
  const std::string name = device_of("h0-tb");
  std::vector<uint8_t> out(4096, 0x5c), in(4096);
  {
    // Closed again before the link goes down, so no open handle is left on the device that is to
    // vanish.
    Open w(name);
    ASSERT_EQ(blkdev_issue_rw(w.get(), REQ_OP_WRITE, 0, out.data(), out.size()), 0);
  }
  ASSERT_EQ(sansim::san_link_set("h0-tb", false, &err), 0);
  // The timeout has to lie between the two steps: the device must still be there after 59 * kHz
  // ticks and be gone after 61 * kHz.
  clock_step_ticks(59 * kHz);
  sansim::san_sync();
  EXPECT_NE(name_to_dev_t(name.c_str()), 0u) << "kept within the loss timeout";
  clock_step_ticks(2 * kHz);
  sansim::san_sync();
  // name_to_dev_t gives 0 for a name it does not know.
  EXPECT_EQ(name_to_dev_t(name.c_str()), 0u);
  EXPECT_EQ(device_of("h0-tb"), "");
  EXPECT_FALSE(std::filesystem::exists(root_path("/sys/block/" + name)));

  ASSERT_EQ(sansim::san_link_set("h0-tb", true, &err), 0);
  // Looked up again instead of reusing name, as the device is a new one and nothing here requires
  // it to get its old name.
  const std::string again = device_of("h0-tb");
  ASSERT_FALSE(again.empty());
  Open r(again);
  // The data written before the loss is still there: it belongs to the LUN, not to the device that
  // was removed.
  ASSERT_EQ(blkdev_issue_rw(r.get(), REQ_OP_READ, 0, in.data(), in.size()), 0);
  EXPECT_EQ(in, out);
}

TEST_F(SanPaths, DownControllerTakesEveryLinkThroughItDown) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
  // Target port ta is on controller A and tb on B, so the fault below must stop a and leave b
  // working.
  Open a(device_of("h0-ta")), b(device_of("h0-tb"));
  std::vector<uint8_t> buf(4096);
  ASSERT_EQ(sansim::san_fault_set("controller", "arr:A", {{"down", true}}, &err), 0) << err;
  EXPECT_EQ(blkdev_issue_rw(a.get(), REQ_OP_READ, 0, buf.data(), buf.size()), -ENOLINK);
  EXPECT_EQ(blkdev_issue_rw(b.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  ASSERT_EQ(sansim::san_fault_clear("controller", "arr:A", &err), 0);
  // The handle opened before the fault works again without being reopened.
  EXPECT_EQ(blkdev_issue_rw(a.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
}

// A LUN listing its target ports is presented through those only, also when mapped again.
TEST_F(SanPaths, ALunIsPresentedThroughItsListedPortsOnly) {
  json san = small_san("nvme");
  san["arrays"][0]["luns"][0]["ports"] = {"ta"};
  std::string err;
  ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
  // Collects the link names of the present devices in a set, so their order does not matter in the
  // comparisons.
  const auto links = [] {
    std::set<std::string> out;
    for (const auto& d : sansim::san_devices()) out.insert(d.link);
    return out;
  };
  EXPECT_EQ(links(), (std::set<std::string>{"h0-ta", "h1-ta"}));
  EXPECT_EQ(sansim::san_show()["arrays"][0]["luns"][0]["ports"], json({"ta"}));
  const std::string lun = "arr:" + std::to_string(san["arrays"][0]["luns"][0]["id"].get<int>());
  // Unmapping takes away every device of the SAN, as it has just this LUN. Mapping it again has to
  // apply the port list once more and not fall back to all ports.
  ASSERT_EQ(sansim::san_lun_map(lun, false, &err), 0) << err;
  EXPECT_TRUE(sansim::san_devices().empty());
  ASSERT_EQ(sansim::san_lun_map(lun, true, &err), 0) << err;
  EXPECT_EQ(links(), (std::set<std::string>{"h0-ta", "h1-ta"}));
}

// A LUN grown on the array: NVMe namespaces take the size at once, in the disk, its sysfs size and
// its block device (BLKGETSIZE64 and the data file), as a host does when the controller announces
// the change (a later rescan finds it unchanged); a SCSI disk only when a program writes its
// rescan attribute, as a host's rescan does.
TEST_F(SanPaths, AGrownLunReachesNvmeAtOnceAndScsiOnItsRescan) {
  for (const char* protocol : {"nvme", "scsi"}) {
    SCOPED_TRACE(protocol);
    std::string err;
    ASSERT_EQ(sansim::san_load_json(small_san(protocol), &err), 0) << err;
    const std::string name = device_of("h0-ta");
    // The reference is held until put_disk at the end of the round, so the sizes before and after
    // the growth are read from the same disk object.
    Gendisk* g = get_gendisk(name_to_dev_t(name.c_str()));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(get_capacity(g), 131072u);
    // Reads the size from the block device of the whole disk (partition 0), which is kept apart
    // from the disk's capacity and could lag behind it.
    const auto bytes = [g] {
      BlockDevice* b = bdget_disk(g, 0);
      const uint64_t n = b ? bdev_size_bytes(b) : 0;
      bdput(b);
      return n;
    };
    ASSERT_EQ(bytes(), 64u << 20);
    // 64 MiB is 131072 sectors and 128 MiB is 262144, the two values looked for below.
    ASSERT_EQ(sansim::san_lun_set("arr:1", {{"capacity", "128M"}}, &err), 0) << err;
    const bool nvme = std::string(protocol) == "nvme";
    EXPECT_EQ(get_capacity(g), nvme ? 262144u : 131072u);
    EXPECT_EQ(read_file(root_path("/sys/block/" + name + "/size")), nvme ? "262144\n" : "131072\n");
    EXPECT_EQ(bytes(), nvme ? 128u << 20 : 64u << 20);
    if (nvme) {
      ASSERT_EQ(sansim::san_device_rescan(name, &err), 0) << err;
      EXPECT_EQ(get_capacity(g), 262144u);
      EXPECT_EQ(bytes(), 128u << 20);
    }
    const std::string attr = root_path("/sys/block/" + name + "/device/" + (nvme ? "rescan_controller" : "rescan"));
    ASSERT_TRUE(std::filesystem::exists(attr)) << attr;
    if (!nvme) {
      { std::ofstream(attr) << "1"; }
      const std::string size = root_path("/sys/block/" + name + "/size");
      // The rescan may finish after the write to the attribute returns, so this polls up to 2000
      // times with 1 ms between, until both the disk and its sysfs file show the new size. If they
      // never do, the checks after the loop fail.
      for (int i = 0; i < 2000 && (get_capacity(g) != 262144u || read_file(size) != "262144\n"); ++i) usleep(1000);
      EXPECT_EQ(get_capacity(g), 262144u);
      EXPECT_EQ(read_file(root_path("/sys/block/" + name + "/size")), "262144\n");
      EXPECT_EQ(bytes(), 128u << 20);
      EXPECT_EQ(read_file(attr), "");  // emptied for the next writer
    }
    put_disk(g);
    sansim::san_clear();
  }
}

}  // namespace
}  // namespace santest

// The link test and the status reports end to end on khost with the default SAN (its array
// supporting the link test): a manual test on a normal physical path runs its rounds of vendor
// commands for 180 s and ends with SUCCEED without changing a state; a hang on one link starts
// the automatic test of its physical path, which times out, pauses and, once the link works again,
// brings the physical path back to normal, and the devices can go while such a test runs; a link's
// reported power plane id and potential-fault status reach the driver with the next status report.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_host.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

class CodeStreamE2e : public E2eHost {
 protected:
  bool WaitLog(const std::string& text, int n) {
    for (int i = 0; i < 3000; ++i) {
      if (LogCount(text) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static uint64_t StreamCommands() {
    uint64_t n = 0;
    for (const auto& d : sansim::san_devices()) {
      n += sansim::san_counter(d.name, sansim::OpKind::kNvmeAdmin, 0xC1) +
           sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0xC1);
    }
    return n;
  }
  void Start() {
    std::string err;
    ASSERT_EQ(Load("varnex", &err), 0) << err;
    ASSERT_EQ(Load("varnex_b", &err), 0) << err;
    nlohmann::json san = sansim::san_default_desc();
    san["arrays"][0]["capability"] = 8;
    ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
    std::vector<std::string> attach = {"attachall"};
    for (const auto& d : sansim::san_devices()) {
      attach.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " nvme " + d.vendor +
                       " " + d.product + " " + d.hctl);
    }
    ASSERT_EQ(Client(attach), "1024 32");
    ASSERT_TRUE(WaitLog("Finish attach path", 32));
    std::istringstream ids(Client({"phypaths"}));
    std::string word;
    ids >> word >> word >> word;  // "phypaths <count> <id>:<luns>:<enable>"
    phy_ = word.substr(0, word.find(':'));
  }
  // Ids of all physical paths.
  std::vector<std::string> PhyIds() {
    std::istringstream in(Client({"phypaths"}));
    std::string word;
    std::vector<std::string> ids;
    in >> word >> word;
    while (in >> word) ids.push_back(word.substr(0, word.find(':')));
    return ids;
  }
  // The io state of a physical path ("19" NORMAL, "21" TIMEOUTCHECKING, "24" TIMEOUT, "27"
  // POTENTIAL_FAULT).
  std::string IoState(const std::string& id) {
    std::istringstream in(Client({"phyinfo", id}));
    std::string word;
    in >> word;
    return word;
  }
  // The physical paths in io state `state`.
  std::vector<std::string> PhysIn(const std::string& state) {
    std::vector<std::string> out;
    for (const std::string& id : PhyIds())
      if (IoState(id) == state) out.push_back(id);
    return out;
  }
  // Vendor stream commands (0xC1) received over one link.
  static uint64_t StreamCommandsOn(const std::string& link) {
    uint64_t n = 0;
    for (const auto& d : sansim::san_devices())
      if (d.link == link)
        n += sansim::san_counter(d.name, sansim::OpKind::kNvmeAdmin, 0xC1) +
             sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0xC1);
    return n;
  }
  // Steps khost's stopped clock by `seconds`, `by` seconds at a time, giving the driver's
  // workers time to run.
  static void Step(uint64_t seconds, uint64_t by = 1) {
    for (uint64_t i = 0; i < seconds; i += by) {
      kh::clock_step_ns(by * 1000000000ULL);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Steps the clock until `done` holds, at most `seconds` of khost time.
  template <typename F>
  static bool StepUntil(uint64_t seconds, F done) {
    for (uint64_t i = 0; i < seconds; ++i) {
      if (done()) return true;
      Step(1);
    }
    return done();
  }
  // The driver holds the modules while it has devices: they go first.
  void TearDown() override {
    kh::clock_set_factor(50.0);
    std::vector<std::string> detach = {"detachall"};
    for (const auto& d : sansim::san_devices()) {
      detach.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
    }
    Client(detach);
    WaitLog("Remove virtual disk", 4);
    E2eHost::TearDown();
  }
  std::string phy_;
};

TEST_F(CodeStreamE2e, ManualTestOnNormalPhysicalPathSucceedsAfter180s) {
  Start();
  ASSERT_FALSE(phy_.empty());
  const uint64_t before = StreamCommands();
  EXPECT_EQ(Client({"phycheck", phy_, "0"}), "1024");
  EXPECT_EQ(Client({"phyinfo", phy_}), "19 22 101 101");
  ASSERT_TRUE(WaitLog("Detecting succeed", 1));
  EXPECT_EQ(Client({"phyinfo", phy_}), "19 20 105 105");
  EXPECT_GT(StreamCommands(), before + 100) << "rounds of send-stream commands ran";
  EXPECT_EQ(LogCount("Physical path becomes normal"), 0);

  // A cancel of a finished test shows IGNORE.
  EXPECT_EQ(Client({"phycheck", phy_, "1"}), "1024");
  EXPECT_EQ(Client({"phyinfo", phy_}), "19 20 103 103");
}

TEST_F(CodeStreamE2e, LinkStatusReachesThePhysicalPath) {
  Start();
  std::string err;
  ASSERT_EQ(sansim::san_link_status_set("hp0-A0", {{"power_plane", 7}, {"tw_priority", 2}}, &err), 0) << err;
  EXPECT_TRUE(WaitLog("power plane id need change to {7}", 1));
  // The array's priority 2 is the driver's 3.
  EXPECT_TRUE(WaitLog("twinsite priority need change to {3}", 1));
  EXPECT_NE(sansim::san_link_status_set("hp0-A0", {{"power_plane", 300}}, &err), 0);
  EXPECT_NE(sansim::san_link_status_set("nowhere", {{"power_plane", 1}}, &err), 0);
}

// Reads on the first virtual disk from a thread of their own, so that reads caught by a hung link
// wait for their timeout while the test steps the clock.
class Reader {
 public:
  Reader() : thread_([this] { Run(); }) {}
  ~Reader() {
    stop_ = true;
    thread_.join();
  }
  bool Opened() {
    for (int i = 0; i < 500 && !opened_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return opened_;
  }
  // Waits (clock stopped) until no read completes for 200 ms.
  bool Stalled() {
    uint64_t last = reads_;
    for (int quiet = 0, i = 0; i < 1000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      quiet = reads_ == last ? quiet + 1 : 0;
      last = reads_;
      if (quiet == 20) return true;
    }
    return false;
  }

 private:
  void Run() {
    kh::BlockDevice* disk = nullptr;
    for (int i = 0; i < 500 && disk == nullptr && !stop_; ++i) {
      for (const char* name : {"varnexa", "varnexb", "varnexc", "varnexd"}) {
        const uint32_t dev = kh::name_to_dev_t(name);
        int err = 0;
        if (dev != 0 && (disk = kh::blkdev_get_by_dev(dev, kh::FMODE_READ, nullptr, &err)) != nullptr) break;
      }
      if (disk == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (disk == nullptr) return;
    opened_ = true;
    std::vector<char> buf(4096);
    for (uint64_t i = 0; !stop_; ++i) {
      (void)kh::blkdev_issue_rw(disk, kh::REQ_OP_READ, (i % 64) * 8, buf.data(), buf.size());
      ++reads_;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kh::blkdev_put(disk, kh::FMODE_READ);
  }
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::atomic<uint64_t> reads_{0};
  std::thread thread_;
};

// A hang on one link: the first read timing out there puts its physical path in TIMEOUTCHECKING
// and starts the automatic test, whose stream commands go over that link. While the hang lasts
// the first timed-out round makes the physical path TIMEOUT (a new test period) and the next one
// pauses the test; a pause lasts only while another test checks, so with none the next pass
// resumes it with a new period. Once the link works again the test runs its required time (1800 s
// after a repeated timeout) and the physical path and its logic paths are normal again.
TEST_F(CodeStreamE2e, HangOnOneLinkIsTestedAndRecoversOnceCleared) {
  Start();
  std::string err;
  std::string link;
  uint64_t before = 0;
  {
    Reader reader;
    ASSERT_TRUE(reader.Opened());
    // The link that carries the reads, once they reach the SAN.
    const auto busiest = [&] {
      uint64_t most = 0;
      for (const auto& d : sansim::san_devices()) {
        const uint64_t n = sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
        if (n > most) {
          most = n;
          link = d.link;
        }
      }
      return most;
    };
    for (int i = 0; i < 6000 && busiest() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(busiest(), 10u) << "reads reached the SAN";
    before = StreamCommandsOn(link);
    kh::clock_set_factor(0);
    ASSERT_EQ(sansim::san_fault_set("link", link, {{"hang", true}}, &err), 0) << err;
    // Round-robin brings a read to the hung link: the reader stops.
    ASSERT_TRUE(reader.Stalled());
    // The hung read ends at its command timeout (30 s).
    ASSERT_TRUE(StepUntil(400, [&] { return LogCount("iostate become timeout checking") > 0; }));
  }
  std::vector<std::string> checking = PhysIn("21");
  ASSERT_EQ(checking.size(), 1u);
  const std::string phy = checking.front();
  EXPECT_EQ(Client({"phyinfo", phy}), "21 21 101 100") << "automatic test checking";

  // The first round hangs until its timeout: TIMEOUT with the degrade event, a new period.
  ASSERT_TRUE(StepUntil(60, [&] { return IoState(phy) == "24"; }));
  EXPECT_TRUE(WaitLog("Physical path becomes timeout degrade", 1));
  EXPECT_EQ(LogCount("try to pause detecting of phypath {" + phy + "}"), 0);
  EXPECT_GT(StreamCommandsOn(link), before) << "the test's commands went over the hung link";
  // The next timed-out round pauses the test; nothing else checks, so the next pass resumes it.
  ASSERT_TRUE(StepUntil(60, [&] { return LogCount("Set phypath checkstep to {102}") > 0; }));
  EXPECT_TRUE(StepUntil(5, [&] { return LogCount("set auto CS for phypath {" + phy + "} checking") > 0; }));
  EXPECT_EQ(Client({"phyinfo", phy}), "24 21 101 100");

  ASSERT_EQ(sansim::san_fault_clear("link", link, &err), 0) << err;
  const uint64_t cleared = StreamCommandsOn(link);
  Step(1700, 2);
  EXPECT_GT(StreamCommandsOn(link), cleared) << "rounds pass on the working link";
  EXPECT_EQ(LogCount("Detecting succeed"), 0) << "1800 s after the last repeated timeout";
  EXPECT_EQ(IoState(phy), "24");
  ASSERT_TRUE(StepUntil(200, [&] { return LogCount("Detecting succeed") > 0; }));
  EXPECT_TRUE(WaitLog("Physical path becomes normal", 1));
  EXPECT_TRUE(WaitLog("Set path io state{QRV_PATH_IO_TIMEOUT} to {normal}", 1));
  EXPECT_EQ(Client({"phyinfo", phy}), "19 20 105 100");
  EXPECT_TRUE(PhysIn("24").empty());
}

// The devices go while an automatic test holds a logic path of the hung link and its round waits
// for its timeout: the test gives the path back and the driver removes its disks and unloads.
TEST_F(CodeStreamE2e, DevicesGoWhileAnAutomaticTestRuns) {
  Start();
  std::string err;
  const std::string link = "hp0-A0";
  {
    Reader reader;
    ASSERT_TRUE(reader.Opened());
    kh::clock_set_factor(0);
    ASSERT_EQ(sansim::san_fault_set("link", link, {{"hang", true}}, &err), 0) << err;
    ASSERT_TRUE(reader.Stalled());
    ASSERT_TRUE(StepUntil(400, [&] { return LogCount("iostate become timeout checking") > 0; }));
  }
  ASSERT_TRUE(StepUntil(5, [&] { return StreamCommandsOn(link) > 0; })) << "a round waits on the hung link";
  kh::clock_set_factor(50.0);
  for (const auto& d : sansim::san_devices())
    EXPECT_EQ(Client({"detach", std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev))}), "1024");
  EXPECT_TRUE(WaitLog("Remove virtual disk", 4));
  EXPECT_GE(LogCount("Release the selected path's remove lock"), 1);
}

// The array's potential-fault status of a link reaches its physical path with the next status
// report (every 60 s), and reads keep off the link while it lasts; status 0 brings it back.
TEST_F(CodeStreamE2e, PotentialFaultStatusOfALinkDegradesItsPhysicalPathUntilCleared) {
  Start();
  const std::string link = "hp0-A0";
  // Reads over a link while 500 reads of the first disk complete: round-robin moves on after
  // 100 reads on a path, so every path of the disk's path set gets its turn.
  auto reads_on = [](const std::string& l) {
    auto count = [](const std::string& only) {
      uint64_t n = 0;
      for (const auto& d : sansim::san_devices())
        if (only.empty() || d.link == only) n += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
      return n;
    };
    const uint64_t before = count(l);
    const uint64_t all = count("");
    for (int i = 0; i < 1000 && count("") < all + 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count(l) - before;
  };
  Reader reader;
  ASSERT_TRUE(reader.Opened());
  kh::clock_set_factor(0);
  ASSERT_GT(reads_on(link), 0u) << "the link carries reads of the first disk";
  std::string err;
  ASSERT_EQ(sansim::san_link_status_set(link, {{"potential_fault", 1}}, &err), 0) << err;
  std::vector<std::string> faulty;
  EXPECT_TRUE(StepUntil(61, [&] { return !(faulty = PhysIn("27")).empty(); }));
  ASSERT_EQ(faulty.size(), 1u) << "only the link's physical path";
  EXPECT_TRUE(WaitLog("become {QRV_PHYPATH_IO_POTENTIAL_FAULT} from {QRV_PHYPATH_IO_NORMAL}", 1));
  EXPECT_EQ(reads_on(link), 0u) << "a degraded path is left while better ones remain";
  // It stays while the array keeps reporting the fault.
  Step(120);
  EXPECT_EQ(IoState(faulty.front()), "27");

  ASSERT_EQ(sansim::san_link_status_set(link, {{"potential_fault", 0}}, &err), 0) << err;
  EXPECT_TRUE(StepUntil(61, [&] { return IoState(faulty.front()) == "19"; }));
  EXPECT_TRUE(PhysIn("27").empty());
  EXPECT_GT(reads_on(link), 0u);
}

}  // namespace
}  // namespace e2etest

// Error actions end to end: the driver modules over a generated SAN on khost, one read of a
// virtual disk at a time answered with a chosen error by controller A (target port group 0) of
// the LUN's array, the array's own error-consult rows deciding the action, and khost's clock
// stopped and stepped by hand. Each row checks how the read ends, how many reads reached each
// controller, which paths of the disk were failed (their "becomes failed" events: a path the
// driver checks good again right after may be back before anything can look at it) and that the
// paths still failed carry a LUN fault.
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "khost/log.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ULL;

// How the read stands once the row's steps are done, while controller A still answers the error.
enum class End {
  kEnded,    // it ended by itself
  kRetried,  // it is still retried (it then ends on the path it is retried on once A answers well)
  kHeld,     // no path is left: it is held (it then ends once a path is tested good again)
};

struct Row {
  const char* name;
  nlohmann::json fault;    // answer of controller A to every read
  nlohmann::json consult;  // the array's error-consult row for that answer; null: none
  std::vector<int> steps;  // seconds stepped in turn, each while the read is being retried
  End end;
  bool ok;       // the read ends well
  int a_sends;   // reads that reached controller A (-1: as many as the retries took; held: while the fault held)
  int b_sends;   // reads that reached controller B
  int a_failed;  // paths through A (of 2) failed while A answered the error
  int b_failed;  // paths through B (of 2) likewise
  bool lun_fault = true;  // the failed paths carry a LUN fault
};

// Test names and failures show a row by its name.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

struct Outcome {
  int rc = -1;
  int a_sends = 0, b_sends = 0;
  int a_failed = 0, b_failed = 0;  // paths failed at the last look
  int faults = 0;                  // of them, those with a LUN fault
  int a_ever = 0, b_ever = 0;      // paths with a "becomes failed" event during the read
};

class ErrActionE2e : public E2eRoad {
 protected:
  // A generated SAN of one LUN per row over four paths (two through each controller), every
  // LUN worked by controller A, with the rows' consult entries in the array's table.
  void Build(const std::string& protocol, const std::vector<Row>& rows) {
    if (protocol == "scsi") {
      ASSERT_NO_FATAL_FAILURE(SetConf("takeover_scsi_device", "1"));
    }
    nvme_ = protocol == "nvme";
    nlohmann::json desc;
    std::string err;
    ASSERT_EQ(sansim::san_gen_desc("arrays=1,paths=4,protocol=" + protocol + ",luns=" + std::to_string(rows.size()),
                                   &desc, &err),
              0)
        << err;
    nlohmann::json& array = desc["arrays"][0];
    for (auto& l : array["luns"]) l["owner"] = "A";
    nlohmann::json consult = nlohmann::json::array();
    for (const Row& r : rows)
      if (!r.consult.is_null()) consult.push_back(r.consult);
    if (!consult.empty()) array["error_consult"] = consult;
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&desc));
    const nlohmann::json show = sansim::san_show();
    for (const auto& l : show.at("arrays")[0].at("luns")) {
      luns_.push_back(l.at("id").get<uint32_t>());
      array_ = show.at("arrays")[0].at("name").get<std::string>();
      wwns_.push_back(l.at("wwn").get<std::string>());
    }
    kh::clock_set_factor(0);
  }

  // The driver's disk id of the LUN with this WWN.
  uint32_t DiskOf(const std::string& wwn) const {
    std::istringstream in(Client({"disksn"}));
    std::string word;
    in >> word >> word;
    while (in >> word)
      if (word.find(":" + wwn + ":") != std::string::npos) return static_cast<uint32_t>(std::stoul(word));
    return UINT32_MAX;
  }

  // Counts the failed paths of a disk through A and B, and those of them with a LUN fault.
  void FailedPaths(uint32_t disk, Outcome* o) const {
    // "paths N id:tpg:enable ..." and "paths N id:state:lunstate ...", in the same order.
    std::istringstream tpgs(Client({"paths", std::to_string(disk)}));
    std::istringstream states(Client({"pathstates", std::to_string(disk)}));
    std::string t, s;
    tpgs >> t >> t;
    states >> s >> s;
    o->a_failed = o->b_failed = o->faults = 0;
    while (tpgs >> t && states >> s) {
      const bool a = t.substr(t.find(':') + 1, 1) == "0";
      const std::string state = s.substr(s.find(':'));
      if (state.rfind(":15:", 0) != 0) continue;
      ++(a ? o->a_failed : o->b_failed);
      o->faults += state == ":15:12" ? 1 : 0;
    }
  }

  // The disk's paths by id, each true when it goes through controller A.
  std::map<uint32_t, bool> PathsOf(uint32_t disk) const {
    std::istringstream tpgs(Client({"paths", std::to_string(disk)}));
    std::string t;
    tpgs >> t >> t;
    std::map<uint32_t, bool> paths;
    while (tpgs >> t) paths[static_cast<uint32_t>(std::stoul(t))] = t.substr(t.find(':') + 1, 1) == "0";
    return paths;
  }
  // How many times each path of the LUN's disk was logged as becoming failed since the test
  // began (path ids count within a disk; the event names the disk by its LUN name).
  std::map<uint32_t, int> FailEvents(const std::map<uint32_t, bool>& paths, uint32_t lun) const {
    std::map<uint32_t, int> n;
    for (const auto& [id, a] : paths) n[id] = 0;
    const std::string name = "LUN name {" + array_ + "_lun" + std::to_string(lun) + "}.";
    for (const kh::LogRecord& r : kh::dmesg(mark_)) {
      if (r.text.find(name) == std::string::npos) continue;
      const size_t at = r.text.find("A path {");
      if (at == std::string::npos || r.text.find("} becomes failed", at) == std::string::npos) continue;
      const auto id = static_cast<uint32_t>(std::strtoul(r.text.c_str() + at + 8, nullptr, 10));
      if (n.count(id) != 0) ++n[id];
    }
    return n;
  }
  // Counts the paths through A and B that are failed now or became failed since `before` (not
  // every way a path fails writes the event, and a failed path checked good again is back
  // before anyone can look at it).
  void EverFailed(const std::map<uint32_t, bool>& paths, uint32_t disk, uint32_t lun,
                  const std::map<uint32_t, int>& before, Outcome* o) const {
    const std::map<uint32_t, int> now = FailEvents(paths, lun);
    std::istringstream states(Client({"pathstates", std::to_string(disk)}));
    std::string s;
    states >> s >> s;
    std::set<uint32_t> failed;
    while (states >> s)
      if (s.find(":15:") != std::string::npos) failed.insert(static_cast<uint32_t>(std::stoul(s)));
    o->a_ever = o->b_ever = 0;
    for (const auto& [id, a] : paths)
      if (now.at(id) > before.at(id) || failed.count(id) != 0) ++(a ? o->a_ever : o->b_ever);
  }
  uint64_t Count(const std::string& dev) const {
    return sansim::san_counter(dev, nvme_ ? sansim::OpKind::kNvmeIo : sansim::OpKind::kScsi, nvme_ ? 0x02 : 0x28);
  }
  uint64_t Sends(uint32_t lun) const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun)) n += Count(d.name);
    return n;
  }
  // Waits until the read was sent `more` further times (it is being retried); false when it ended.
  static bool Retried(const std::function<uint64_t()>& sends, std::future<int>& read, uint64_t more) {
    const uint64_t before = sends();
    for (int i = 0; i < 20000 && sends() < before + more; ++i) {
      if (read.wait_for(0ms) == std::future_status::ready) return false;
      std::this_thread::sleep_for(1ms);
    }
    return sends() >= before + more;
  }

  // Reads one block of the row's LUN while controller A answers with the row's fault.
  Outcome Run(size_t k, const Row& r) {
    Outcome o;
    const uint32_t lun = luns_[k];
    // A vlun's disk can be listed a moment before its attributes name its LUN.
    std::string name;
    for (int i = 0; i < 2000 && name.empty(); ++i) {
      for (const auto& v : vluns_)
        if (VlunLun(v) == lun) name = v;
      if (name.empty()) std::this_thread::sleep_for(5ms);
    }
    kh::BlockDevice* bdev = name.empty() ? nullptr : Open(name);
    if (bdev == nullptr) {
      ADD_FAILURE() << "no virtual disk for LUN " << lun;
      return o;
    }
    const uint32_t disk = DiskOf(wwns_[k]);
    const std::map<uint32_t, bool> paths = PathsOf(disk);
    const std::map<uint32_t, int> events = FailEvents(paths, lun);
    std::string err;
    nlohmann::json fault = r.fault;
    fault["opcode"] = nvme_ ? 0x02 : 0x28;
    EXPECT_EQ(sansim::san_fault_set("controller", "array0:A", fault, &err), 0) << err;
    sansim::san_counters_reset();
    auto read = std::async(std::launch::async, [bdev] {
      std::vector<char> buf(4096);
      return kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, 0, buf.data(), buf.size());
    });
    const auto sends = [&] { return Sends(lun); };
    // With the clock stopped a retry limited by time goes on and on; each step must find the
    // read still being retried.
    for (const int step : r.steps) {
      EXPECT_TRUE(Retried(sends, read, 20)) << "not retried before a step of " << step << " s";
      kh::clock_step_ns(static_cast<uint64_t>(step) * kSecond);
    }
    switch (r.end) {
      case End::kEnded:
        EXPECT_EQ(read.wait_for(20s), std::future_status::ready) << "the read did not end";
        // The paths the read's end failed may be marked a moment after it returns.
        for (int i = 0; i < 400 && o.a_ever + o.b_ever < r.a_failed + r.b_failed; ++i) {
          EverFailed(paths, disk, lun, events, &o);
          if (o.a_ever + o.b_ever < r.a_failed + r.b_failed) std::this_thread::sleep_for(5ms);
        }
        break;
      case End::kRetried:
        EXPECT_TRUE(Retried(sends, read, 20)) << "the read is not retried";
        break;
      case End::kHeld:
        // Every path is failed and nothing is sent any more.
        for (int i = 0; i < 400 && o.a_failed + o.b_failed < 4; ++i) FailedPaths(disk, &o);
        EXPECT_EQ(read.wait_for(0ms), std::future_status::timeout) << "the read was not held";
        break;
    }
    FailedPaths(disk, &o);
    EverFailed(paths, disk, lun, events, &o);
    // A held read is sent again on whichever path tests good first, through either controller:
    // only the sends while the fault held are the row's.
    const bool held = r.end == End::kHeld;
    if (held) CountSends(lun, &o);
    EXPECT_EQ(sansim::san_fault_clear("controller", "array0:A", &err), 0) << err;
    // A held read ends once a path tests good again (the clock moves for the tests).
    for (int i = 0; i < 600 && read.wait_for(r.end == End::kHeld ? 5ms : 20s) != std::future_status::ready; ++i)
      kh::clock_step_ns(kSecond);
    if (read.wait_for(0ms) == std::future_status::ready) o.rc = read.get();
    if (!held) CountSends(lun, &o);
    Close(bdev);
    return o;
  }
  void CountSends(uint32_t lun, Outcome* o) const {
    o->a_sends = o->b_sends = 0;
    for (const auto& d : LunDevices(lun)) {
      const uint64_t n = Count(d.name);
      (d.link.find("a0p0") != std::string::npos ? o->a_sends : o->b_sends) += static_cast<int>(n);
    }
  }

  void RunTable(const std::vector<Row>& rows) {
    for (size_t k = 0; k < rows.size(); ++k) {
      const Row& r = rows[k];
      SCOPED_TRACE(r.name);
      const Outcome o = Run(k, r);
      EXPECT_EQ(o.rc == 0, r.ok) << "rc " << o.rc;
      if (r.a_sends >= 0) {
        EXPECT_EQ(o.a_sends, r.a_sends);
      }
      EXPECT_EQ(o.b_sends, r.b_sends);
      EXPECT_EQ(o.a_ever, r.a_failed);
      EXPECT_EQ(o.b_ever, r.b_failed);
      if (r.end == End::kHeld) {
        EXPECT_EQ(o.a_failed, r.a_failed);
        EXPECT_EQ(o.b_failed, r.b_failed);
      }
      EXPECT_EQ(o.faults, r.lun_fault ? o.a_failed + o.b_failed : 0);
    }
  }

  bool nvme_ = false;
  std::vector<uint32_t> luns_;
  std::vector<std::string> wwns_;
  std::string array_;
};

// The array's consult row for sense 09/asc/00: retry kind (1 by count, 2 by time, else none),
// its limit, the delay in seconds and the failover kind (1 path, 2 TPG, 3 array).
nlohmann::json Consult(int asc, int retry, int limit, int failover) {
  return {{"status", 2}, {"sense", {9, asc, 0}}, {"retry", retry}, {"limit", limit}, {"delay", 0},
          {"failover", failover}};
}
nlohmann::json Sense(int key, int asc, int ascq) { return {{"scsi_status", 2}, {"sense", {key, asc, ascq}}}; }
nlohmann::json Host(int host_byte) { return {{"scsi_status", 0}, {"host_byte", host_byte}}; }

// The array's consult rows pick each action; the budget a row gives replaces the disk's ioretry
// (10) when smaller, and on the first error also when larger.
TEST_F(ErrActionE2e, ScsiConsultRowsChooseTheAction) {
  const std::vector<Row> rows = {
      {"CmdError", Sense(9, 0x80, 0), Consult(0x80, 0, 0, 0), {}, End::kEnded, false, 1, 0, 0, 0},
      {"FailoverPath", Sense(9, 0x81, 0), Consult(0x81, 0, 0, 1), {}, End::kEnded, true, 2, 1, 2, 0},
      {"FailoverTpg", Sense(9, 0x82, 0), Consult(0x82, 0, 0, 2), {}, End::kEnded, true, 1, 1, 2, 0},
      {"RetryNoDec", Sense(9, 0x84, 0), Consult(0x84, 1, 2, 3), {}, End::kEnded, false, 3, 0, 0, 0},
      {"RetryNoDecAboveIoretry", Sense(9, 0x85, 0), Consult(0x85, 1, 12, 4), {}, End::kEnded, false, 13, 0, 0, 0},
      {"RetryDec", Sense(9, 0x86, 0), Consult(0x86, 1, 2, 1), {}, End::kEnded, true, 6, 1, 2, 0},
      {"RetryDecTpg", Sense(9, 0x87, 0), Consult(0x87, 1, 2, 2), {}, End::kEnded, true, 3, 1, 2, 0},
      // HARDWARE ERROR 00/00 goes up on a LUN of one array (a TwinSite pair fails the array over).
      {"HardwareErrorZero", Sense(4, 0, 0), nullptr, {}, End::kEnded, false, 1, 0, 0, 0},
      // Transport failures take the driver's own rows: the budget is the disk's ioretry (10).
      {"UnknownErrorRetriesThenFailsPath", Host(0x06), nullptr, {}, End::kEnded, true, 22, 1, 2, 0, false},
      {"BusResetRetriesThenFaultsPath", Host(0x02), nullptr, {}, End::kEnded, true, 22, 1, 2, 0},
      // A lost link fails its physical path too: last, as it touches every LUN behind it.
      {"LinkDownFailsPhysicalPath", Host(0x01), nullptr, {}, End::kEnded, true, 2, 1, 2, 0, false},
  };
  ASSERT_NO_FATAL_FAILURE(Build("scsi", rows));
  ASSERT_EQ(Client({"setcfg", "ioretry", "10"}), "1024");
  RunTable(rows);
}

// Rows that move the clock, each on a SAN of its own (the paths' reliability windows and probes
// move with the clock): retries limited by time, the command's time limit (io_timeout) ending a
// retry without limit, and a failed array holding the read until a path tests good again.
class ErrActionTimeE2e : public ErrActionE2e, public ::testing::WithParamInterface<Row> {};

TEST_P(ErrActionTimeE2e, ScsiRowsThatMoveTheClock) {
  const std::vector<Row> rows = {GetParam()};
  ASSERT_NO_FATAL_FAILURE(Build("scsi", rows));
  ASSERT_EQ(Client({"setcfg", "ioretry", "10"}), "1024");
  ASSERT_EQ(Client({"setcfg", "io_timeout", "10"}), "1024");
  RunTable(rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ErrActionTimeE2e,
    ::testing::Values(
        Row{"RetryTimeNoDec", Sense(9, 0x88, 0), Consult(0x88, 2, 3, 0), {3, 1}, End::kEnded, false, -1, 0, 0, 0},
        Row{"RetryTimeDec", Sense(9, 0x89, 0), Consult(0x89, 2, 1, 1), {1, 1}, End::kRetried, true, -1, 0, 1, 0},
        Row{"RetryTimeDecTpg", Sense(9, 0x8A, 0), Consult(0x8A, 2, 1, 2), {1, 1}, End::kEnded, true, -1, 1, 2, 0},
        Row{"NoLimitEndsAtIoTimeout", Sense(9, 0x8B, 0), Consult(0x8B, 1, 0xFFFF, 1), {9, 1}, End::kEnded, false, -1,
            0, 0, 0},
        Row{"FailoverArray", Sense(9, 0x83, 0), Consult(0x83, 0, 0, 3), {}, End::kHeld, true, 1, 0, 2, 2}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// HARDWARE ERROR 00/00 on one LUN of a TwinSite pair fails over the array: every path of that
// array's disk is failed and the read goes on through the other array; on a LUN of one array the
// same answer goes up as an error (the table's HardwareErrorZero row).
TEST_F(ErrActionE2e, ScsiTwinSiteHardwareErrorFailsOverTheArray) {
  ASSERT_NO_FATAL_FAILURE(SetConf("takeover_scsi_device", "1"));
  nlohmann::json desc;
  std::string err;
  ASSERT_EQ(sansim::san_gen_desc("arrays=2,luns=1,paths=4,protocol=scsi", &desc, &err), 0) << err;
  desc["arrays"][1]["luns"][0]["twin"] = "array0:0";
  ASSERT_NO_FATAL_FAILURE(BuildRoad(&desc));
  ASSERT_EQ(vluns_.size(), 1u);
  kh::BlockDevice* bdev = Open(vluns_[0]);
  ASSERT_NE(bdev, nullptr);
  std::vector<char> buf(4096);
  sansim::san_counters_reset();
  ASSERT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  // The array that takes the reads first answers HARDWARE ERROR 00/00.
  std::string first;
  for (const auto& d : sansim::san_devices())
    if (sansim::san_counter(d.name, sansim::OpKind::kScsi, 0x28) > 0) first = d.array;
  ASSERT_FALSE(first.empty());
  // Every command of that array answers so (its paths' checks too, which keep them failed).
  ASSERT_EQ(sansim::san_fault_set("array", first, Sense(4, 0, 0), &err), 0) << err;
  sansim::san_counters_reset();
  // The clock stopped, the paths failed stay failed until they are checked; it moves by small
  // steps for the delay before the read is sent again.
  kh::clock_set_factor(0);
  auto read = std::async(std::launch::async, [bdev, &buf] {
    return kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, 0, buf.data(), buf.size());
  });
  for (int i = 0; i < 2000 && read.wait_for(5ms) != std::future_status::ready; ++i) kh::clock_step_ns(kSecond / 100);
  ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << "the read did not end";
  EXPECT_EQ(read.get(), 0);
  uint64_t on[2] = {0, 0};
  for (const auto& d : sansim::san_devices())
    on[d.array == first ? 0 : 1] += sansim::san_counter(d.name, sansim::OpKind::kScsi, 0x28);
  EXPECT_EQ(on[0], 1u);
  EXPECT_EQ(on[1], 1u);
  // The disk of the faulty array has all its paths failed with a LUN fault; the other's are good
  // (the pair's two disks are the host's first two).
  int failed = 0, good = 0;
  for (const char* disk : {"0", "1"}) {
    const std::string states = Client({"pathstates", disk});
    ASSERT_EQ(states.rfind("paths 4 ", 0), 0u) << states;
    const auto Count = [&](const char* s) {
      size_t n = 0;
      for (size_t at = states.find(s); at != std::string::npos; at = states.find(s, at + 1)) ++n;
      return n;
    };
    failed += Count(":15:12") == 4 ? 1 : 0;
    good += Count(":11:11") == 4 ? 1 : 0;
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(good, 1);
  Close(bdev);
  ASSERT_EQ(sansim::san_fault_clear("array", first, &err), 0) << err;
}

// NVMe reads (the direct road; a failed read becomes a command of the vlun): the NVMe vendor
// driver turns the driver status and the NVMe status into the action.
TEST_F(ErrActionE2e, NvmeStatusChoosesTheAction) {
  const auto Status = [](int nvme, int blk) { return nlohmann::json{{"nvme_status", nvme}, {"blk_status", blk}}; };
  const std::vector<Row> rows = {
      // Do Not Retry: the error goes up at once.
      {"DoNotRetry", Status(0x4021, 10), nullptr, {}, End::kEnded, false, 1, 0, 0, 0},
      // Namespace not ready: answered by the device, failover path.
      {"NamespaceNotReady", Status(0x082, 10), nullptr, {}, End::kEnded, true, 2, 1, 2, 0},
      // Path error: the device path failed (failover dev path).
      {"DevicePathError", Status(0x006, 10), nullptr, {}, End::kEnded, true, 2, 1, 2, 0},
      // Not steady: the path fails over without a LUN fault.
      {"NotSteady", Status(0x370, 10), nullptr, {}, End::kEnded, true, 2, 1, 2, 0, false},
      // A block status of an illegal request: the error goes up at once.
      {"IllegalRequest", Status(0x002, 1), nullptr, {}, End::kEnded, false, 1, 0, 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(Build("nvme", rows));
  RunTable(rows);
}

}  // namespace
}  // namespace e2etest

// The host alarm service end to end: the daemon's harness runs the service against the real
// driver in khost, whose clock stands still and moves 10 s before each pass, as does the
// service's own clock. The SAN has an array that takes alarms at version 2.19 and one at 2.4.
// A path create within 30 s of the attach waits in the queue until the array is stable; a
// queued create and its clear never reach the array; the check script's verdict raises and
// clears the common takeover alarm on the 2.19 array only; switching alarms off frees all.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "child_process.h"
#include "e2e_road.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/log.h"

extern char** environ;

namespace e2etest {
namespace {

using nlohmann::json;

// The harness process, one command line in, one answer line out.
class Harness {
 public:
  Harness(const std::string& root) {
    pid_ = testproc::SpawnPiped(UIL_ALARM_CLIENT, root, {"VX_WAIT_TAKEOVER_POLL_MS=20"}, &to_, &from_);
  }
  ~Harness() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    int st = 0;
    if (pid_ > 0) waitpid(pid_, &st, 0);
  }
  // The answer line; "" when none came within a minute.
  std::string Ask(const std::string& line) {
    return Send(line) ? Answer([] {}) : "";
  }
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return testproc::WriteAll(to_, text.data(), text.size());
  }
  // The answer line, running `idle` whenever 5 ms pass without a byte; "" after a minute.
  std::string Answer(const std::function<void()>& idle) {
    std::string answer;
    char c = 0;
    pollfd p{from_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 5) != 1) {
        idle();
        continue;
      }
      if (read(from_, &c, 1) != 1) return "";
      if (c == '\n') return answer;
      answer += c;
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

class AlarmE2e : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
  }
  // Both arrays attached; then the clock stands still.
  void Build() {
    json san = sansim::san_default_desc();
    san["arrays"][0]["capability"] = capability_;
    san["dev_loss_tmo"] = 3600;  // a link kept down keeps its devices
    json b = san["arrays"][0];
    b["name"] = "array1";
    b["serial"] = "2102354VXS10N7000002";
    b["wwn"] = "2100b0a1c2d30002";
    b["version"] = "2.4";
    b["target_ports"] = json::array({
        {{"name", "C0"}, {"wwn", "2000b0a1c2d30c00"}, {"controller", "A"}, {"id", 0}},
        {{"name", "D0"}, {"wwn", "2000b0a1c2d30d00"}, {"controller", "B"}, {"id", 2}},
    });
    b["luns"] = json::array({{{"id", 1}, {"capacity", "1G"}, {"owner", "A"}}});
    if (commandLunArray_) b["luns"][0]["special"] = 0x10;
    san["arrays"].push_back(b);
    std::string err;
    ASSERT_EQ(Load("varnex", &err), 0) << err;
    ASSERT_EQ(Load("varnex_b", &err), 0) << err;
    ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
    built_ = true;
    std::vector<std::string> texts = {"attachall"};
    const auto devices = sansim::san_devices();
    for (const auto& d : devices) {
      texts.push_back(AttachText(d));
      attached_.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
    }
    ASSERT_EQ(Client(texts), "1024 " + std::to_string(devices.size()));
    ASSERT_TRUE(WaitLog("Finish attach path", static_cast<int>(devices.size())));
    // The clock stops at once, so that the arrays' attach is under 30 s old at the first pass
    // however slowly the vlun disks appear.
    kh::clock_set_factor(0.0);
    ASSERT_NO_FATAL_FAILURE(FindAttachStamp(san["arrays"][0]["target_ports"]));
    // The arrays are listed with their records once every LUN has its vlun disk.
    std::set<std::string> physical;
    for (const auto& d : devices) physical.insert(d.name);
    size_t vluns = 0;
    const size_t want = commandLunArray_ ? 4 : 5;  // a command LUN shows no disk
    for (int i = 0; i < 6000 && vluns < want; ++i) {
      std::vector<char[32]> names(4096);
      const size_t n = kh::disk_list(names.data(), names.size());
      vluns = 0;
      for (size_t k = 0; k < n && k < names.size(); ++k) vluns += physical.count(names[k]) == 0 ? 1 : 0;
      if (vluns < want) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(vluns, want);
  }
  // The driver stamps an array's attach, in whole seconds of khost's uptime, as each of its
  // paths' attach ends: after the path's "Report tpg info" record and before its "Finish attach
  // path" record, which name the path alike. The stamp lies between the latest of each kind
  // among the array's paths.
  void FindAttachStamp(const json& targetPorts) {
    std::map<std::string, uint64_t> reported;  // path -> uptime of its tpg report
    const auto pathOf = [](const std::string& text, const std::string& before) {
      const size_t at = text.find(before);
      return at == std::string::npos ? std::string() : text.substr(at + before.size(), text.find('}', at) - at - before.size());
    };
    int finished = 0;
    for (const kh::LogRecord& r : kh::dmesg(mark_)) {
      if (const std::string p = pathOf(r.text, "Report tpg info for path {"); !p.empty()) reported[p] = r.uptime_us;
      const std::string p = pathOf(r.text, "Finish attach path{");
      if (p.empty()) continue;
      bool mine = false;
      for (const json& port : targetPorts)
        mine = mine || r.text.find("twwn{" + port["wwn"].get<std::string>() + "}") != std::string::npos;
      if (!mine) continue;
      ASSERT_EQ(reported.count(p), 1u) << r.text;
      attachFromS_ = std::max<uint64_t>(attachFromS_, reported[p] / 1000000);
      attachToS_ = std::max<uint64_t>(attachToS_, r.uptime_us / 1000000);
      ++finished;
    }
    ASSERT_GT(finished, 0);
  }
  // One daemon pass: both clocks move 10 s first.
  // The clock moves in small steps, so that the driver's workers keep up with it.
  void Pass(Harness& h) {
    constexpr uint64_t kMs = 1000000ull;
    for (int i = 0; i < 100; ++i) {
      kh::clock_step_ns(100 * kMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    now_ += 10;
    // An alarm command may wait on a path whose answers come late in khost's time: the clock
    // goes on while the pass runs, the further the slower the machine.
    passFromS_ = kh::uptime_ns() / kNsPerS;
    ASSERT_TRUE(h.Send("pass " + std::to_string(now_)));
    ASSERT_EQ(h.Answer([] { kh::clock_step_ns(10 * kMs); }), "done");
    passToS_ = kh::uptime_ns() / kNsPerS;
  }
  static json Received(size_t array) { return sansim::san_show()["arrays"][array]["received"]; }
  static size_t RaisedOf(size_t array, int type) {
    size_t n = 0;
    const json received = Received(array);
    for (const json& a : received["raised"]) n += a["type"] == type ? 1 : 0;
    return n;
  }
  // The service's records of an array's paths, as the harness reports them.
  struct PathRec {
    std::string id, ctrl, state, status, ini, tgt;
  };
  static std::vector<PathRec> Paths(Harness& h, int array) {
    std::vector<PathRec> out;
    for (const std::string& w : Words(h.Ask("paths " + std::to_string(array)))) {
      std::vector<std::string> f;
      std::stringstream in(w);
      for (std::string part; std::getline(in, part, ',');) f.push_back(part);
      if (f.size() == 6) out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return out;
  }
  // Passes until the condition holds, at most `limit`: the passes it took, or -1.
  int PassUntil(Harness& h, const std::function<bool()>& cond, int limit = 40) {
    for (int i = 1; i <= limit; ++i) {
      Pass(h);
      if (cond()) return i;
    }
    return -1;
  }
  static size_t RaisedPath(size_t array, int type, const std::string& ini, const std::string& tgt) {
    size_t n = 0;
    const json received = Received(array);
    for (const json& a : received["raised"])
      n += a["type"] == type && a["initiator"] == ini && a["target"] == tgt ? 1 : 0;
    return n;
  }
  static size_t SentOp(size_t array, int type, int opcode) {
    size_t n = 0;
    const json received = Received(array);
    for (const json& a : received["alarms"]) n += a["type"] == type && a["opcode"] == opcode ? 1 : 0;
    return n;
  }
  static size_t SentOf(size_t array, int type) {
    size_t n = 0;
    const json received = Received(array);
    for (const json& a : received["alarms"]) n += a["type"] == type ? 1 : 0;
    return n;
  }
  void Script(const std::string& body) const {
    const std::string dir = root_ + "/Varnex_NVMe/install/otherTools";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/check_status.sh", std::ios::trunc) << body << "\n";
  }

  int64_t now_ = 1700000000;
  // khost's uptime in whole seconds, as the driver stamps an array's attach: array0's stamp lies
  // between the two attach bounds, and the driver decided during the last pass between its two.
  static constexpr uint64_t kNsPerS = 1000000000ull;
  uint64_t attachFromS_ = 0, attachToS_ = 0;
  uint64_t passFromS_ = 0, passToS_ = 0;
  int capability_ = 2;  // of array0
  bool commandLunArray_ = false;  // array1's only LUN a command LUN
};

TEST_F(AlarmE2e, QueueStabilityTakeoverAndSwitchOff) {
  ASSERT_NO_FATAL_FAILURE(Build());
  Harness h(root_);
  const std::vector<std::string> init = Words(h.Ask("init"));
  ASSERT_EQ(init.size(), 2u);
  ASSERT_EQ(init[0], "1024");

  // Within 30 s of the attach the driver refuses a path create: it waits in the queue, and a
  // clear of the same path cancels it; the array sees neither.
  EXPECT_NE(h.Ask("pathcreate 0"), "1024");
  EXPECT_EQ(h.Ask("pathclear 0"), "1024");
  EXPECT_EQ(Words(h.Ask("state"))[1], "0");
  EXPECT_TRUE(Received(0)["alarms"].empty()) << Received(0);

  // The first pass builds the path records and sends their startup clears, which the driver
  // does not hold back.
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  std::vector<std::string> state = Words(h.Ask("state"));
  EXPECT_EQ(state, (std::vector<std::string>{"2", "0", "180", "1", "0"}));
  const json first = Received(0);
  EXPECT_FALSE(first["alarms"].empty());
  for (const json& a : first["alarms"]) EXPECT_EQ(a["opcode"], 2) << a;
  EXPECT_TRUE(first["raised"].empty()) << first;
  const size_t before = first["alarms"].size();

  // A degrade create waits and is delivered once khost's clock has passed the 30 s. Each pass
  // moves the clock 10 s and a little more while it runs, more on a loaded machine: the decision
  // is checked against the clock, not the number of passes.
  const uint64_t refusedAtS = kh::uptime_ns() / kNsPerS;
  EXPECT_NE(h.Ask("pathcreate 0 3"), "1024");
  EXPECT_LE(refusedAtS, attachToS_ + 30);
  int passes = 1;
  while (Words(h.Ask("state"))[1] != "0" && passes < 6) {
    if (passes > 1) {
      EXPECT_LE(passFromS_, attachToS_ + 30) << "a pass after the 30 s left the create queued";
    }
    ASSERT_NO_FATAL_FAILURE(Pass(h));
    ++passes;
  }
  ASSERT_EQ(Words(h.Ask("state"))[1], "0") << "the create is still queued after " << passes << " passes";
  EXPECT_GE(passes, 2);
  EXPECT_GT(passToS_, attachFromS_ + 30) << "delivered within 30 s of the attach";
  EXPECT_EQ(RaisedOf(0, 3), 1u) << Received(0);
  ASSERT_EQ(Received(0)["alarms"].size(), before + 1);
  // The second pass asked for a check; without its directory the script leaves no verdict.
  EXPECT_EQ(h.Ask("waitcheck"), "4 0");

  // The script says "in common takeover": the 2.19 array gets the alarm, the 2.4 one does not.
  // It runs without the harness's descriptor.
  Script("[ -e /proc/$$/fd/" + init[1] + " ] && exit 9\nexit 4");
  EXPECT_EQ(h.Ask("checkstatus"), "done");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(h.Ask("waitcheck"), "4 1");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedOf(0, 4), 1u) << Received(0);
  EXPECT_EQ(SentOf(1, 4), 0u) << Received(1);
  // "No common takeover" clears it.
  Script("exit 5");
  EXPECT_EQ(h.Ask("checkstatus"), "done");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(h.Ask("waitcheck"), "4 2");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedOf(0, 4), 0u) << Received(0);
  EXPECT_EQ(SentOf(1, 4), 0u) << Received(1);

  // Alarms off: everything is freed and nothing is sent; on again: fresh records.
  EXPECT_NE(h.Ask("pathclear 0 3"), "");  // the raised path alarm goes
  const size_t received = Received(0)["alarms"].size();
  ASSERT_EQ(h.Ask("alarmenable 0"), "1024");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(Words(h.Ask("state"))[0], "0");
  EXPECT_EQ(Words(h.Ask("state"))[1], "0");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(Received(0)["alarms"].size(), received);
  ASSERT_EQ(h.Ask("alarmenable 1"), "1024");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(Words(h.Ask("state"))[0], "2");
  EXPECT_EQ(h.Ask("fini"), "done");
}

// Faults of the simulated SAN on the array that takes alarms: a link kept down raises the path
// disconnect alarm 60 s after its path shows "Fault" and clears it 60 s after the path is back;
// a shorter fault raises nothing but still sends the clears; controller B down raises the
// single-controller alarm for controller A and the disconnect alarm of each B path, all cleared
// once B is back for the stable time.
TEST_F(AlarmE2e, LinkAndControllerFaultsRaiseAndClear) {
  ASSERT_NO_FATAL_FAILURE(Build());
  Harness h(root_);
  ASSERT_EQ(Words(h.Ask("init"))[0], "1024");
  // The first cycle's startup clears reach the array once it is stable.
  ASSERT_GT(PassUntil(h, [&] { return Words(h.Ask("state"))[1] == "0"; }, 6), 0);
  EXPECT_GT(SentOp(0, 2, 2), 0u) << Received(0);
  EXPECT_GT(SentOp(0, 3, 2), 0u) << Received(0);
  EXPECT_GT(SentOp(0, 1, 2), 0u) << Received(0);
  EXPECT_EQ(Received(0)["alarms"].size(), SentOp(0, 1, 2) + SentOp(0, 2, 2) + SentOp(0, 3, 2));
  EXPECT_TRUE(Received(0)["raised"].empty()) << Received(0);

  const std::vector<PathRec> paths = Paths(h, 0);
  ASSERT_EQ(paths.size(), 8u);
  const auto lost = std::find_if(paths.begin(), paths.end(), [](const PathRec& p) {
    return p.ini.find("21000024ff000001") != std::string::npos &&
           p.tgt.find("2000b0a1c2d30a00") != std::string::npos;
  });
  ASSERT_NE(lost, paths.end());
  const std::string ini = lost->ini, tgt = lost->tgt;
  const auto statusOf = [&](const std::string& i, const std::string& t) {
    for (const PathRec& p : Paths(h, 0))
      if (p.ini == i && p.tgt == t) return p.status;
    return std::string();
  };
  std::string err;

  // A link kept down.
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  ASSERT_GT(PassUntil(h, [&] { return statusOf(ini, tgt) == "Fault"; }), 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_NO_FATAL_FAILURE(Pass(h));
    EXPECT_EQ(RaisedPath(0, 2, ini, tgt), 0u) << "pass " << i;
  }
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedPath(0, 2, ini, tgt), 1u) << Received(0);
  ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
  ASSERT_GT(PassUntil(h, [&] { return statusOf(ini, tgt) != "Fault"; }), 0);
  const size_t clears = SentOp(0, 2, 2);
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedPath(0, 2, ini, tgt), 1u) << Received(0);
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedPath(0, 2, ini, tgt), 0u) << Received(0);
  EXPECT_EQ(SentOp(0, 2, 2), clears + 1);
  EXPECT_TRUE(Received(0)["raised"].empty()) << Received(0);

  // A fault shorter than the stable time raises nothing but sends the clear.
  const size_t creates = SentOp(0, 2, 1);
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  ASSERT_GT(PassUntil(h, [&] { return statusOf(ini, tgt) == "Fault"; }), 0);
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
  const size_t before = SentOp(0, 2, 2);
  ASSERT_GT(PassUntil(h, [&] { return statusOf(ini, tgt) != "Fault"; }, 5), 0);
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(SentOp(0, 2, 1), creates) << Received(0);
  EXPECT_EQ(SentOp(0, 2, 2), before + 1) << Received(0);
  EXPECT_TRUE(Received(0)["raised"].empty()) << Received(0);

  // Controller B down: one controller left.
  ASSERT_EQ(sansim::san_fault_set("controller", "array0:B", {{"down", true}}, &err), 0) << err;
  const auto bDown = [&] {
    size_t n = 0;
    for (const PathRec& p : Paths(h, 0)) n += p.ctrl == "1" && p.status == "Fault" ? 1 : 0;
    return n == 4;
  };
  ASSERT_GT(PassUntil(h, bDown), 0);
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedOf(0, 1), 0u) << Received(0);
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedOf(0, 1), 1u) << Received(0);
  EXPECT_EQ(RaisedOf(0, 2), 4u) << Received(0);
  const json raised = Received(0)["raised"];
  for (const json& a : raised)
    if (a["type"] == 1) {
      EXPECT_EQ(a["controller"], 49) << a;
    }
  ASSERT_EQ(sansim::san_fault_clear("controller", "array0:B", &err), 0) << err;
  EXPECT_GT(PassUntil(h, [&] { return Received(0)["raised"].empty(); }, 20), 5) << Received(0);
  EXPECT_EQ(h.Ask("fini"), "done");
}

// With bit 0x800 the array takes the LUN path redundancy alarm: controller B down leaves every
// LUN on controller A, which raises a type 5 alarm and no single-controller one.
TEST_F(AlarmE2e, LunsLeftOnOneControllerRaiseTheLunPathAlarm) {
  capability_ = 0x802;
  ASSERT_NO_FATAL_FAILURE(Build());
  Harness h(root_);
  ASSERT_EQ(Words(h.Ask("init"))[0], "1024");
  ASSERT_GT(PassUntil(h, [&] { return Words(h.Ask("state"))[1] == "0"; }, 6), 0);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("controller", "array0:B", {{"down", true}}, &err), 0) << err;
  EXPECT_GT(PassUntil(h, [&] { return RaisedOf(0, 5) == 1; }, 30), 6) << Received(0);
  EXPECT_EQ(RaisedOf(0, 1), 0u) << Received(0);
  EXPECT_EQ(SentOp(0, 1, 1), 0u) << Received(0);
  ASSERT_EQ(sansim::san_fault_clear("controller", "array0:B", &err), 0) << err;
  EXPECT_GT(PassUntil(h, [&] { return Received(0)["raised"].empty(); }, 30), 5) << Received(0);
  EXPECT_EQ(h.Ask("fini"), "done");
}

// A link that answers half a second late degrades its physical path to "High latency
// degradation" (the array reports the high-latency capability 0x10); 60 s after the service
// sees it, the array holds a degrade alarm for that WWN pair.
TEST_F(AlarmE2e, LatencyDegradedPathRaisesTheDegradeAlarm) {
  json san = sansim::san_default_desc();
  san["arrays"][0]["capability"] = 0x12;
  san["dev_loss_tmo"] = 3600;
  ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
  // Kept degraded for the test: I/O leaves the degraded path, so it would otherwise recover.
  ASSERT_EQ(Client({"setcfg", "hld_recover_time", "3600"}), "1024");
  ASSERT_EQ(Client({"setcfg", "hld_threshold", "100"}), "1024");
  kh::clock_set_factor(0.0);
  ASSERT_EQ(Client({"setcfg", "hld_time", "60"}), "1024");
  ASSERT_TRUE(WaitLog("reliability cfg [hld_time] changed to [60]", 1));
  Harness h(root_);
  ASSERT_EQ(Words(h.Ask("init"))[0], "1024");
  ASSERT_GT(PassUntil(h, [&] { return Words(h.Ask("state"))[1] == "0"; }, 6), 0);

  kh::BlockDevice* bdev = Open(vluns_.at(0));
  ASSERT_NE(bdev, nullptr);
  const uint32_t lun = VlunLun(vluns_.at(0));
  std::vector<char> buf(4096);
  for (uint64_t i = 0; i < 64; ++i)
    ASSERT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, i * 8, buf.data(), buf.size()), 0);
  std::string link;
  uint64_t most = 0;
  for (const auto& d : LunDevices(lun)) {
    const uint64_t n = sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
    if (link.empty() || n > most) {
      link = d.link;
      most = n;
    }
  }
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("link", link, {{"latency_us", 500000}}, &err), 0) << err;
  std::atomic<bool> stop{false}, done{false};
  std::thread reader([&] {
    std::vector<char> b(4096);
    for (uint64_t i = 0; !stop.load(); ++i)
      (void)kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, (i % 64) * 8, b.data(), b.size());
    done = true;
  });
  PathRec degraded;
  const int seen = PassUntil(h, [&] {
    for (const PathRec& p : Paths(h, 0))
      if (p.status == "High_latency_degradation") degraded = p;
    return !degraded.ini.empty();
  }, 40);
  EXPECT_GT(seen, 0) << "link " << link;
  // No fatal assertion while the reader runs: it is joined below.
  if (seen > 0) {
    for (int i = 0; i < 5; ++i) Pass(h);
    EXPECT_EQ(RaisedPath(0, 3, degraded.ini, degraded.tgt), 0u) << Received(0);
    Pass(h);
    EXPECT_EQ(RaisedPath(0, 3, degraded.ini, degraded.tgt), 1u) << Received(0);
  }
  EXPECT_EQ(sansim::san_fault_clear("link", link, &err), 0) << err;
  stop = true;
  for (int i = 0; i < 2000 && !done.load(); ++i) {  // a read held by the latency ends
    kh::clock_step_ns(50000000ull);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  EXPECT_EQ(h.Ask("fini"), "done");
}

// An array that takes alarms but holds only a command LUN (which shows no vlun disk) gets
// nothing, neither startup clears nor alarms when its controller B fails; the other array gets
// its clears as usual.
TEST_F(AlarmE2e, ArrayOfCommandLunsOnlyGetsNothing) {
  commandLunArray_ = true;
  ASSERT_NO_FATAL_FAILURE(Build());
  Harness h(root_);
  ASSERT_EQ(Words(h.Ask("init"))[0], "1024");
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(Pass(h));
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("controller", "array1:B", {{"down", true}}, &err), 0) << err;
  for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_GT(SentOp(0, 2, 2), 0u) << Received(0);
  EXPECT_TRUE(Received(1)["alarms"].empty()) << Received(1);
  EXPECT_EQ(h.Ask("paths 1"), "none");  // without a vlun disk the service keeps no record of it
  EXPECT_EQ(h.Ask("fini"), "done");
}

}  // namespace
}  // namespace e2etest

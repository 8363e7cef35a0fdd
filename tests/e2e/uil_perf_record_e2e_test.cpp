// The daemon's performance record and the report's samples against the real driver in khost with
// the default SAN: the record switched on by the command line, every physical path of vlun 0 but
// one disabled, fio's 3000 writes between two writes of the record 300 s of khost's clock apart
// (the clock stands still and moves together with the record's own clocks), the stop at one hour;
// and one-second report samples of vlun 0 and array 0 taken around a known number of fio's writes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "e2e_road.h"
#include "khost/clock.h"

extern char** environ;

namespace e2etest {
namespace {

using ::testing::HasSubstr;

// The record's harness process, one command line in, one answer line out.
class Harness {
 public:
  explicit Harness(const std::string& root) {
    pid_ = testproc::SpawnPiped(PERF_RECORD_CLIENT, root, {}, &to_, &from_);
  }
  ~Harness() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    int st = 0;
    if (pid_ > 0) waitpid(pid_, &st, 0);
  }
  // The answer line; "" after three minutes of real time (a loaded machine may keep the harness
  // and the driver's workers waiting for their turn).
  std::string Ask(const std::string& line) {
    const std::string text = line + "\n";
    if (!testproc::WriteAll(to_, text.data(), text.size())) return "";
    std::string answer;
    char c = 0;
    pollfd p{from_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 5) != 1) continue;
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

// The figures of one record line: IOPS and KB/S {max, min, total, read, write} and the tail.
struct RecLine {
  std::vector<uint64_t> iops, kbps;
  std::string tail;
};

std::vector<RecLine> ParseRecord(const std::string& text) {
  static const std::regex re(R"(^\[\d+\]\[[-0-9: ]{19}\] \{Max,Min,Total,Read,Write\}:IOPS\{(\d+),(\d+),(\d+),(\d+),(\d+)\},)"
                             R"(KB/S\{(\d+),(\d+),(\d+),(\d+),(\d+)\},delay\(ms\)\{\d+,\d+,\d+,\d+,\d+\}\|\|<(.*)>$)");
  std::vector<RecLine> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, re)) << line;
    if (m.empty()) continue;
    RecLine r;
    for (int i = 1; i <= 5; ++i) r.iops.push_back(std::stoull(m[i].str()));
    for (int i = 6; i <= 10; ++i) r.kbps.push_back(std::stoull(m[i].str()));
    r.tail = m[11].str();
    out.push_back(r);
  }
  return out;
}

// The 13 fields of every report line, trailing blanks taken off.
std::vector<std::vector<std::string>> ReportRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) {
      while (!x.empty() && x.back() == ' ') x.pop_back();
      f.push_back(x);
    }
    EXPECT_EQ(f.size(), 13u) << line;
    if (f.size() == 13u) rows.push_back(f);
  }
  return rows;
}

class PerfRecordE2e : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    file_ = root_ + "/vdev/" + vluns_[0];
  }
  void TearDown() override {
    StopFio();
    if (serving_) kh::vdev_serve_stop();
    E2eRoad::TearDown();
  }
  testproc::Result Admin(std::vector<std::string> words) const {
    words.insert(words.begin(), VXADMIN_BIN);
    return testproc::RunCommand(testproc::AsRoot(words), root_);
  }
  std::string Read(const std::string& literal) const {
    std::ifstream in(root_ + literal);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The FUSE file of vlun 0, or a skip without FUSE or fio.
  bool Serve() {
    if (access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/fio", X_OK) != 0) return false;
    if (!serving_ && kh::vdev_serve_start() != 0) return false;
    serving_ = true;
    for (int i = 0; i < 2000 && access(file_.c_str(), F_OK) != 0; ++i) usleep(1000);
    return access(file_.c_str(), F_OK) == 0;
  }
  // fio writing 4 KiB blocks to vlun 0, in a process group of its own.
  void StartFio(const std::vector<std::string>& extra) {
    std::vector<std::string> words = {"/usr/bin/fio", "--name=rec", "--filename=" + file_, "--direct=1",
                                      "--ioengine=libaio", "--iodepth=4", "--rw=randwrite", "--bs=4k",
                                      "--size=64m", "--thread", "--output=" + root_ + "/fio.out"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    ASSERT_EQ(posix_spawn(&fio_, argv[0], nullptr, &attr, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
  }
  void StopFio() {
    if (fio_ > 0) {
      kill(-fio_, SIGKILL);
      waitpid(fio_, nullptr, 0);
      fio_ = 0;
    }
  }
  // fio's end, within `limit` of real time; its exit status.
  int WaitFio(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(fio_, &st, WNOHANG) == fio_) {
        fio_ = 0;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  // One daemon round: khost's clock and the record's clocks move 10 s first, khost's in small
  // steps so that the driver's workers keep up.
  void Round(Harness& h) {
    for (int i = 0; i < 100; ++i) {
      kh::clock_step_ns(100 * 1000000ull);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    wall_ += 10;
    steady_ += 10;
    ASSERT_EQ(h.Ask("round " + std::to_string(wall_) + " " + std::to_string(steady_)), "done");
  }

  // What fio itself counted of its writes.
  struct FioCount {
    uint64_t ios = 0;
    uint64_t bytes = 0;
  };
  // One one-second report sample of vlun (type 0) or array (type 1) 0 appended to `file`, with
  // fio's 200 writes between its two plain samples: the sample's interval lasts as long as fio
  // takes, however loaded the machine, and still counts as one second. `answer`, when given, is
  // the report's answer expected; *count what fio counted.
  void GatedReport(Harness& h, int type, const std::string& file, const std::string& answer, FioCount* count) {
    ASSERT_EQ(h.Ask("report " + std::to_string(type) + " 0 /perf " + file + " gated"), "asleep");
    StartFio({"--number_ios=200", "--output-format=json"});
    ASSERT_EQ(WaitFio(std::chrono::seconds(300)), 0) << Read("/fio.out");
    const nlohmann::json j = FioReport(root_ + "/fio.out");
    ASSERT_FALSE(j.is_discarded()) << Read("/fio.out");
    const nlohmann::json& w = j.at("jobs").at(0).at("write");
    count->ios = w.at("total_ios").get<uint64_t>();
    count->bytes = w.at("io_bytes").get<uint64_t>();
    EXPECT_EQ(count->ios, 200u) << Read("/fio.out");
    const std::string got = h.Ask("wake");
    ASSERT_EQ(got.substr(0, 2), "1 ") << got;
    if (!answer.empty()) {
      EXPECT_EQ(got, answer);
    }
  }

  // The ids of array 0's physical paths, every one but the first disabled.
  void KeepOnlyFirstPhysicalPath(Harness& h, std::vector<std::string>* phy) {
    std::istringstream ids(h.Ask("phypaths 0"));
    std::string ret;
    ids >> ret;
    ASSERT_EQ(ret, "1024");
    for (std::string id; ids >> id;) phy->push_back(id);
    ASSERT_GE(phy->size(), 2u);
    for (size_t i = 1; i < phy->size(); ++i) ASSERT_EQ(h.Ask("enable " + (*phy)[i] + " 0"), "1024") << (*phy)[i];
  }

  std::string file_;
  pid_t fio_ = 0;
  bool serving_ = false;
  int64_t wall_ = 0;
  uint64_t steady_ = 1000;
};

TEST_F(PerfRecordE2e, OneWritePeriodOfTheOnlyWorkingPathThenTheStopAtOneHour) {
  if (!Serve()) GTEST_SKIP() << "no FUSE or fio";
  kh::clock_set_factor(0.0);
  ASSERT_EQ(Admin({"set", "performance_record=on", "duration=1"}).status, 0);
  wall_ = static_cast<int64_t>(time(nullptr));
  Harness h(root_);
  ASSERT_EQ(h.Ask("switch"), "1024 1 1");

  // Every physical path but the first disabled: vlun 0's writes all take that one.
  std::vector<std::string> phy;
  ASSERT_NO_FATAL_FAILURE(KeepOnlyFirstPhysicalPath(h, &phy));

  // The driver's first statistics run, then the first round: baselines, no line.
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Round(h));
  EXPECT_EQ(Read("/opt/Varnex_NVMe/log/perf_record.log"), "");

  StartFio({"--number_ios=3000"});
  ASSERT_EQ(WaitFio(std::chrono::seconds(120)), 0) << Read("/fio.out");
  const uint64_t firstSnap = std::stoull(h.Ask("stattime 0 " + phy[0]));
  for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(Round(h));
  // The rates divide by the time between the driver's two snapshots: 300 s when its 30-second
  // runs kept pace with the stepped clock (10 writes and 40 KB a second), a little off when a run
  // came late on a loaded machine.
  const uint64_t seconds = (std::stoull(h.Ask("stattime 0 " + phy[0])) - firstSnap) / 1000;
  ASSERT_GE(seconds, 270u);
  ASSERT_LE(seconds, 330u);
  const uint64_t wantIops = 3000 / seconds, wantKb = 3000 * 4096 / seconds / 1000;

  const std::vector<RecLine> lines = ParseRecord(Read("/opt/Varnex_NVMe/log/perf_record.log"));
  ASSERT_FALSE(lines.empty());
  const std::string kept = "pathID " + phy[0];
  size_t busy = 0, physical = 0, physicalBusy = 0;
  for (const RecLine& l : lines) {
    const auto starts = [&](const std::string& head) { return l.tail.rfind(head, 0) == 0; };
    const bool ends = l.tail.size() >= kept.size() && l.tail.compare(l.tail.size() - kept.size(), kept.size(), kept) == 0;
    if (!starts("VlunID ")) {
      // The array, the kept path's initiator port and the kept physical path carry all writes.
      ++physical;
      const bool carries = l.tail == "ArrayID 0" || l.tail == "ArrayID 0," + kept || (starts("Initiator ") && l.iops[2] != 0);
      EXPECT_EQ(l.iops[2], carries ? wantIops : 0u) << l.tail;
      EXPECT_EQ(l.iops[3], 0u) << l.tail;
      EXPECT_EQ(l.kbps[2], carries ? wantKb : 0u) << l.tail;
      EXPECT_EQ(l.kbps[4], carries ? wantKb : 0u) << l.tail;
      physicalBusy += carries ? 1 : 0;
      continue;
    }
    const bool own = starts("VlunID 0,") && (ends || std::count(l.tail.begin(), l.tail.end(), ',') == 1);
    if (own) {
      EXPECT_EQ(l.iops[2], wantIops) << l.tail;
      EXPECT_EQ(l.iops[3], 0u) << l.tail;
      EXPECT_EQ(l.iops[4], wantIops) << l.tail;
      EXPECT_EQ(l.kbps[2], wantKb) << l.tail;
      EXPECT_EQ(l.kbps[3], 0u) << l.tail;
      EXPECT_EQ(l.kbps[4], wantKb) << l.tail;
      ++busy;
    } else {
      EXPECT_EQ(l.iops[2], 0u) << l.tail;
      EXPECT_EQ(l.kbps[2], 0u) << l.tail;
    }
  }
  EXPECT_EQ(busy, 2u) << "the disk and the logical path";
  EXPECT_GE(physical, 1u + phy.size()) << "an array line and every physical path's line";
  EXPECT_EQ(physicalBusy, 3u) << "the array, one initiator port and the kept physical path";

  // One hour after the start: the stop, then the lists released once the switch reads off.
  wall_ += 3600;
  ASSERT_NO_FATAL_FAILURE(Round(h));
  EXPECT_THAT(Read("/opt/Varnex_NVMe/log/cli_uil_log.txt"), HasSubstr("performance_record arrive at the stop time."));
  EXPECT_EQ(h.Ask("switch"), "1024 0 0");
  EXPECT_THAT(Read("/opt/Varnex_NVMe/log/oper_log"), HasSubstr("[" + std::to_string(0x53415163u) + "]"));
  EXPECT_EQ(h.Ask("lists").substr(4), "0 0 0 ") << "the samples stay until the switch reads off";
  ASSERT_NO_FATAL_FAILURE(Round(h));
  EXPECT_EQ(h.Ask("lists"), "1 1 1 1 1 ");
  for (size_t i = 1; i < phy.size(); ++i) h.Ask("enable " + phy[i] + " 1");
  EXPECT_EQ(h.Ask("fini"), "done");
}

// One-second report samples of vlun 0 and then of array 0, each taken around fio's writes: the
// summary lines count what fio counted, and the path lines add up to them.
TEST_F(PerfRecordE2e, ReportSamplesFollowFiosRate) {
  if (!Serve()) GTEST_SKIP() << "no FUSE or fio";
  kh::clock_set_factor(1.0);
  Harness h(root_);
  FioCount fio[2];
  ASSERT_NO_FATAL_FAILURE(GatedReport(h, 0, "/perf/report.csv", "1 " + std::to_string(1 + 8), &fio[0]))
      << "a summary and 8 paths";
  ASSERT_NO_FATAL_FAILURE(GatedReport(h, 1, "/perf/report.csv", "", &fio[1]));
  const std::string report = Read("/perf/report.csv");
  std::set<std::string> controllers;
  size_t summaries = 0;
  int block = -1;  // 0 while the vlun's lines are read, 1 the array's
  uint64_t pathIops[2] = {0, 0}, pathKb[2] = {0, 0}, kb[2] = {0, 0};
  for (const auto& f : ReportRows(report)) {
    const uint64_t iops = std::stoull(f[4]);
    EXPECT_EQ(std::stoull(f[6]), iops) << "writes only\n" << report;
    const bool vlun = f[1].rfind("VLUN", 0) == 0;
    if (vlun || f[1].rfind("Array", 0) == 0) {
      ++summaries;
      block = vlun ? 0 : 1;
      EXPECT_EQ(iops, fio[block].ios) << f[1] << "\n" << report;
      kb[block] = std::stoull(f[9]);
    } else {
      ASSERT_GE(block, 0) << report;
      pathIops[block] += iops;
      pathKb[block] += std::stoull(f[9]);
      controllers.insert(f[2]);
    }
  }
  EXPECT_EQ(summaries, 2u) << report;
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(pathIops[b], fio[b].ios) << report;
    // The summary adds up its 8 path lines, each of which drops its remainder below 1 KB.
    EXPECT_EQ(kb[b], pathKb[b]) << report;
    EXPECT_LE(kb[b], fio[b].bytes / 1000) << report;
    EXPECT_GE(kb[b] + 8, fio[b].bytes / 1000) << report;
  }
  EXPECT_EQ(controllers, (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(h.Ask("fini"), "done");
}

// A one-second report sample of array 0, taken around fio's writes, while every physical path but
// one is disabled: the array line and the kept physical path's line count what fio counted, the
// other physical paths stay at 0.
TEST_F(PerfRecordE2e, PhysicalLinesOfTheOnlyWorkingPath) {
  if (!Serve()) GTEST_SKIP() << "no FUSE or fio";
  kh::clock_set_factor(1.0);
  Harness h(root_);
  std::vector<std::string> phy;
  ASSERT_NO_FATAL_FAILURE(KeepOnlyFirstPhysicalPath(h, &phy));
  FioCount fio;
  ASSERT_NO_FATAL_FAILURE(GatedReport(h, 1, "/perf/array.csv", "", &fio));
  for (size_t i = 1; i < phy.size(); ++i) EXPECT_EQ(h.Ask("enable " + phy[i] + " 1"), "1024") << phy[i];
  const std::string report = Read("/perf/array.csv");
  const std::vector<std::vector<std::string>> rows = ReportRows(report);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][1], "Array   0") << report;
  size_t paths = 0;
  for (const auto& f : rows) {
    const uint64_t iops = std::stoull(f[4]);
    EXPECT_EQ(std::stoull(f[6]), iops) << "writes only\n" << report;
    if (f[1] == "-") ++paths;
    const bool carries = f[1] != "-" || f[3] == phy[0];
    EXPECT_EQ(iops, carries ? fio.ios : 0u) << f[3] << "\n" << report;
    EXPECT_EQ(std::stoull(f[9]), carries ? fio.bytes / 1000 : 0u) << f[3] << "\n" << report;
  }
  EXPECT_EQ(paths, phy.size()) << report;
  EXPECT_EQ(h.Ask("fini"), "done");
}

}  // namespace
}  // namespace e2etest

// vxService_plus against the real driver in khost with the default SAN: a daemon started before
// the driver is loaded starts the alarm service and gets the driver's started notice once the
// driver is there; the alarm cycle reaches the default array; and a LUN grown on the array
// reaches its vlun's virtual disk through the daemon's capacity check.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_damaged_conf.h"
#include "e2e_road.h"
#include "khost/blk.h"
#include "khost/clock.h"

extern char **environ;

namespace e2etest {
namespace {

class ServiceE2e : public E2eRoad {
 protected:
  void TearDown() override {
    if (daemon_ > 0) {
      kill(daemon_, SIGKILL);
      waitpid(daemon_, nullptr, 0);
    }
    // The daemon turned the driver's log files on, so its lines no longer reach the kernel log
    // the road's own teardown reads: detach here and wait for the virtual disks to go.
    if (built_) {
      kh::clock_set_factor(50.0);
      std::vector<std::string> args = {"detachall"};
      args.insert(args.end(), attached_.begin(), attached_.end());
      Client(args);
      for (int i = 0; i < 6000 && AnyVlunLeft(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(AnyVlunLeft());
      attached_.clear();
      built_ = false;
    }
    E2eRoad::TearDown();
  }
  // Once the daemon turns the driver's log files on, its lines no longer reach the kernel log and
  // the files get every line still queued or logged from then on: whichever holds more counts.
  int LogCount(const std::string& text) const override {
    int count = 0;
    for (int i = 0; i < 3; ++i) {
      std::ifstream in(root_ + "/opt/Varnex_NVMe/log/qrv_log" + std::to_string(i) + ".txt");
      for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return std::max(count, E2eRoad::LogCount(text));
  }
  bool AnyVlunLeft() {
    for (const std::string& v : vluns_)
      if (kh::name_to_dev_t(v.c_str()) != 0) return true;
    return false;
  }
  // The daemon with a short cycle (capacity check every sixth one) against this root.
  void StartDaemon() {
    std::vector<std::string> env = {"VARNEX_ROOT=" + root_, "VX_WAIT_SERVICE_CYCLE_MS=100"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("VARNEX_ROOT=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = SERVICE_BIN;
    char* argv[] = {bin.data(), nullptr};
    ASSERT_EQ(posix_spawn(&daemon_, argv[0], nullptr, nullptr, argv, envp.data()), 0);
  }
  void StopDaemon() {
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
  }
  static std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  uint64_t SectorsOf(const std::string& name) {
    kh::Gendisk* g = kh::get_gendisk(kh::name_to_dev_t(name.c_str()));
    if (g == nullptr) return 0;
    const uint64_t s = kh::get_capacity(g);
    kh::put_disk(g);
    return s;
  }
  pid_t daemon_ = -1;
};

// The daemon starts before the driver: once the driver is loaded the alarm service starts and
// the driver's started notice, refused until then, is printed.
TEST_F(ServiceE2e, ADriverLoadedAfterTheDaemonStartsTheAlarmServiceAndGetsTheStartedNotice) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few cycles without a driver
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  const std::string trace = root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt";
  // The daemon's cycle forks its scripts: on a loaded machine a few cycles can take long.
  EXPECT_TRUE(WaitLog("Print VX started info to system log.", 1, 120000)) << [&] {
    std::ifstream in(trace);
    return "daemon trace:\n" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  bool started = false;
  for (int i = 0; i < 3000 && !started; ++i) {
    std::ifstream in(trace);
    const std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    started = t.find("Alarm service start") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);
}

// The default SAN's array takes alarms: on the installation's empty user configuration the
// daemon's alarm cycle sends it the startup clears of its controllers and of each of its eight
// paths, raises nothing, and never finds an array that cannot take them.
TEST_F(ServiceE2e, TheAlarmCycleReachesTheDefaultSansArray) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  const auto clears = [](int type) {
    const nlohmann::json received = sansim::san_show()["arrays"][0]["received"];
    size_t n = 0;
    for (const auto& a : received["alarms"]) n += a["type"] == type && a["opcode"] == 2 ? 1 : 0;
    return n;
  };
  // The daemon's cycle forks its scripts: on a loaded machine a few cycles can take long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while ((clears(1) < 8 || clears(2) < 8) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt");
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(clears(1), 8u);  // single controller, on each path
  EXPECT_EQ(clears(2), 8u);  // each path's disconnect
  EXPECT_TRUE(sansim::san_show()["arrays"][0]["received"]["raised"].empty());
  EXPECT_EQ(trace.find("not support alarm"), std::string::npos);
}

TEST_F(ServiceE2e, AGrownLunReachesItsVirtualDiskThroughTheCapacityCheck) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  const uint32_t lun = VlunLun("varnexc");
  ASSERT_NE(lun, UINT32_MAX);
  ASSERT_EQ(SectorsOf("varnexc"), 1ull << 21);
  std::string err;
  ASSERT_EQ(sansim::san_lun_set("array0:" + std::to_string(lun), {{"capacity", "2G"}}, &err), 0) << err;
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  for (int i = 0; i < 6000 && SectorsOf("varnexc") != (2ull << 21); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(SectorsOf("varnexc"), 2ull << 21);
  EXPECT_EQ(SectorsOf("varnexa"), 1ull << 21);
}

// The daemon stores the time zone offset at its start and again every twelfth cycle: a main file
// that is damaged, or whose writers' lock another program holds, is left byte for byte as it was
// through those writes, and each of them logs the cause (a held lock after a bounded wait, the
// cycle going on); every path stays attached.
TEST_F(ServiceE2e, ADamagedMainFileIsLoggedAndLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
  const std::string paths = Client({"phypaths"});
  const std::string trace = root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt";
  const auto count = [&](const std::string& text) {
    std::ifstream in(trace);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  std::ifstream in(root_ + "/etc/vx_plus.conf", std::ios::binary);
  const std::string installed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const DamagedConf& file : DamagedConfs(installed)) {
    SCOPED_TRACE(file.name);
    std::ofstream(root_ + "/etc/vx_plus.conf", std::ios::binary | std::ios::trunc) << file.content;
    std::filesystem::remove(trace);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    // The daemon's cycle forks its scripts: on a loaded machine twelve cycles can take long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (count(file.cause) < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
    EXPECT_GE(count(file.cause), 2);
    std::ifstream now(root_ + "/etc/vx_plus.conf", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>()), file.content);
    EXPECT_EQ(Client({"phypaths"}), paths);
  }

  SCOPED_TRACE("the writers' lock held by another program");
  std::ofstream(root_ + "/etc/vx_plus.conf", std::ios::binary | std::ios::trunc) << installed;
  std::filesystem::remove(trace);
  const int held = open((root_ + "/etc/vx_plus.conf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  setenv("VX_WAIT_CONF_LOCK_MS", "200", 1);
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  unsetenv("VX_WAIT_CONF_LOCK_MS");
  const std::string cause = "/etc/vx_plus.conf.lock: still held by another writer after 200 ms";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (count(cause) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  StopDaemon();
  close(held);
  EXPECT_GE(count(cause), 2);
  std::ifstream now(root_ + "/etc/vx_plus.conf", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>()), installed);
  EXPECT_EQ(Client({"phypaths"}), paths);
}

// Something other than a regular file in the place of the main file, of the user configuration's
// lock file or of the trace log (a FIFO, a directory, a link to a device): the daemon never waits
// on it. Its cycle goes on (a stand-in of the script every cycle runs counts them) past the refresh
// that stores the time zone offset again, the main file's or the lock file's cause is logged, and a
// trace log it cannot open is tried again every cycle and taken once a file can be made in its
// place. What stands there is left as it was.
TEST_F(ServiceE2e, NoRegularFileHoldsTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
  const std::string cycles = root_ + "/cycles";
  std::filesystem::create_directories(root_ + "/Varnex_NVMe/install/otherTools");
  std::ofstream(root_ + "/Varnex_NVMe/install/otherTools/vxservice_misc.sh") << "echo >> '" << cycles << "'\n";
  using Type = std::filesystem::file_type;
  const struct {
    const char* what;
    Type type;
    std::function<int(const std::string&)> make;
  } kinds[] = {
      {"a FIFO", Type::fifo, [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"a directory", Type::directory, [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
      {"a link to /dev/zero", Type::symlink, [](const std::string& p) { return symlink("/dev/zero", p.c_str()); }},
  };
  const std::string conf = root_ + "/etc/vx_plus.conf";
  const std::string trace = root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt";
  const auto waitFor = [](const std::function<bool()>& cond) {
    // The daemon's cycle forks its scripts: on a loaded machine a few cycles can take long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!cond() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return cond();
  };
  const auto cycled = [&](size_t n) {
    return [&, n] {
      const std::string text = FileText(cycles);
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= n;
    };
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(k.what) + " in place of the main file");
    std::filesystem::rename(conf, root_ + "/kept");
    std::filesystem::remove(trace);
    std::filesystem::remove(cycles);
    ASSERT_EQ(k.make(conf), 0);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    EXPECT_TRUE(waitFor(cycled(14)));
    EXPECT_NE(FileText(trace).find("/etc/vx_plus.conf: not a regular file"), std::string::npos);
    StopDaemon();
    EXPECT_EQ(std::filesystem::symlink_status(conf).type(), k.type);
    std::filesystem::remove_all(conf);
    std::filesystem::rename(root_ + "/kept", conf);
  }
  const std::string lock = root_ + "/etc/usercfgxml_plus.lock";
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(k.what) + " in place of the user configuration's lock file");
    std::filesystem::remove_all(lock);
    std::filesystem::remove(trace);
    std::filesystem::remove(cycles);
    ASSERT_EQ(k.make(lock), 0);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    EXPECT_TRUE(waitFor(cycled(3)));
    // A lock is never opened through a link, whatever it points to.
    const std::string why = k.type == Type::symlink ? strerror(ELOOP) : "not a regular file";
    EXPECT_NE(FileText(trace).find("/etc/usercfgxml_plus.lock: " + why), std::string::npos);
    EXPECT_EQ(FileText(trace).find("locked by another program"), std::string::npos);
    StopDaemon();
    EXPECT_EQ(std::filesystem::symlink_status(lock).type(), k.type);
    std::filesystem::remove_all(lock);
  }
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(k.what) + " in place of the trace log");
    std::filesystem::remove_all(trace);
    std::filesystem::remove(cycles);
    ASSERT_EQ(k.make(trace), 0);
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    EXPECT_TRUE(waitFor(cycled(3)));
    EXPECT_EQ(std::filesystem::symlink_status(trace).type(), k.type);
    std::filesystem::remove_all(trace);
    EXPECT_TRUE(waitFor([&] { return FileText(trace).find("Alarm service start") != std::string::npos; }));
    StopDaemon();
  }
}

}  // namespace
}  // namespace e2etest

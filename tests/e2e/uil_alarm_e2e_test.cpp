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

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "e2e_road.h"
#include "khost/blk.h"
#include "khost/chrdev.h"
#include "khost/clock.h"

extern char** environ;

namespace e2etest {
namespace {

using nlohmann::json;

// The harness process, one command line in, one answer line out.
class Harness {
 public:
  Harness(const std::string& root) {
    std::vector<std::string> env = {"VARNEX_ROOT=" + root, "VX_WAIT_TAKEOVER_POLL_MS=20"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "VARNEX_ROOT=", 12) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = UIL_ALARM_CLIENT;
    char* argv[] = {prog.data(), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Harness() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    int st = 0;
    if (pid_ > 0) waitpid(pid_, &st, 0);
  }
  // The answer line; "" when none came within a minute.
  std::string Ask(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    std::string answer;
    char c = 0;
    pollfd p{from_, POLLIN, 0};
    while (poll(&p, 1, 60000) == 1 && read(from_, &c, 1) == 1) {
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
    san["arrays"][0]["capability"] = 2;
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
    // The arrays are listed with their records once every LUN has its vlun disk.
    std::set<std::string> physical;
    for (const auto& d : devices) physical.insert(d.name);
    size_t vluns = 0;
    for (int i = 0; i < 6000 && vluns < 5; ++i) {
      std::vector<char[32]> names(4096);
      const size_t n = kh::disk_list(names.data(), names.size());
      vluns = 0;
      for (size_t k = 0; k < n && k < names.size(); ++k) vluns += physical.count(names[k]) == 0 ? 1 : 0;
      if (vluns < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(vluns, 5u);
  }
  // One daemon pass: both clocks move 10 s first.
  void Pass(Harness& h) {
    kh::clock_step_ns(10ull * 1000000000ull);
    now_ += 10;
    ASSERT_EQ(h.Ask("pass " + std::to_string(now_)), "done");
  }
  static json Received(size_t array) { return sansim::san_show()["arrays"][array]["received"]; }
  static size_t RaisedOf(size_t array, int type) {
    size_t n = 0;
    const json received = Received(array);
    for (const json& a : received["raised"]) n += a["type"] == type ? 1 : 0;
    return n;
  }
  void Script(const std::string& body) const {
    const std::string dir = root_ + "/Varnex_NVMe/install/otherTools";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/check_status.sh", std::ios::trunc) << body << "\n";
  }

  int64_t now_ = 1700000000;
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

  // Another create waits and is delivered once khost's clock has passed the 30 s.
  EXPECT_NE(h.Ask("pathcreate 0"), "1024");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(Words(h.Ask("state")), (std::vector<std::string>{"2", "1", "180", "1", "0"}));
  int passes = 1;
  while (Words(h.Ask("state"))[1] != "0" && passes < 5) {
    ASSERT_NO_FATAL_FAILURE(Pass(h));
    ++passes;
  }
  EXPECT_GE(passes, 3);  // 20 s after the attach the array is still unstable
  EXPECT_LE(passes, 4);
  EXPECT_EQ(RaisedOf(0, 2), 1u) << Received(0);
  ASSERT_EQ(Received(0)["alarms"].size(), 1u);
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
  EXPECT_TRUE(Received(1)["alarms"].empty()) << Received(1);
  // "No common takeover" clears it.
  Script("exit 5");
  EXPECT_EQ(h.Ask("checkstatus"), "done");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(h.Ask("waitcheck"), "4 2");
  ASSERT_NO_FATAL_FAILURE(Pass(h));
  EXPECT_EQ(RaisedOf(0, 4), 0u) << Received(0);
  EXPECT_TRUE(Received(1)["alarms"].empty()) << Received(1);

  // Alarms off: everything is freed and nothing is sent; on again: fresh records.
  EXPECT_NE(h.Ask("pathclear 0"), "");  // the raised path alarm goes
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

}  // namespace
}  // namespace e2etest

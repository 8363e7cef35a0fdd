// khost: the kernel stand-in as a process. Starts under a root, serves the control socket, loads
// the modules named on the command line and runs until a stop request, SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "khost/clock.h"
#include "khost/ctl.h"
#include "khost/blk.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/tree_removal.h"
#include "khost/vdev.h"
#include "sansim/san.h"
#include "vx_root.h"

namespace {

struct Options {
  std::string root;
  std::vector<std::string> modules;
  std::string san;  // a SAN description file, "default", or "gen:arrays=N,luns=M,paths=P,..."
  bool set_factor = false;
  double factor = 1.0;
  int stop_grace_s = 10;  // how long a stop waits while none of its objects goes away
  size_t kmsg_size = kh::kLogFileDefault;  // the bound of <root>/var/log/kmsg
  std::vector<std::pair<std::string, uint32_t>> node_modes;  // --node-mode NAME=MODE
};

// The speed of the clock during a stop (100 s of khost time in one real second).
constexpr double kStopClockFactor = 100.0;
// How long the end of a stop waits for the folders of removed devices to be deleted.
constexpr uint64_t kRemovalWaitMs = 1000;

int usage() {
  std::fprintf(stderr,
               "usage: khost --root DIR [--san FILE|default|gen:OPTIONS] [--insmod PATH]... [--clock-factor F]\n"
               "             [--stop-grace SECONDS] [--node-mode NAME=MODE]... [--kmsg-size BYTES]\n"
               "  gen:OPTIONS  a generated SAN, e.g. gen:arrays=1,luns=4096,paths=4,protocol=nvme\n"
               "  --node-mode  the mode of the device node /dev/NAME, octal (e.g. tarq_plus=0660); 0600 by default\n"
               "  --kmsg-size  the most var/log/kmsg holds before it becomes kmsg.1, in bytes or with K, M\n"
               "               or G (from 4K to 1G); 8M by default\n");
  return 2;
}

// A size in bytes, optionally in KiB, MiB or GiB ("64K", "8M"); false when it is none or out of range.
bool parse_size(const char* v, size_t min, size_t max, size_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (end == v || *v == '-' || errno != 0) return false;
  int shift = 0;
  if (*end != '\0') {
    const char* units = "KMG";
    const char* u = std::strchr(units, *end);
    if (u == nullptr || end[1] != '\0') return false;
    shift = 10 * static_cast<int>(u - units + 1);
  }
  if (n > (max >> shift)) return false;
  n <<= shift;
  if (n < min) return false;
  *out = static_cast<size_t>(n);
  return true;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--root") {
      o->root = v;
    } else if (a == "--san") {
      o->san = v;
    } else if (a == "--insmod") {
      o->modules.push_back(v);
    } else if (a == "--clock-factor") {
      char* end = nullptr;
      o->factor = std::strtod(v, &end);
      if (end == v || *end != '\0' || !kh::clock_factor_valid(o->factor)) {
        std::fprintf(stderr, "khost: --clock-factor must be 0 (frozen) or from %g to %g\n",
                     kh::kClockFactorMin, kh::kClockFactorMax);
        return false;
      }
      o->set_factor = true;
    } else if (a == "--node-mode") {
      const char* eq = std::strchr(v, '=');
      char* end = nullptr;
      const unsigned long mode = eq != nullptr ? std::strtoul(eq + 1, &end, 8) : 0;
      if (eq == nullptr || eq == v || end == eq + 1 || *end != '\0' || (mode & ~0666ul) != 0) {
        std::fprintf(stderr, "khost: --node-mode takes NAME=MODE, MODE octal of read and write bits (at most 0666)\n");
        return false;
      }
      o->node_modes.emplace_back(std::string(v, eq), static_cast<uint32_t>(mode));
    } else if (a == "--kmsg-size") {
      if (!parse_size(v, kh::kLogFileMin, kh::kLogFileMax, &o->kmsg_size)) {
        std::fprintf(stderr, "khost: --kmsg-size takes bytes from 4K to 1G (a number, or one with K, M or G)\n");
        return false;
      }
    } else if (a == "--stop-grace") {
      char* end = nullptr;
      const long g = std::strtol(v, &end, 10);
      if (end == v || *end != '\0' || g < 1 || g > 3600) return false;
      o->stop_grace_s = static_cast<int>(g);
    } else {
      return false;
    }
  }
  return !o->root.empty();
}

// The steps of a stop and when each ended, for the line that tells how long each took: printed
// when the stop ends, and by the watchdog when it gives up (the step it gave up in unfinished).
class StopSteps {
 public:
  static constexpr int kCount = 3;

  void begin() { t0_.store(now_ns()); }
  void done(int step) { end_[step].store(now_ns()); }

  // "T s (data files and control A s, SAN B s, modules and khost C s)": a step begun and not
  // ended counts up to now and is marked unfinished; the steps after it are left out.
  std::string text() const {
    static constexpr const char* kNames[kCount] = {"data files and control", "SAN", "modules and khost"};
    const int64_t now = now_ns();
    const int64_t t0 = t0_.load();
    int64_t last = t0;
    std::string steps;
    for (int i = 0; i < kCount; ++i) {
      const int64_t end = end_[i].load();
      if (!steps.empty()) steps += ", ";
      steps += std::string(kNames[i]) + " " + seconds((end != 0 ? end : now) - last) + " s";
      if (end == 0) {
        steps += " unfinished";
        last = now;
        break;
      }
      last = end;
    }
    return seconds(last - t0) + " s (" + steps + ")";
  }

 private:
  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  static std::string seconds(int64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(ns) / 1e9);
    return buf;
  }

  std::atomic<int64_t> t0_{0};
  std::atomic<int64_t> end_[kCount] = {};
};

// Absolute so that the modules keep their meaning whatever khost's working directory is.
std::string absolute(const std::string& p) {
  if (p.empty() || p[0] == '/' || p.find('/') == std::string::npos) return p;
  char* r = ::realpath(p.c_str(), nullptr);
  std::string out = r ? r : p;
  std::free(r);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, &opt)) return usage();
  for (auto& m : opt.modules) m = absolute(m);

  // Signals are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  kh::log_set_file_limit(opt.kmsg_size);
  for (const auto& [name, mode] : opt.node_modes) {
    if (kh::node_mode_set(name, mode) != 0) {
      std::fprintf(stderr, "khost: --node-mode: no node can be named %s\n", name.c_str());
      return usage();
    }
  }
  if (int rc = kh::host_start(opt.root); rc != 0) {
    std::fprintf(stderr, "khost: cannot start under %s: %s\n", opt.root.c_str(), std::strerror(-rc));
    return 1;
  }
  if (opt.set_factor) kh::clock_set_factor(opt.factor);
  // Disk data files under <root>/vdev; without FUSE the disks still exist in-process.
  if (int rc = kh::vdev_serve_start(); rc != 0)
    std::fprintf(stderr, "khost: disks not served as files: %s\n", std::strerror(-rc));
  if (!opt.san.empty()) {
    std::string err;
    int rc = opt.san == "default"             ? sansim::san_load_default(&err)
             : opt.san.rfind("gen:", 0) == 0 ? sansim::san_load_gen(opt.san.substr(4), &err)
                                              : sansim::san_load_file(absolute(opt.san), &err);
    if (rc != 0) {
      std::fprintf(stderr, "khost: san %s: %s\n", opt.san.c_str(), err.c_str());
      kh::host_stop();
      return 1;
    }
  }
  if (int rc = kh::ctl_start(); rc != 0) {
    std::fprintf(stderr, "khost: cannot serve the control socket: %s\n", std::strerror(-rc));
    kh::host_stop();
    return 1;
  }
  int status = 0;
  for (const auto& m : opt.modules) {
    std::string err;
    if (int rc = kh::module_load(m, &err); rc != 0) {
      std::fprintf(stderr, "khost: insmod %s: %s\n", m.c_str(), err.c_str());
      status = 1;
      kh::ctl_request_stop();
      break;
    }
  }

  std::thread signals([sigs] {
    int sig = 0;
    sigwait(&sigs, &sig);
    kh::ctl_request_stop();
  });
  signals.detach();

  if (status == 0) {
    std::printf("khost: ready, root %s, pid %d\n", opt.root.c_str(), static_cast<int>(::getpid()));
    std::fflush(stdout);
  }
  kh::ctl_wait_stop();
  // The modules' exit routines wait in steps of seconds of khost time (the driver polls its
  // paths and disks every 2 s while it lets them go): the clock runs fast from here on, also when
  // a test left it frozen, so that they end well within the grace period.
  if (kh::clock_factor() < kStopClockFactor) kh::clock_set_factor(kStopClockFactor);
  // A stop ends in bounded time: a request stuck for good (a module blocked opening a FIFO, a
  // device that never answers) is left behind once nothing has gone away for the grace period,
  // and no mount stays. A large system takes longer than the grace to let go of its thousands
  // of disks and paths; it is not stuck while they keep going.
  static StopSteps steps;
  steps.begin();
  // The folders of removed devices are deleted meanwhile; what a slow file system leaves after
  // a moment waits for the next start rather than holding the stop.
  kh::removals_set_finish_limit_ms(kRemovalWaitMs);
  std::thread([grace = opt.stop_grace_s, status] {
    uint64_t seen = kh::host_teardown_progress();
    auto still_since = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const uint64_t now = kh::host_teardown_progress();
      if (now != seen) {
        seen = now;
        still_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still_since >= std::chrono::seconds(grace)) {
        break;
      }
    }
    std::fprintf(stderr,
                 "khost: requests still running and nothing gone away for %d s after the stop; "
                 "leaving them stuck\n",
                 grace);
    kh::vdev_serve_detach();
    ::unlink(vxroot::path("/run/khost.sock").c_str());
    std::printf("khost: stop gave up after %s\n", steps.text().c_str());
    if (status == 0) std::printf("khost: stopped\n");
    std::fflush(stdout);
    std::_Exit(status);
  }).detach();
  // The data files go first: whatever happens to the rest, no mount is left behind.
  // Each step's time goes to the output: a slow stop shows where it spent it.
  kh::vdev_serve_detach();
  kh::ctl_stop();
  steps.done(0);
  sansim::san_clear();
  steps.done(1);
  kh::host_stop();
  steps.done(2);
  std::printf("khost: stop took %s\n", steps.text().c_str());
  if (status == 0) std::printf("khost: stopped\n");
  return status;
}

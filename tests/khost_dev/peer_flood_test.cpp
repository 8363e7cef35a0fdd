// Hostile peers cannot wear khost down: connections that send nothing cost no thread and end
// after a bound, refused opens cost no thread either, a user's connections are bounded (EMFILE past
// it, and each connection that ends gives its place back) while root is still served, the lines
// refused peers and bad requests cause are rate-limited, and an accept short of descriptors neither
// spins nor floods the log. Each attacker is a forked child dropped to another user.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "ctl_client.h"
#include "khdev.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/devproto.h"
#include "khost_fixture.h"
#include "thread_starts.h"

namespace {

using Clock = std::chrono::steady_clock;

long flood_ioctl(kh::DevFile*, unsigned int, unsigned long) { return 0; }
const kh::FileOps kFloodOps = {nullptr, nullptr, flood_ioctl};
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;
constexpr int kAttempts = 100;  // refusals a child repeats
constexpr int kBurst = 10;      // lines a rate-limited site prints in one window

// Takes on a user: its uid, primary group and supplementary groups.
bool become(uid_t uid, gid_t gid, std::vector<gid_t> groups) {
  return setgroups(groups.size(), groups.data()) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

// Entries of a /proc directory (tasks, descriptors), not counting the one that reads it.
size_t entries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return 0;
  size_t n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (std::strcmp(dir, "/proc/self/fd") == 0 ? 1 : 0);
}

template <class Cond>
bool wait_for(Cond cond) {
  const auto end = Clock::now() + std::chrono::seconds(90);
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One byte from a child to its parent or back; wait() is bounded, as a child may die.
struct Gate {
  int fds[2] = {-1, -1};
  Gate() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Gate() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void signal() { (void)!write(fds[1], "x", 1); }
  bool wait() {
    pollfd p{fds[0], POLLIN, 0};
    char c;
    return poll(&p, 1, 90000) == 1 && read(fds[0], &c, 1) == 1;
  }
};

pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int exit_code(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

int bare_connect(const std::string& sock) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// The open of the test node and an ioctl on it: 0, or the errno that ended them.
int open_node() {
  const int fd = KHDEV_Open("/dev/khflood", O_RDWR);
  if (fd < 0) return errno;
  const int rc = KHDEV_Ioctl(fd, 1, nullptr) == 0 ? 0 : errno;
  KHDEV_Close(fd);
  return rc;
}

// Lowers khost's soft descriptor limit for a while; the limit it found comes back at the end.
class NofileLimit {
 public:
  explicit NofileLimit(rlim_t soft) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit rl = saved_;
    rl.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  ~NofileLimit() { restore(); }
  void restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The clock stands still, so that a rate-limited site keeps one window until a step ends it.
struct FrozenClock {
  FrozenClock() { kh::clock_set_factor(0); }
  ~FrozenClock() { kh::clock_set_factor(1); }
};

class KhostFlood : public KhostRootTest {
 protected:
  void SetUp() override {
    KhostRootTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
    // The node lets in its group (root's) alone: its socket is then mode 0660 root:root, which
    // a user of group 0, even a supplementary one, may connect to.
    ASSERT_EQ(kh::node_mode_set("khflood", 0660), 0);
    ASSERT_EQ(kh::misc_register(&misc_), 0);
    registered_ = true;
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    sock_ = under_root("/run/khost-nodes.sock");
  }
  void TearDown() override {
    if (registered_) kh::misc_deregister(&misc_);
    KhostRootTest::TearDown();
  }

  // Lines of the kernel log since seq holding text.
  static size_t lines_since(uint64_t seq, const std::string& text) {
    size_t n = 0;
    for (const kh::LogRecord& r : kh::dmesg(seq)) n += r.text.find(text) != std::string::npos;
    return n;
  }
  static uint64_t last_seq() {
    const auto log = kh::dmesg();
    return log.empty() ? 0 : log.back().seq;
  }
  // Ends every rate-limited window, as the kernel's interval running out.
  static void next_window() { kh::clock_step_ns(6000000000ull); }

  kh::MiscDevice misc_{kh::MISC_DYNAMIC_MINOR, "khflood", &kFloodOps};
  bool registered_ = false;
  std::string sock_;
};

// A user of the supplementary group 0 holds connections that never send their open request: khost
// holds their descriptors but no thread for them, serves root meanwhile, and ends each of them
// once the bound passed, none sooner.
TEST_F(KhostFlood, BareConnectionsCostNoThreadAndEndAfterTheBound) {
  constexpr int kBare = 200;
  const size_t threads0 = entries("/proc/self/task");
  const size_t fds0 = entries("/proc/self/fd");
  const pid_t pid = fork_child([&] {
    if (!become(kNobody, kNobody, {0})) return 64;
    std::vector<pollfd> conns;
    std::vector<Clock::time_point> since;
    for (int i = 0; i < kBare; ++i) {
      const int fd = bare_connect(sock_);
      if (fd < 0) return 3;
      conns.push_back(pollfd{fd, POLLIN, 0});
      since.push_back(Clock::now());
    }
    for (size_t open = conns.size(); open > 0;) {
      if (poll(conns.data(), conns.size(), 90000) <= 0) return 1;
      for (size_t i = 0; i < conns.size(); ++i) {
        if (conns[i].fd < 0 || conns[i].revents == 0) continue;
        char c;
        if (recv(conns[i].fd, &c, 1, 0) > 0) return 4;  // khost answered what was never asked
        if (Clock::now() - since[i] < std::chrono::milliseconds(4900)) return 2;
        close(conns[i].fd);
        conns[i].fd = -1;
        --open;
      }
    }
    return 0;
  });
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return entries("/proc/self/fd") >= fds0 + kBare; }));
  EXPECT_LT(entries("/proc/self/task"), threads0 + 16);
  EXPECT_EQ(open_node(), 0);
  // 1: some never ended, 2: one ended before the bound.
  EXPECT_EQ(exit_code(pid), 0);
  EXPECT_TRUE(wait_for([&] { return entries("/proc/self/fd") <= fds0; }));
}

// The last node of the socket going away ends the connections still waiting for their request
// at once, not when the bound passes.
TEST_F(KhostFlood, ANodeThatGoesEndsTheConnectionsWaitingForTheirRequest) {
  constexpr int kBare = 8;
  Gate held;
  const size_t fds0 = entries("/proc/self/fd");
  const pid_t pid = fork_child([&] {
    if (!become(kNobody, kNobody, {0})) return 64;
    std::vector<pollfd> conns;
    for (int i = 0; i < kBare; ++i) conns.push_back(pollfd{bare_connect(sock_), POLLIN, 0});
    held.signal();
    const auto since = Clock::now();
    for (pollfd& c : conns) {
      char b;
      if (c.fd < 0 || poll(&c, 1, 90000) != 1 || recv(c.fd, &b, 1, 0) != 0) return 1;
    }
    return Clock::now() - since < std::chrono::milliseconds(4900) ? 0 : 2;
  });
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(held.wait());
  EXPECT_TRUE(wait_for([&] { return entries("/proc/self/fd") >= fds0 + kBare; }));
  kh::misc_deregister(&misc_);
  registered_ = false;
  // 1: a connection was not ended, 2: it was only when the bound passed.
  EXPECT_EQ(exit_code(pid), 0);
  EXPECT_TRUE(wait_for([&] { return entries("/proc/self/fd") <= fds0; }));
}

// Connections that end while khost waits for their open request give their place back: a user
// that held and closed more of them (in rounds, each held until khost has them all) than it may
// hold at once still opens the node afterwards.
TEST_F(KhostFlood, ConnectionsEndedBeforeTheirRequestGiveTheirPlaceBack) {
  constexpr int kRounds = 3, kPerRound = 100;  // 300 in all, past the 256 one user may hold
  Gate go[kRounds + 1], held[kRounds], release[kRounds];
  const uint64_t seq = last_seq();
  const size_t fds0 = entries("/proc/self/fd");
  const pid_t pid = fork_child([&] {
    if (!become(kNobody, 0, {})) return 64;
    for (int r = 0; r < kRounds; ++r) {
      if (!go[r].wait()) return 65;
      std::vector<int> conns;
      for (int i = 0; i < kPerRound; ++i) {
        conns.push_back(bare_connect(sock_));
        if (conns.back() < 0) return 3;
      }
      held[r].signal();
      if (!release[r].wait()) return 66;
      for (int fd : conns) close(fd);
    }
    return go[kRounds].wait() ? open_node() : 67;
  });
  ASSERT_GT(pid, 0);
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    go[r].signal();
    EXPECT_TRUE(held[r].wait());
    // khost holds them all, waiting for their requests; or it refuses some (a place was not given
    // back); or, on a machine too slow to see them all in time, it ends them itself at 5 s.
    const auto held_at = Clock::now();
    EXPECT_TRUE(wait_for([&] {
      return entries("/proc/self/fd") >= fds0 + kPerRound || lines_since(seq, "too many connections") > 0 ||
             Clock::now() - held_at > std::chrono::milliseconds(4500);
    }));
    release[r].signal();
    EXPECT_TRUE(wait_for([&] { return entries("/proc/self/fd") <= fds0; }));
  }
  go[kRounds].signal();
  // EMFILE: the closed connections still count against the user.
  EXPECT_EQ(exit_code(pid), 0);
  EXPECT_EQ(lines_since(seq, "too many connections"), 0u);
}

// An open that the node's mode refuses is answered on the poller and costs khost no thread, not
// even for the moment of the answer; root's open then is served on a thread as ever.
TEST_F(KhostFlood, RefusedOpensStartNoThread) {
  constexpr int kOpens = 200;
  const size_t started0 = khtest::threads_started();
  const pid_t pid = fork_child([&] {
    if (!become(kNobody, kNobody, {0})) return 64;
    for (int i = 0; i < kOpens; ++i)
      if (open_node() != EACCES) return 1;
    return 0;
  });
  ASSERT_GT(pid, 0);
  EXPECT_EQ(exit_code(pid), 0);
  // A few to spare for khost's own work meanwhile; a thread per refusal would be 200.
  EXPECT_LT(khtest::threads_started() - started0, 10u);
  const size_t started1 = khtest::threads_started();
  EXPECT_EQ(open_node(), 0);
  EXPECT_GE(khtest::threads_started() - started1, 1u);
}

// A user who holds as many connections as it may, or users who hold together all that the
// descriptor limit leaves beside root's reserve, get EMFILE for the next open; root is served, and
// the user is again once the connections are gone.
TEST_F(KhostFlood, ConnectionsPastTheBoundGetEmfileWhileRootIsServed) {
  struct Case {
    const char* what;
    rlim_t soft_limit;  // 0: as khost set it
    int held;           // opens the holder keeps
    uid_t opener;
  } cases[] = {
      {"one user's 257th connection", 0, 256, kNobody},
      // A quarter of the limit, at least 256 descriptors, stays root's: 3 are left to others.
      {"users together past the limit less root's reserve", 259, 3, kOtherUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gate held, release;
    const size_t fds0 = entries("/proc/self/fd");
    ASSERT_LT(fds0 + 32, 259u);
    std::optional<NofileLimit> limit;
    if (c.soft_limit != 0) limit.emplace(c.soft_limit);
    const pid_t holder = fork_child([&] {
      if (!become(kNobody, 0, {})) return 64;
      std::vector<int> fds;
      for (int i = 0; i < c.held; ++i) {
        fds.push_back(KHDEV_Open("/dev/khflood", O_RDWR));
        if (fds.back() < 0) return errno;
      }
      held.signal();
      return release.wait() ? 0 : 65;
    });
    ASSERT_GT(holder, 0);
    const auto open_as_opener = [&] {
      return exit_code(fork_child([&] { return become(c.opener, 0, {}) ? open_node() : 64; }));
    };
    EXPECT_TRUE(held.wait());
    EXPECT_EQ(open_as_opener(), EMFILE);
    EXPECT_EQ(open_node(), 0);  // root
    release.signal();
    EXPECT_EQ(exit_code(holder), 0);
    EXPECT_TRUE(wait_for([&] { return entries("/proc/self/fd") <= fds0; }));
    EXPECT_EQ(open_as_opener(), 0);
    EXPECT_TRUE(dmesg_has("uid " + std::to_string(c.opener) + ": too many connections"));
  }
}

// A refusal repeated at will prints at most a burst of lines in a window of the rate limit; the
// next window tells how many were left out. Root is served all along.
TEST_F(KhostFlood, RefusedPeersWriteABoundedNumberOfLines) {
  ASSERT_EQ(kh::ctl_start(), 0);
  const std::string ctl_sock = under_root("/run/khost.sock");
  ASSERT_EQ(chmod(ctl_sock.c_str(), 0666), 0);
  struct Case {
    const char* what;
    gid_t gid;               // the child's group (0 opens the node; it is nobody's supplementary one)
    const char* line;        // the line each refusal would print
    const char* suppressed;  // the line of the next window
    std::function<bool()> refused;
  } cases[] = {
      {"the node's mode refuses", kNobody, "device nodes: refused pid",
       "khost: device nodes: 90 messages suppressed", [] { return open_node() == EACCES; }},
      {"the control socket refuses", kNobody, "control: refused pid", "khost: control: 90 messages suppressed",
       [&] {
         CtlClient cc(ctl_sock);
         const nlohmann::json r = cc.ask({{"cmd", "lsmod"}});
         return r.is_object() && r.value("error", "") == "permission denied";
       }},
      {"a bad open request", kNobody, "bad open request from pid", "khost: device nodes: 90 messages suppressed",
       [&] {
         const int fd = bare_connect(sock_);
         char junk[280];
         std::memset(junk, 0xab, sizeof(junk));
         char c;
         const bool closed = fd >= 0 && send(fd, junk, sizeof(junk), MSG_NOSIGNAL) == sizeof(junk) &&
                             recv(fd, &c, 1, 0) == 0;
         if (fd >= 0) close(fd);
         return closed;
       }},
      // The node is open: a record without the protocol's mark ends the open file.
      {"a bad request on an open node", 0, "khflood: bad request from pid",
       "khost: device nodes: 90 messages suppressed",
       [] {
         const int fd = KHDEV_Open("/dev/khflood", O_RDWR);
         if (fd < 0) return false;
         char junk[sizeof(kh::DevRequest)];
         std::memset(junk, 0xab, sizeof(junk));
         char c;
         const bool closed = send(fd, junk, sizeof(junk), MSG_NOSIGNAL) == sizeof(junk) && recv(fd, &c, 1, 0) == 0;
         KHDEV_Close(fd);
         return closed;
       }},
  };
  FrozenClock frozen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next_window();
    const uint64_t seq = last_seq();
    Gate repeated, again;
    const pid_t pid = fork_child([&] {
      if (!become(kNobody, c.gid, {0})) return 64;
      for (int i = 0; i < kAttempts; ++i)
        if (!c.refused()) return 1;
      repeated.signal();
      return again.wait() && c.refused() ? 0 : 2;
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(repeated.wait());
    const size_t lines = lines_since(seq, c.line);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<size_t>(kBurst));
    next_window();
    again.signal();
    EXPECT_EQ(exit_code(pid), 0);
    EXPECT_EQ(lines_since(seq, c.suppressed), 1u);
    EXPECT_EQ(open_node(), 0);
    CtlClient root(ctl_sock);
    EXPECT_TRUE(root.ask({{"cmd", "lsmod"}}).value("ok", false));
  }
}

// With khost's descriptors used up, an accept that fails is retried a few times a second, not
// spun on, and its line is rate-limited; root is served once descriptors are free again.
TEST_F(KhostFlood, AcceptShortOfDescriptorsDoesNotSpin) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime checks a pointer's memory through a pipe of its own: with no
  // descriptor left, every check of a dynamic type fails, whatever the code does.
  GTEST_SKIP() << "needs descriptors the sanitizers' runtime takes";
#endif
  FrozenClock frozen;
  next_window();
  const uint64_t seq = last_seq();
  const std::string failed = "device nodes: accept failed: Too many open files";
  Gate go, release;
  // The child keeps the limit it was born with; khost gets no descriptor beyond those it holds.
  const pid_t pid = fork_child([&] {
    if (!go.wait()) return 65;
    std::vector<int> conns;
    for (int i = 0; i < 32; ++i) conns.push_back(bare_connect(sock_));
    return release.wait() ? 0 : 66;
  });
  ASSERT_GT(pid, 0);
  const auto t0 = Clock::now();
  NofileLimit limit(entries("/proc/self/fd"));
  go.signal();
  EXPECT_TRUE(wait_for([&] { return lines_since(seq, failed) >= 2; }));
  // A new window tells how many failures the first one left out.
  const size_t first_window = lines_since(seq, failed);
  next_window();
  EXPECT_TRUE(wait_for([&] { return lines_since(seq, failed) > first_window; }));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  size_t failures = lines_since(seq, failed);
  for (const kh::LogRecord& r : kh::dmesg(seq)) {
    unsigned long n = 0;
    if (std::sscanf(r.text.c_str(), "khost: device nodes: %lu messages suppressed", &n) == 1) failures += n;
  }
  EXPECT_LE(first_window, static_cast<size_t>(kBurst));
  EXPECT_LE(failures, 3 + 10 * seconds) << "accept retried " << failures << " times in " << seconds << " s";
  limit.restore();
  EXPECT_EQ(open_node(), 0);
  release.signal();
  EXPECT_EQ(exit_code(pid), 0);
}

}  // namespace

// A test program that serves FUSE and crashes while one of its own threads waits on a request of
// its server ends at once (the guard every test program carries), rather than staying in an end
// or a core dump that waits on itself.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr fuse_ino_t kFileIno = 2;
std::atomic<bool> g_read_waits{false};

void Attr(fuse_ino_t ino, struct stat* st) {
  *st = {};
  st->st_ino = ino;
  st->st_mode = ino == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  st->st_nlink = ino == FUSE_ROOT_ID ? 2 : 1;
  st->st_size = ino == FUSE_ROOT_ID ? 0 : 4096;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (parent != FUSE_ROOT_ID || std::strcmp(name, "file") != 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param e{};
  e.ino = kFileIno;
  Attr(kFileIno, &e.attr);
  fuse_reply_entry(req, &e);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st;
  Attr(ino, &st);
  fuse_reply_attr(req, &st, 0.0);
}

void Open(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  fi->direct_io = 1;
  fuse_reply_open(req, fi);
}

// Taken and never answered, as a read that the driver holds.
void Read(fuse_req_t, fuse_ino_t, size_t, off_t, fuse_file_info*) { g_read_waits = true; }

// The child: its own mount namespace and mount, a thread waiting on a read of its own file, then
// abort(). Reports the connection's number ("conn N") to the parent first; exits 1 when it could
// not set up.
void CrashWithARequestWaiting(const std::string& mountpoint, int report) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(1);
  static const fuse_lowlevel_ops ops = [] {
    fuse_lowlevel_ops o{};
    o.lookup = Lookup;
    o.getattr = GetAttr;
    o.open = Open;
    o.read = Read;
    return o;
  }();
  char arg0[] = "crash_guard_fuse";
  char* argv[] = {arg0, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof(ops), nullptr);
  if (se == nullptr || fuse_session_mount(se, mountpoint.c_str()) != 0) _exit(1);
  std::thread([se] { fuse_session_loop(se); }).detach();
  struct stat st {};
  if (stat(mountpoint.c_str(), &st) != 0) _exit(1);
  // The kernel's own encoding of the device number names the connection under fusectl.
  const std::string line = "conn " + std::to_string((major(st.st_dev) << 20) | minor(st.st_dev)) + "\n";
  if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
  std::thread([mountpoint] {
    const int fd = open((mountpoint + "/file").c_str(), O_RDONLY);
    char buf[4096];
    if (fd >= 0) (void)!pread(fd, buf, sizeof(buf), 0);
  }).detach();
  for (int i = 0; i < 60000 && !g_read_waits; ++i) std::this_thread::sleep_for(1ms);
  if (!g_read_waits) _exit(1);
  std::this_thread::sleep_for(50ms);  // the reader is well inside its wait
  (void)!write(report, "crash\n", 6);
  std::abort();
}

// Ends connection `conn` through the FUSE control file system (mounted in a namespace of a
// helper's own, so the host's mounts stay as they were): what frees a program stuck on itself.
void AbortConnection(const std::string& conn) {
  const pid_t helper = fork();
  if (helper == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(1);
    (void)mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
    const int fd = open(("/sys/fs/fuse/connections/" + conn + "/abort").c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, "1", 1) == 1 ? 0 : 1);
  }
  if (helper > 0) waitpid(helper, nullptr, 0);
}

// Reads one line from fd within `limit`; empty when none came.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
    char c = 0;
    if (read(fd, &c, 1) != 1) return "";
    line += c;
  }
  line.pop_back();
  return line;
}

TEST(FuseCrashGuard, AProgramThatCrashesWithARequestOfItsOwnWaitingEnds) {
  if (access("/dev/fuse", R_OK | W_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and /dev/fuse";
  char tmpl[] = "/tmp/vxcrashfuse-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string mountpoint = tmpl;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    CrashWithARequestWaiting(mountpoint, report[1]);
    _exit(1);
  }
  close(report[1]);
  const std::string conn = ReadLine(report[0], 60s);
  const std::string crash = ReadLine(report[0], 60s);
  close(report[0]);

  int st = 0;
  pid_t ended = 0;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while ((ended = waitpid(child, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  if (ended == 0) {
    // Stuck on itself: freed, so that the failure leaves nothing behind.
    if (conn.rfind("conn ", 0) == 0) AbortConnection(conn.substr(5));
    kill(child, SIGKILL);
    waitpid(child, &st, 0);
  }
  rmdir(mountpoint.c_str());
  ASSERT_EQ(conn.rfind("conn ", 0), 0u) << "the child did not mount its file system";
  ASSERT_EQ(crash, "crash") << "the child's read did not reach its server";
  ASSERT_EQ(ended, child) << "the crashed program did not end within 20 s";
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << "status " << st;
  EXPECT_FALSE(WCOREDUMP(st)) << "a program serving FUSE dumped a core";
}

}  // namespace

// Every test program ends the FUSE connections it serves before it dies of a signal, and dumps no
// core then. A thread of a program that waits on a request of its own FUSE server (a read of a
// vdev file that khost's driver holds) waits without a bound once the kernel has read the
// request: neither the process's end nor a core dump gets past it while the program still holds
// /dev/fuse, so a crash would hang the run (and whoever touches the mount) instead of failing.
// Closing every /dev/fuse descriptor lets the kernel end the connection once the server's
// threads have gone: each waiting request ends with an error and the process ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

// Signals whose default action ends the process.
constexpr int kFatal[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGQUIT,
                          SIGXCPU, SIGXFSZ, SIGTERM, SIGINT, SIGHUP};
constexpr int kCount = sizeof(kFatal) / sizeof(kFatal[0]);

// The actions in place before the guard's, called after it (a sanitizer's report, say).
struct sigaction g_before[kCount];

// The one kernel record getdents64 returns per entry.
struct Dirent64 {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Closes every descriptor of this process that is /dev/fuse; true when there was one. Only calls
// that are safe in a signal handler, and none that reaches a file's own file system: the link
// text of /proc/self/fd/N names the file without asking it (a stat of a file on this program's
// own mount would wait on the server that is dying).
bool close_fuse_descriptors() {
  const int dir = static_cast<int>(syscall(SYS_open, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return false;
  bool any = false;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, buf, sizeof(buf));
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + at);
      at += d->reclen;
      int fd = 0;
      const char* c = d->name;
      if (*c < '0' || *c > '9') continue;
      for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      if (fd == dir) continue;
      char path[64] = "/proc/self/fd/";
      std::size_t len = std::strlen(path);
      std::memcpy(path + len, d->name, static_cast<std::size_t>(c - d->name) + 1);
      char target[32];
      const ssize_t t = syscall(SYS_readlink, path, target, sizeof(target) - 1);
      if (t <= 0) continue;
      target[t] = '\0';
      if (std::strcmp(target, "/dev/fuse") != 0) continue;
      syscall(SYS_close, fd);
      any = true;
    }
  }
  syscall(SYS_close, dir);
  return any;
}

void on_fatal(int sig, siginfo_t* info, void* ctx) {
  if (close_fuse_descriptors()) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  for (int i = 0; i < kCount; ++i) {
    if (kFatal[i] != sig) continue;
    const struct sigaction& before = g_before[i];
    if (before.sa_flags & SA_SIGINFO) {
      before.sa_sigaction(sig, info, ctx);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(sig);
      return;
    }
  }
  // The signal's own action: taken as the handler returns (the signal is blocked until then).
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installed as the program starts, before any test can serve FUSE. A signal the program was
// started with ignoring stays ignored.
[[maybe_unused]] const bool g_installed = [] {
  for (int i = 0; i < kCount; ++i) {
    if (sigaction(kFatal[i], nullptr, &g_before[i]) != 0) continue;
    if (!(g_before[i].sa_flags & SA_SIGINFO) && g_before[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa = {};
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(kFatal[i], &sa, nullptr);
  }
  return true;
}();

}  // namespace

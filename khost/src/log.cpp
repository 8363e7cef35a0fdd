// Kernel log: a ring buffer of records, appended to <root>/var/log/kmsg (bounded: the older half
// is kept as kmsg.1), optionally echoed.
#include "khost/log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "khost/clock.h"
#include "vx_root.h"

namespace kh {
namespace {

constexpr size_t kRingRecords = 8192;

struct LogState {
  std::mutex m;
  std::deque<LogRecord> ring;
  uint64_t next_seq = 1;
  int fd = -1;
  std::string fd_path;
  size_t file_size = 0;                 // bytes in the open file, as this process wrote them
  size_t file_limit = kLogFileDefault;  // the most one file holds
  std::string told;                     // a path refused on stderr already, told once
  int console_level = -1;               // records with a level <= this go to stderr too
};

LogState& state() {
  static LogState* s = new LogState();  // used until the very end of the process
  return *s;
}

// Says once on stderr why the kernel log is not written to a file (the ring buffer keeps it).
void tell_once(LogState& s, const std::string& path, const char* why) {
  if (s.told == path) return;
  s.told = path;
  fprintf(stderr, "khost: kernel log %s: %s; not written\n", path.c_str(), why);
}

// Opens the kernel log file to append to: made mode 0600 whatever the umask. A link in its place is
// never followed and anything but a regular file is left alone (a FIFO does not hold the open);
// -1 then, or when the file cannot be opened. *size gets the bytes it holds.
int open_log_file(LogState& s, const std::string& path, size_t* size) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool made = true;
  int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = open(path.c_str(), kFlags);
  }
  struct stat st {};
  if (fd < 0) {
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      tell_once(s, path, S_ISLNK(st.st_mode) ? "a link, not a regular file" : "not a regular file");
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    tell_once(s, path, "not a regular file");
    return -1;
  }
  if (made) fchmod(fd, 0600);
  *size = static_cast<size_t>(st.st_size);
  return fd;
}

// The file is full: it becomes kmsg.1 (the one before goes) and a new file begins. When it cannot
// be renamed, it begins afresh in place, so that the bound holds all the same.
void rotate(LogState& s) {
  close(s.fd);
  s.fd = -1;
  const std::string older = s.fd_path + ".1";
  if (rename(s.fd_path.c_str(), older.c_str()) != 0) {
    if (s.told != older) {
      s.told = older;
      fprintf(stderr, "khost: kernel log %s: cannot be kept as %s: %s; begun afresh\n",
              s.fd_path.c_str(), older.c_str(), strerror(errno));
    }
    s.fd = open_log_file(s, s.fd_path, &s.file_size);
    if (s.fd >= 0 && ftruncate(s.fd, 0) == 0) s.file_size = 0;
    return;
  }
  s.fd = open_log_file(s, s.fd_path, &s.file_size);
}

void append_to_file(LogState& s, const std::string& line) {
  std::string path = vxroot::path("/var/log/kmsg");
  if (s.fd < 0 || s.fd_path != path) {
    if (s.fd >= 0) close(s.fd);
    s.fd_path = path;
    s.fd = open_log_file(s, path, &s.file_size);
  }
  if (s.fd < 0) return;
  // A line longer than a whole file is cut to fit (the ring buffer keeps it whole).
  std::string cut;
  const std::string* text = &line;
  if (line.size() > s.file_limit) {
    cut.assign(line, 0, s.file_limit - 1);
    cut += '\n';
    text = &cut;
  }
  if (s.file_size > 0 && s.file_size + text->size() > s.file_limit) rotate(s);
  if (s.fd < 0) return;
  const ssize_t n = write(s.fd, text->data(), text->size());
  if (n > 0) s.file_size += static_cast<size_t>(n);
}

}  // namespace

bool ratelimit_take(RateLimit* rs, int* suppressed) {
  *suppressed = 0;
  if (rs->busy.exchange(true, std::memory_order_acquire)) return false;
  const uint64_t now = jiffies();
  if (!rs->started || now >= rs->begin + ms_to_ticks(rs->interval_ms)) {
    *suppressed = rs->missed;
    rs->started = true;
    rs->begin = now;
    rs->printed = 0;
    rs->missed = 0;
  }
  bool ok = rs->printed < rs->burst;
  if (ok) {
    ++rs->printed;
  } else {
    ++rs->missed;
  }
  rs->busy.store(false, std::memory_order_release);
  return ok;
}

bool ratelimit(RateLimit* rs, const char* what) {
  int suppressed = 0;
  const bool ok = ratelimit_take(rs, &suppressed);
  if (suppressed > 0) printk(KERN_WARNING, "%s: %d messages suppressed", what, suppressed);
  return ok;
}

std::string format_log_record(const LogRecord& r) {
  char head[64];
  snprintf(head, sizeof(head), "<%d>[%5llu.%06llu] ", r.level,
           static_cast<unsigned long long>(r.uptime_us / 1000000),
           static_cast<unsigned long long>(r.uptime_us % 1000000));
  return std::string(head) + r.text;
}

namespace {

// The format with every plain pointer conversion made the kernel's: "%p" prints the address as
// 16 hexadecimal digits with no "0x" (the C library adds one, and code written for the kernel
// adds its own: "0x%p"). Empty when the format has no "%p".
std::string kernel_format(const char* fmt) {
  std::string out;
  const char* copied = fmt;  // the part of fmt not yet in out
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') continue;
    const char* conv = p++;
    if (*p == '%') continue;
    p += std::strspn(p, "-+ #0123456789.*hlLjztq");
    if (*p == '\0') break;
    if (*p != 'p') continue;
    out.append(copied, static_cast<size_t>(conv - copied));
    out += "%016lx";
    copied = p + 1;
  }
  if (copied == fmt) return std::string();
  out += copied;
  return out;
}

}  // namespace

int vsnprintf_kernel(char* buf, size_t size, const char* fmt, va_list ap) {
  static_assert(sizeof(void*) == sizeof(unsigned long), "a pointer is printed as an unsigned long");
  const std::string kfmt = kernel_format(fmt);
  return vsnprintf(buf, size, kfmt.empty() ? fmt : kfmt.c_str(), ap);
}

void vprintk(int level, const char* fmt, va_list ap) {
  char buf[1024];
  const std::string kfmt = kernel_format(fmt);
  if (!kfmt.empty()) fmt = kfmt.c_str();
  va_list cp;
  va_copy(cp, ap);
  int n = vsnprintf(buf, sizeof(buf), fmt, cp);
  va_end(cp);
  std::string text;
  if (n >= static_cast<int>(sizeof(buf))) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
  } else if (n > 0) {
    text.assign(buf, static_cast<size_t>(n));
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (level < KERN_EMERG || level > KERN_DEBUG) level = KERN_DEBUG;

  LogState& s = state();
  std::lock_guard<std::mutex> g(s.m);
  LogRecord r{level, s.next_seq++, uptime_ns() / 1000, std::move(text)};
  std::string line = format_log_record(r) + "\n";
  append_to_file(s, line);
  if (level <= s.console_level) fputs(line.c_str(), stderr);
  s.ring.push_back(std::move(r));
  if (s.ring.size() > kRingRecords) s.ring.pop_front();
}

void printk(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintk(level, fmt, ap);
  va_end(ap);
}

std::vector<LogRecord> dmesg(uint64_t after_seq) {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.m);
  std::vector<LogRecord> out;
  for (const LogRecord& r : s.ring)
    if (r.seq > after_seq) out.push_back(r);
  return out;
}

void log_set_console_level(int level) {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.console_level = level;
}

int log_set_file_limit(size_t bytes) {
  if (bytes < kLogFileMin || bytes > kLogFileMax) return -EINVAL;
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.file_limit = bytes;
  return 0;
}

void log_reopen() {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.m);
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.fd_path.clear();
  s.told.clear();
}

void panic(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  fprintf(stderr, "Kernel panic: %s\n", buf);
  printk(KERN_EMERG, "Kernel panic: %s", buf);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  abort();
}

}  // namespace kh

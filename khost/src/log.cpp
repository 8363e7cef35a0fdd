// Kernel log: a ring buffer of records, appended to <root>/var/log/kmsg, optionally echoed.
#include "khost/log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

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
  int console_level = -1;  // records with a level <= this go to stderr too
};

LogState& state() {
  static LogState* s = new LogState();  // used until the very end of the process
  return *s;
}

void append_to_file(LogState& s, const std::string& line) {
  std::string path = vxroot::path("/var/log/kmsg");
  if (s.fd < 0 || s.fd_path != path) {
    if (s.fd >= 0) close(s.fd);
    s.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    s.fd_path = path;
  }
  if (s.fd >= 0) {
    ssize_t n = write(s.fd, line.data(), line.size());
    (void)n;
  }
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

void log_reopen() {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.m);
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.fd_path.clear();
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

// Kernel log: printk with a level, kept in a ring buffer and appended to <root>/var/log/kmsg.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kh {

enum LogLevel : int {
  KERN_EMERG = 0,
  KERN_ALERT = 1,
  KERN_CRIT = 2,
  KERN_ERR = 3,
  KERN_WARNING = 4,
  KERN_NOTICE = 5,
  KERN_INFO = 6,
  KERN_DEBUG = 7,
};

struct LogRecord {
  int level;
  uint64_t seq;
  uint64_t uptime_us;
  std::string text;  // without the trailing newline
};

// One message; a trailing newline is optional. Never sleeps, may be called in atomic sections.
void printk(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vprintk(int level, const char* fmt, va_list ap);

// A message that callers can repeat at will (a refused request): at most `burst` messages in each
// window of `interval_ms` of khost time, as the kernel's printk_ratelimited. When a window dropped
// some, the first message of a later one is preceded by "<what>: N messages suppressed". One per
// message site, in static storage: `static kh::RateLimit rl{5000, 10};`.
struct RateLimit {
  uint64_t interval_ms;
  int burst;
  std::atomic<bool> busy{false};
  bool started = false;
  uint64_t begin = 0;  // jiffies at which the window began
  int printed = 0;
  int missed = 0;
};
// Whether the message may be printed now. Never sleeps: a caller that finds the state taken by
// another drops its message.
bool ratelimit(RateLimit* rs, const char* what);
// The same decision for a caller that reports the dropped messages in a log of its own:
// *suppressed gets how many the window that has just closed left out (0 when none).
bool ratelimit_take(RateLimit* rs, int* suppressed);

// vsnprintf as the kernel formats: "%p" prints an address as 16 hexadecimal digits without
// "0x" (printk formats the same way). For log texts that kernel code builds itself.
int vsnprintf_kernel(char* buf, size_t size, const char* fmt, va_list ap);

// The records still in the ring buffer, oldest first, optionally only those after seq.
std::vector<LogRecord> dmesg(uint64_t after_seq = 0);

// Formats one record as the kmsg file and `khostctl dmesg` show it: "<level>[sec.usec] text".
std::string format_log_record(const LogRecord& r);

// Records with a level <= `level` are also written to stderr (-1: none, the default).
void log_set_console_level(int level);
// The kernel log file is bounded as a ring buffer is: a line that would take <root>/var/log/kmsg
// past the bound first makes it kmsg.1 (the kmsg.1 before goes) and begins a new kmsg, so the two
// hold the newest lines in at most twice the bound.
constexpr size_t kLogFileDefault = size_t{8} << 20;
constexpr size_t kLogFileMin = size_t{4} << 10;
constexpr size_t kLogFileMax = size_t{1} << 30;
// Sets the bound of one file, from kLogFileMin to kLogFileMax bytes: 0, or -EINVAL.
int log_set_file_limit(size_t bytes);
// Reopens <root>/var/log/kmsg on the next message (after the root changed).
void log_reopen();

// Stops the process as a kernel panic does: the message, a backtrace, abort().
[[noreturn]] void panic(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kh

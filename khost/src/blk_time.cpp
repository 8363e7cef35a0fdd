// The time the block layer stamps on requests. Inside a submission that does not sleep, one clock
// reading serves every request allocated or started there (as a plug keeps the time of one
// submission until its task sleeps): a request, the clone a stacking driver sends below and
// their timeouts cost one reading.
#include "blk_internal.h"
#include "khost/clock.h"

namespace kh {
namespace {

struct DispatchTime {
  int depth = 0;
  bool known = false;
  uint64_t ns = 0;
};

// Initial-exec: read on every request, reached without a call (khost is linked, never loaded
// late).
__attribute__((tls_model("initial-exec"))) thread_local DispatchTime t_time;

}  // namespace

DispatchTimeScope::DispatchTimeScope() { ++t_time.depth; }

DispatchTimeScope::~DispatchTimeScope() {
  if (--t_time.depth == 0) t_time.known = false;
}

void blk_time_forget() { t_time.known = false; }

uint64_t blk_time_ns() {
  DispatchTime& t = t_time;
  if (t.depth == 0) return uptime_ns();
  if (!t.known) {
    t.ns = uptime_ns();
    t.known = true;
  }
  return t.ns;
}

}  // namespace kh

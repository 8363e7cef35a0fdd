// Own-processor adds beyond the inline first try (khost/percpu.h): the choice of the way once
// per process, retried sequences, the locked way, and the process-wide barrier that pairs with them.
#include "khost/percpu.h"

#include <linux/membarrier.h>
#include <sys/rseq.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "khost/context.h"
#include "khost/log.h"

namespace kh {
namespace percpu_detail {
std::atomic<int> g_mode{kUndecided};
}  // namespace percpu_detail

namespace {

using namespace percpu_detail;

long membarrier(int cmd) { return syscall(__NR_membarrier, cmd, 0, 0); }

bool forced_locked() {
  const char* v = std::getenv("VX_PERCPU_LOCKED");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

int decide() {
#if defined(__x86_64__)
  if (forced_locked() || __rseq_size == 0) return kLocked;
  const long cmds = membarrier(MEMBARRIER_CMD_QUERY);
  if (cmds < 0 || (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return kLocked;
  if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0) return kLocked;
  return kPlain;
#else
  return kLocked;
#endif
}

// Plain adds are allowed only once the barrier that orders them is registered, and a mix of
// plain and locked adds on one word would lose counts: the choice is made before the first add
// and kept for the life of the process.
int mode() {
  const int m = g_mode.load(std::memory_order_acquire);
  if (m != kUndecided) return m;
  static const int decided = decide();
  g_mode.store(decided, std::memory_order_release);
  return decided;
}

#if defined(__x86_64__)
uint64_t* word_of(char* first, size_t stride, int32_t cpu) {
  return reinterpret_cast<uint64_t*>(first + static_cast<size_t>(cpu) * stride);
}
#endif

}  // namespace

// Everything but a plain add that went through at the first try: the first count of the
// process (which decides the way), restarted sequences, processors without a word of their
// own, and the locked way. Kept out of line so that the first try calls nothing.
void percpu_detail::add_slow(char* first, size_t stride, unsigned slots, uint64_t val) {
  const int m = mode();
#if defined(__x86_64__)
  if (m == kPlain) {
    struct rseq* area = rseq_area();
    for (;;) {
      const int32_t cpu = rseq_cpu(area);
      if (cpu < 0 || static_cast<unsigned>(cpu) >= slots) break;
      if (add_on(area, cpu, word_of(first, stride, cpu), val)) return;
    }
  }
#endif
  // Locked: every add of the process when plain adds are off, else the shared word of the
  // processors without a word of their own (never a word that takes plain adds).
  unsigned index = slots;
  if (m == kLocked) {
    index = smp_processor_id();
    if (index > slots) index = slots;
  }
  reinterpret_cast<std::atomic<uint64_t>*>(first + static_cast<size_t>(index) * stride)->fetch_add(val);
}

void percpu_sync() {
  if (mode() != kPlain) {
    // Locked adds are full barriers on the adder's side: a full fence here completes the pair.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
  // Running threads execute a full barrier before it returns; threads not running pass one
  // when they are next scheduled.
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  // A child forked without exec has a memory map of its own, which may not carry the
  // registration: registering again is harmless where it does.
  if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0 || membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
    panic("percpu_sync: membarrier failed after registration: %s", std::strerror(errno));
  }
}

bool percpu_plain_adds() { return mode() == kPlain; }

}  // namespace kh

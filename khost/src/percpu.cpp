// Own-processor adds: a restartable sequence that checks the processor and commits with one
// plain add, the locked fallback, and the process-wide barrier that pairs with them.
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
struct rseq* rseq_area() {
  return reinterpret_cast<struct rseq*>(static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset);
}

// The calling thread's processor number, negative when its area was never registered.
int32_t rseq_cpu(const struct rseq* area) {
  return static_cast<int32_t>(__atomic_load_n(&area->cpu_id, __ATOMIC_RELAXED));
}

// The add on processor cpu's word, made only if the thread still runs on cpu. The kernel
// restarts the sequence at its abort handler (false here) when the thread is preempted, moved or
// signalled between the check of the processor number and the add, so the add always lands on
// the word of the processor it runs on. The handler is preceded by the signature the C library
// registered.
inline bool add_on(struct rseq* area, int32_t cpu, uint64_t* word, uint64_t val) {
  asm goto(
      // The sequence's descriptor: version, flags, start, length up to the commit, abort.
      ".pushsection __rseq_cs, \"aw\"\n\t"
      ".balign 32\n\t"
      "3:\n\t"
      ".long 0x0, 0x0\n\t"
      ".quad 1f, (2f - 1f), 4f\n\t"
      ".popsection\n\t"
      "leaq 3b(%%rip), %%rax\n\t"
      "movq %%rax, %[rseq_cs]\n\t"
      "1:\n\t"
      "cmpl %[cpu], %[cpu_id]\n\t"
      "jnz 4f\n\t"
      "addq %[val], %[word]\n\t"
      "2:\n\t"
      ".pushsection __rseq_failure, \"ax\"\n\t"
      // ud1 with the signature as its displacement: the four bytes before the handler.
      ".byte 0x0f, 0xb9, 0x3d\n\t"
      ".long 0x53053053\n\t"
      "4:\n\t"
      "jmp %l[aborted]\n\t"
      ".popsection\n\t"
      :
      : [cpu] "r"(cpu), [cpu_id] "m"(area->cpu_id), [rseq_cs] "m"(area->rseq_cs), [word] "m"(*word),
        [val] "er"(val)
      : "memory", "cc", "rax"
      : aborted);
  return true;
aborted:
  return false;
}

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

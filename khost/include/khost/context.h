// Execution contexts: who a kernel-side routine runs for, and whether it may sleep.
// A per-thread atomic depth counts held spin locks and masked interrupts; any call that may sleep
// checks it and aborts the process with a clear message when it is not zero.
#pragma once

#include <sys/rseq.h>
#include <sys/types.h>

#include <cstdint>

namespace kh {

// The task a routine acts for. Requests from a program run on a khost thread whose task is that
// program (its pid, uid, gid); kernel threads, timers and completions have the khost task.
struct Task {
  pid_t pid;      // process id of the caller (khost's own for kernel threads)
  pid_t tid;      // thread id of the khost thread doing the work
  uid_t uid;
  gid_t gid;
  char comm[16];  // short name of the thread or program
};

const Task& current();

// Capabilities, as a driver asks the kernel about the caller before a request that changes
// something (capable(CAP_SYS_ADMIN)). Only the administration capability is kept apart.
constexpr int CAP_SYS_ADMIN = 21;
// Whether the current task holds the capability: a task of uid 0 holds every capability. When
// khost itself does not run as root, the machine it stands in for is its own user's (as a user
// namespace is its owner's), so a task of khost's own user holds them too; no other task does.
bool capable(int cap);

// Makes the calling thread act for another task until the guard leaves scope.
class ActAs {
 public:
  explicit ActAs(const Task& t);
  ~ActAs();
  ActAs(const ActAs&) = delete;
  ActAs& operator=(const ActAs&) = delete;

 private:
  Task saved_;
  bool had_;
};

// Atomic sections: spin locks and interrupt masking enter one, sleeping inside one is a bug.
void atomic_enter();
void atomic_exit();
int atomic_depth();
inline bool in_atomic() { return atomic_depth() != 0; }

// Aborts with "BUG: sleeping function called from invalid context" and the name of the call when
// the thread is in an atomic section.
void might_sleep(const char* what);

class AtomicSection {
 public:
  AtomicSection() { atomic_enter(); }
  ~AtomicSection() { atomic_exit(); }
  AtomicSection(const AtomicSection&) = delete;
  AtomicSection& operator=(const AtomicSection&) = delete;
};

// Processors and randomness.
unsigned num_online_cpus();
unsigned num_possible_cpus();
// The processor the thread runs on. Per-I/O code asks for it a dozen times per request: it reads
// the number the kernel keeps in the thread's restartable-sequence area (registered by the C
// library for every thread), without a call; without that area it asks the system.
unsigned smp_processor_id_uncached();
inline unsigned smp_processor_id() {
  if (__rseq_size != 0) {
    const auto* area = reinterpret_cast<const volatile struct rseq*>(
        static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset);
    const auto cpu = static_cast<int32_t>(area->cpu_id);
    if (cpu >= 0) return static_cast<unsigned>(cpu);
  }
  return smp_processor_id_uncached();
}
uint32_t get_random_u32();
void get_random_bytes(void* buf, size_t len);

}  // namespace kh

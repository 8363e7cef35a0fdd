// Execution contexts: the task a thread acts for, atomic-section depth, processors, randomness.
#include "khost/context.h"

#include <execinfo.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <pthread.h>
#include <sched.h>

#include "khost/log.h"

namespace kh {
namespace {

thread_local Task t_task;
thread_local bool t_task_set = false;
// Read on every request: the initial-exec model reaches it without a call (khost is linked, never
// loaded late).
__attribute__((tls_model("initial-exec"))) thread_local int t_atomic_depth = 0;

Task default_task() {
  Task t{};
  t.pid = getpid();
  t.tid = static_cast<pid_t>(syscall(SYS_gettid));
  t.uid = getuid();
  t.gid = getgid();
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) std::strcpy(name, "khost");
  std::memcpy(t.comm, name, sizeof(t.comm));
  t.comm[sizeof(t.comm) - 1] = '\0';
  return t;
}

}  // namespace

const Task& current() {
  if (!t_task_set) {
    t_task = default_task();
    t_task_set = true;
  }
  return t_task;
}

bool capable(int cap) {
  (void)cap;  // root holds every capability, and no other task holds any
  const uid_t uid = current().uid;
  return uid == 0 || uid == ::geteuid();
}

ActAs::ActAs(const Task& t) : saved_(current()), had_(true) {
  t_task = t;
  t_task.tid = saved_.tid;  // the work still runs on this thread
}

ActAs::~ActAs() {
  if (had_) t_task = saved_;
}

void atomic_enter() { ++t_atomic_depth; }

void atomic_exit() {
  if (t_atomic_depth <= 0) panic("atomic_exit without atomic_enter");
  --t_atomic_depth;
}

int atomic_depth() { return t_atomic_depth; }

void might_sleep(const char* what) {
#ifndef KHOST_NO_SLEEP_CHECK
  if (t_atomic_depth == 0) return;
  panic("BUG: sleeping function called from invalid context: %s (atomic depth %d, task %s)",
        what ? what : "?", t_atomic_depth, current().comm);
#else
  (void)what;
#endif
}

unsigned num_online_cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// Fixed for the life of the system, as in the kernel; asked once (sysconf reads sysfs each time,
// and per-I/O callers ask for it).
unsigned num_possible_cpus() {
  static const unsigned n = [] {
    long c = sysconf(_SC_NPROCESSORS_CONF);
    return c > 0 ? static_cast<unsigned>(c) : 1u;
  }();
  return n;
}

unsigned smp_processor_id_uncached() {
  int c = sched_getcpu();
  return c >= 0 ? static_cast<unsigned>(c) : 0u;
}

void get_random_bytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n <= 0) {
      // The pool is always there on Linux; fall back to a seeded engine if the call is refused.
      static thread_local std::mt19937_64 eng{std::random_device{}()};
      for (; len > 0; --len) *p++ = static_cast<unsigned char>(eng());
      return;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

uint32_t get_random_u32() {
  uint32_t v;
  get_random_bytes(&v, sizeof(v));
  return v;
}

}  // namespace kh

// Processors a test may run on, and moving a thread to one of them (for tests of per-processor
// state that must see threads on several processors, and moved between them).
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace vxtest {

// The processors this process may run on, at most n of them.
inline std::vector<int> AllowedCpus(size_t n = CPU_SETSIZE) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < n; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Moves thread tid (0: the caller) to processor cpu.
inline void MoveThreadTo(pid_t tid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)sched_setaffinity(tid, sizeof(set), &set);
}

inline void PinTo(int cpu) { MoveThreadTo(0, cpu); }

}  // namespace vxtest

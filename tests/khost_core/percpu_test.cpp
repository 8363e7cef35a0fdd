// Own-processor counts: exact sums while the adding threads are moved between processors and
// preempted, on processors with a word of their own and on the shared word of the others, and
// the barrier that lets a flag setter see every add made before the flag was read.
#include <gtest/gtest.h>
#include <linux/membarrier.h>
#include <sys/rseq.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cpu_affinity.h"
#include "khost/percpu.h"

namespace {

struct Slot {
  std::atomic<uint64_t> word{0};
  char pad[56];
};

constexpr unsigned kMaxSlots = 16;

// A count array of `slots` own words and the shared one.
struct Counts {
  Slot slot[kMaxSlots + 1];
  void Add(unsigned slots, uint64_t v) { kh::this_cpu_add(&slot[0].word, sizeof(Slot), slots, v); }
  uint64_t Sum() const {
    uint64_t s = 0;
    for (const Slot& x : slot) s += x.word.load();
    return s;
  }
};

using vxtest::AllowedCpus;
using vxtest::MoveThreadTo;

bool ForcedLocked() {
  const char* v = std::getenv("VX_PERCPU_LOCKED");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

TEST(KhostPercpuTest, TheWayOfAddingIsDecidedFromTheEnvironmentAndTheSystem) {
  if (ForcedLocked()) {
    EXPECT_FALSE(kh::percpu_plain_adds());
    return;
  }
  const long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  const bool can = __rseq_size != 0 && cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0;
#if defined(__x86_64__)
  EXPECT_EQ(kh::percpu_plain_adds(), can);
#else
  (void)can;
  EXPECT_FALSE(kh::percpu_plain_adds());
#endif
}

#if defined(__x86_64__)
// The thread's registered sequence descriptor (0: none).
uint64_t SequenceDescriptor() {
  const auto* area =
      reinterpret_cast<const struct rseq*>(static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset);
  uint64_t v = 0;
  std::memcpy(&v, &area->rseq_cs, sizeof(v));
  return v;
}
#endif

// An add compiled into a module leaves the thread pointing at no descriptor of the module's own,
// so that unloading the module leaves no thread that the kernel would fault on at its next
// preemption.
TEST(KhostPercpuTest, AnAddLeavesNoSequenceDescriptorBehind) {
  if (!kh::percpu_plain_adds()) GTEST_SKIP() << "locked adds";
#if defined(__x86_64__)
  auto counts = std::make_unique<Counts>();
  for (int i = 0; i < 1000; ++i) {
    counts->Add(kMaxSlots, 1);
    ASSERT_EQ(SequenceDescriptor(), 0u) << "after add " << i;
  }
  EXPECT_EQ(counts->Sum(), 1000u);
#endif
}

// Adders outnumber the processors (so they are preempted), move themselves to another processor
// every few adds, and a mover moves them again from outside at random moments. Each adder adds
// 3 and takes 1 away (an add of 2^64 - 1) per round: the sum must be exact. With fewer own words
// than processors, the processors above share the locked word while the others add plainly.
TEST(KhostPercpuTest, SumsStayExactWhileAddersMoveBetweenProcessors) {
  const std::vector<int> cpus = AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  const size_t adders = cpus.size() * 2 + 2;
  constexpr uint64_t kRounds = 60000;
  for (unsigned slots : {kMaxSlots, 2u, 1u}) {
    SCOPED_TRACE(slots);
    auto counts = std::make_unique<Counts>();
    std::vector<std::atomic<pid_t>> tids(adders);
    std::atomic<size_t> done{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < adders; ++i) {
      threads.emplace_back([&, i] {
        tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
        for (uint64_t r = 0; r < kRounds; ++r) {
          counts->Add(slots, 3);
          counts->Add(slots, ~uint64_t{0});
          if (r % 4096 == i % 4096) MoveThreadTo(0, cpus[(i + r) % cpus.size()]);
        }
        ++done;
      });
    }
    std::thread mover([&] {
      unsigned seed = 1;
      while (done.load() < adders) {
        seed = seed * 1103515245 + 12345;
        const pid_t tid = tids[seed % adders].load();
        if (tid != 0) MoveThreadTo(tid, cpus[(seed >> 8) % cpus.size()]);
        std::this_thread::yield();
      }
    });
    for (std::thread& t : threads) t.join();
    mover.join();
    EXPECT_EQ(counts->Sum(), uint64_t{2} * kRounds * adders);
  }
}

// The pairing the remove lock and the drains rely on: a holder adds and then reads a flag; the
// setter stores the flag, passes the barrier and sums. In no round may the holder miss the flag
// while the setter's sum misses the add. The rounds run for a fixed time, on two processors
// when there are two.
TEST(KhostPercpuTest, AFlagSetterThatPassesTheBarrierSeesTheAddOrTheHolderSeesTheFlag) {
  const std::vector<int> cpus = AllowedCpus();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  auto counts = std::make_unique<Counts>();
  std::atomic<uint32_t> flag{0};
  std::atomic<uint32_t> round{0};
  std::atomic<uint32_t> holderDone{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> holderSawFlag{false};
  std::thread holder([&] {
    if (cpus.size() > 1) MoveThreadTo(0, cpus[1]);
    for (uint32_t r = 1; !stop.load(std::memory_order_relaxed); ++r) {
      while (round.load(std::memory_order_acquire) != r) {
        if (stop.load(std::memory_order_relaxed)) return;
      }
      counts->Add(kMaxSlots, 1);
      holderSawFlag.store(flag.load(std::memory_order_relaxed) == r, std::memory_order_relaxed);
      holderDone.store(r, std::memory_order_release);
    }
  });
  if (!cpus.empty()) MoveThreadTo(0, cpus[0]);
  uint32_t misses = 0;
  uint32_t r = 0;
  while (std::chrono::steady_clock::now() < until) {
    ++r;
    const uint64_t before = counts->Sum();
    round.store(r, std::memory_order_release);
    flag.store(r, std::memory_order_relaxed);
    kh::percpu_sync();
    const uint64_t sum = counts->Sum();
    while (holderDone.load(std::memory_order_acquire) != r) {
    }
    if (sum == before && !holderSawFlag.load(std::memory_order_relaxed)) ++misses;
  }
  stop = true;
  holder.join();
  EXPECT_EQ(misses, 0u) << "of " << r << " rounds";
}

}  // namespace

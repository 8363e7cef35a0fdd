// Kernel thread worker: works run in queue order on one thread, a queued work is not queued
// twice, flush waits for what was queued, destroy runs what is left.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "khost/sched.h"

namespace {

struct Item {
  kh::KThreadWork work;
  int id;
  std::vector<int>* order;
};

void RecordId(kh::KThreadWork* w) {
  auto* it = reinterpret_cast<Item*>(w);
  it->order->push_back(it->id);
}

TEST(KThreadWorker, RunsInOrderFlushesAndStops) {
  kh::KThreadWorker* worker = kh::kthread_create_worker("kvxwork-test");
  ASSERT_NE(worker, nullptr);
  std::vector<int> order;
  Item items[5];
  for (int i = 0; i < 5; ++i) {
    items[i].id = i;
    items[i].order = &order;
    kh::kthread_init_work(&items[i].work, RecordId);
  }
  for (auto& it : items) EXPECT_TRUE(kh::kthread_queue_work(worker, &it.work));
  kh::kthread_flush_worker(worker);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Queued again after it ran; the second queueing of a work still waiting is refused only
  // while it waits, so both calls together add it at most once.
  EXPECT_TRUE(kh::kthread_queue_work(worker, &items[0].work));
  kh::kthread_flush_worker(worker);
  EXPECT_EQ(order.size(), 6u);
  EXPECT_TRUE(kh::kthread_queue_work(worker, &items[1].work));
  kh::kthread_destroy_worker(worker);
  EXPECT_EQ(order.size(), 7u);
  EXPECT_EQ(order.back(), 1);
}

struct Blocker {
  kh::KThreadWork work;
  std::atomic<bool>* release;
};

void Block(kh::KThreadWork* w) {
  auto* b = reinterpret_cast<Blocker*>(w);
  while (!b->release->load()) kh::cond_resched();
}

TEST(KThreadWorker, AWaitingWorkIsNotQueuedTwice) {
  kh::KThreadWorker* worker = kh::kthread_create_worker("kvxwork-test2");
  ASSERT_NE(worker, nullptr);
  std::atomic<bool> release{false};
  Blocker b{{}, &release};
  kh::kthread_init_work(&b.work, Block);
  std::vector<int> order;
  Item it{{}, 7, &order};
  kh::kthread_init_work(&it.work, RecordId);
  ASSERT_TRUE(kh::kthread_queue_work(worker, &b.work));
  ASSERT_TRUE(kh::kthread_queue_work(worker, &it.work));
  EXPECT_FALSE(kh::kthread_queue_work(worker, &it.work));
  release = true;
  kh::kthread_destroy_worker(worker);
  EXPECT_EQ(order, (std::vector<int>{7}));
}

}  // namespace

// Merged messages within one window of the merge thread, the thread woken early when spare
// entries run out, and the rate-limited messages' 10-second window once a minute.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "khost/sched.h"
#include "kls_merge_log.h"
#include "kls_merge_park.h"
#include "kls_test_env.h"

namespace {

using drvtest::ClockSpeed;
using drvtest::KlsServiceTest;
using drvtest::WaitUntil;

MERGE_LOG_ENTRY_T Msg(uint32_t line, uint32_t id1, uint32_t id2, uint32_t status) {
  MERGE_LOG_ENTRY_T m;
  std::memset(&m, 0, sizeof(m));
  m.stKey.uiFileNo = 57;
  m.stKey.uiLine = line;
  m.stKey.ucIdFlag = 1;
  m.stKey.uiId1 = id1;
  m.stKey.auiId23[0] = id2;
  m.stKey.stDetail.ucKind = 2;
  m.stKey.stDetail.uiStatus = status;
  m.stKey.stDetail.ucOpcode = 0x2A;
  return m;
}

int32_t Spare() { return MPI_AtomicRead(&g_MergeLogContext.stSpare); }
int32_t Total() { return MPI_AtomicRead(&g_MergeLogContext.stTotal); }

size_t Count(USI_LIST_T* head) {
  size_t n = 0;
  for (USI_LIST_T* p = head->pstNext; p != head; p = p->pstNext) ++n;
  return n;
}

class KlsMergeTest : public KlsServiceTest {
 protected:
  void SetUp() override {
    KlsServiceTest::SetUp();
    kh::clock_set_factor(0);
    // The thread sits in a window wait that the stopped clock never ends, every entry spare.
    ASSERT_TRUE(drvtest::ParkMergeThread());
  }
  void TearDown() override {
    kh::clock_set_factor(1);
    KlsServiceTest::TearDown();
  }
};

TEST_F(KlsMergeTest, ARepeatedMessageIsNewOncePerWindow) {
  ASSERT_TRUE(KLS_MergeLogThreadIsRuning());
  EXPECT_EQ(Total(), 12288);
  MERGE_LOG_ENTRY_T m = Msg(100, 1, 2, 0x02000000);
  EXPECT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&m));
  EXPECT_FALSE(KLS_MergeLogMsgListLookUpAndInsert(&m));

  MERGE_LOG_ENTRY_T otherIds = Msg(100, 1, 3, 0x02000000);
  MERGE_LOG_ENTRY_T otherDetail = Msg(100, 1, 2, 0x02000001);
  MERGE_LOG_ENTRY_T flagOnly = m;
  flagOnly.stKey.ucIdFlag = 0;          // not part of the comparison
  flagOnly.stKey.aucSpare2[0] = 0x55;   // nor are the spare bytes behind the detail
  EXPECT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&otherIds));
  EXPECT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&otherDetail));
  EXPECT_FALSE(KLS_MergeLogMsgListLookUpAndInsert(&flagOnly));
  // One site, two sets of identifiers, three details.
  MPI_SpinLockEnter(&g_MergeLogContext.stMsgLock);
  EXPECT_EQ(Count(&g_MergeLogContext.stMsgList), 1u);
  MERGE_LOG_ENTRY_T* site = USI_LIST_ENTRY(g_MergeLogContext.stMsgList.pstNext, MERGE_LOG_ENTRY_T, stList);
  EXPECT_EQ(Count(&site->stChildren), 2u);
  MPI_SpinLockLeave(&g_MergeLogContext.stMsgLock);
  EXPECT_EQ(Spare(), Total() - 6);

  // The window ends when the thread's wait does.
  ASSERT_TRUE(drvtest::StepUntil([] { return Spare() == Total(); }, 1000));
  EXPECT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&m));
  EXPECT_FALSE(KLS_MergeLogMsgListLookUpAndInsert(&m));
}

TEST_F(KlsMergeTest, RunningOutOfSpareEntriesStillInsertsAndWakesTheThread) {
  // New sites take spare entries until none is left (the thread may empty the tree on its own
  // meanwhile, so keep going until the stack is seen empty); the next ones come from the cache
  // and wake the thread.
  uint32_t line = 1;
  for (; Spare() > 0; ++line) {
    ASSERT_LT(line, 3u * 4096u) << "the spare stack never ran out";
    MERGE_LOG_ENTRY_T m = Msg(line, 9, 9, 9);
    ASSERT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&m)) << line;
  }
  constexpr uint32_t kBeyond = 8;
  for (uint32_t n = 0; n < kBeyond; ++n, ++line) {
    MERGE_LOG_ENTRY_T m = Msg(line, 9, 9, 9);
    ASSERT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&m)) << line;
  }
  // Without any step of the clock the thread empties the tree and the stack refills; only sites
  // inserted while it emptied may still be remembered.
  EXPECT_TRUE(WaitUntil([] { return Spare() >= Total() - static_cast<int32_t>(3 * kBeyond); }));
  MERGE_LOG_ENTRY_T first = Msg(1, 9, 9, 9);
  EXPECT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&first));
  EXPECT_TRUE(drvtest::StepUntil([] { return Spare() == Total(); }, 1000));
}

// What the merge thread's state says before the thread has run its first line, seen from a
// hold on the thread's start.
std::atomic<int> g_stateBeforeStart{-1};
std::atomic<bool> g_runningBeforeStart{true};

void SeeTheStateBeforeTheMergeThreadStarts(const char* name) {
  if (std::string(name) != "KLS_Merge_Log_Thread") return;
  g_stateBeforeStart = MPI_AtomicRead(&g_MergeLogContext.stThreadState);
  g_runningBeforeStart = KLS_MergeLogThreadIsRuning();
}

class KlsMergeStartStopTest : public KlsMergeTest {
 protected:
  void SetUp() override {
    kh::set_kthread_start_hook(SeeTheStateBeforeTheMergeThreadStarts);
    KlsMergeTest::SetUp();
    kh::set_kthread_start_hook(nullptr);
  }
};

TEST_F(KlsMergeStartStopTest, NoMessageIsMergedBeforeTheStartNorFromTheStopRequestOn) {
  EXPECT_EQ(g_stateBeforeStart.load(), KLS_MERGE_THREAD_CREATED);
  EXPECT_FALSE(g_runningBeforeStart.load());
  ASSERT_TRUE(KLS_MergeLogThreadIsRuning());

  // A remembered message keeps the thread from leaving in the round that sees the stop: it
  // leaves only after a window with nothing to empty, and the clock stands until stepped.
  MERGE_LOG_ENTRY_T m = Msg(200, 1, 2, 3);
  ASSERT_TRUE(KLS_MergeLogMsgListLookUpAndInsert(&m));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    KLS_MergeLogFini();
    stopped = true;
  });
  EXPECT_TRUE(WaitUntil([] {
    return MPI_AtomicRead(&g_MergeLogContext.stThreadState) == KLS_MERGE_THREAD_STOPPING;
  }));
  EXPECT_FALSE(KLS_MergeLogThreadIsRuning());
  EXPECT_FALSE(stopped.load());
  // A loaded machine may run the thread's rounds long after the steps that fell due: give it
  // a minute of khost time, and never leave the stopper waiting on a clock that stands.
  EXPECT_TRUE(drvtest::StepUntil([&] { return stopped.load(); }, 60000));
  while (!stopped.load()) drvtest::StepMs(10);
  stopper.join();
  EXPECT_EQ(MPI_AtomicRead(&g_MergeLogContext.stThreadState), KLS_MERGE_THREAD_STOPPED);
  EXPECT_FALSE(KLS_MergeLogThreadIsRuning());
}

TEST_F(KlsServiceTest, LimitedMessagesPrintInTheFirstTenSecondsOfEachMinute) {
  ClockSpeed frozen(0);
  ASSERT_EQ(KLS_LimitLogInit(), MPI_RET_OK);  // the period starts now
  struct Step {
    uint64_t advanceMs;
    bool prints;
  } steps[] = {{0, true}, {9990, true}, {10, false}, {49990, false}, {10, false} /* 60 s: new period */,
               {0, true}, {9990, true}, {10, false}};
  for (const Step& s : steps) {
    drvtest::StepMs(s.advanceMs);
    EXPECT_EQ(KLS_CheckLimitLogPrintInterval(MPI_GetPowerOnTicks()), s.prints);
  }

  const uint8_t a[5] = {0x70, 0, 0x02, 0x04, 0x01}, b[5] = {0x70, 0, 0x06, 0x29, 0};
  EXPECT_FALSE(KLS_LimitLogErrorCodeIsExist(a));
  EXPECT_TRUE(KLS_LimitLogErrorCodeIsExist(a));
  EXPECT_FALSE(KLS_LimitLogErrorCodeIsExist(b));
  EXPECT_FALSE(KLS_LimitLogErrorCodeIsExist(a));
}

}  // namespace

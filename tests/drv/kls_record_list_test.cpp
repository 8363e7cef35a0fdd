// The record list with the writer's passes driven by the test: lines put back after a failed
// flush, the oldest line given up once the list is full, and the lines still waiting at stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kls_test_env.h"
#include "usi.h"

namespace {

using drvtest::ClockSpeed;
using drvtest::LogPath;
using drvtest::ReadFile;

// The service runs without its writer, so that only the test's passes take lines.
class KlsDrivenWriterTest : public drvtest::KlsServiceTest {
 protected:
  void SetUp() override {
    KlsServiceTest::SetUp();
    ClockSpeed fast(drvtest::kFastClock);
    INTF_USI_WorkQueueDestroy(g_pstKLSProcessWkq);
    g_pstKLSProcessWkq = nullptr;
  }
  void TearDown() override {
    if (!stopped_) KlsServiceTest::TearDown();
  }
  void Stop() {
    ClockSpeed fast(drvtest::kFastClock);
    INTF_KLS_Fini();
    stopped_ = true;
  }

  // Drops the lines of the service's own start.
  static void ClearWaiting() {
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    KLS_FreeItems(&g_stKLSRecordLogItemList.stHead);
    g_stKLSRecordLogItemList.iCount = 0;
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
  }

  // The texts waiting in the record list, oldest first, and the list's own count.
  static std::vector<std::string> Waiting(int32_t* count) {
    std::vector<std::string> out;
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    USI_LIST_T* head = &g_stKLSRecordLogItemList.stHead;
    for (USI_LIST_T* n = head->pstNext; n != head; n = n->pstNext) {
      out.emplace_back(USI_LIST_ENTRY(n, KLS_LOG_ITEM_T, stList)->acText);
    }
    *count = g_stKLSRecordLogItemList.iCount;
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
    return out;
  }

  // Position of each text in the lines, in the order given; -1 where one is missing.
  static std::vector<int> Order(const std::vector<std::string>& lines,
                                const std::vector<std::string>& texts) {
    std::vector<int> at;
    for (const std::string& t : texts) {
      int found = -1;
      for (size_t i = 0; i < lines.size() && found < 0; ++i) {
        if (lines[i].find(t) != std::string::npos) found = static_cast<int>(i);
      }
      at.push_back(found);
    }
    return at;
  }

  bool stopped_ = false;
};

TEST_F(KlsDrivenWriterTest, LinesOfAFailedFlushGoBackInFrontInTheirOrder) {
  ClockSpeed fast(drvtest::kFastClock);
  ClearWaiting();
  INTF_KLS_SetLogSwitch(1);
  for (int i = 0; i < 3; ++i) KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "waiting line %d", i);
  // The current log file cannot be opened: the pass fails, and the error it logs is queued
  // while the pass holds the older lines.
  std::filesystem::create_directories(LogPath("qrv_log0.txt"));
  KLS_WritePass();

  int32_t count = 0;
  std::vector<std::string> lines = Waiting(&count);
  EXPECT_EQ(count, static_cast<int32_t>(lines.size()));
  EXPECT_EQ(Order(lines, {"Open kernel log switch succeed.", "waiting line 0", "waiting line 1",
                          "waiting line 2", "]Opening log file {"}),
            (std::vector<int>{0, 1, 2, 3, 4}));

  // The next pass that can write appends them in that order.
  std::filesystem::remove(LogPath("qrv_log0.txt"));
  KLS_WritePass();
  EXPECT_EQ(KLS_RecordListCount(), 0);
  std::string file = ReadFile(LogPath("qrv_log0.txt"));
  size_t last = 0;
  for (const char* text : {"Open kernel log switch succeed.", "waiting line 0", "waiting line 1",
                           "waiting line 2", "]Opening log file {"}) {
    size_t at = file.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GE(at, last) << text;
    last = at;
  }
}

TEST_F(KlsDrivenWriterTest, AFullRecordListGivesUpItsOldestLine) {
  // Nothing waits, and every free item is taken away: new lines come from new memory or from
  // the record list.
  ClearWaiting();
  std::vector<KLS_LOG_ITEM_T*> held;
  while (true) {
    MPI_SpinLockEnter(&g_stKLSFreeLogItemList.stLock);
    bool empty = g_stKLSFreeLogItemList.iCount == 0;
    MPI_SpinLockLeave(&g_stKLSFreeLogItemList.stLock);
    if (empty) break;
    held.push_back(KLS_TakeItem());
  }
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "oldest line");
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "second line");
  // The list counts 524,287 waiting lines: the count stands for that many without their memory.
  MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
  const int32_t pad = KLS_RECORD_ITEMS_MAX - 1 - g_stKLSRecordLogItemList.iCount;
  g_stKLSRecordLogItemList.iCount += pad;
  MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);

  int32_t count = 0;
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "line that fills the list");  // one more still fits
  std::vector<std::string> lines = Waiting(&count);
  EXPECT_EQ(count, KLS_RECORD_ITEMS_MAX);
  EXPECT_EQ(Order(lines, {"oldest line", "second line", "line that fills the list"}),
            (std::vector<int>{0, 1, 2}));

  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "newest line");  // takes the oldest line's item
  lines = Waiting(&count);
  EXPECT_EQ(count, KLS_RECORD_ITEMS_MAX);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(Order(lines, {"oldest line", "second line", "line that fills the list", "newest line"}),
            (std::vector<int>{-1, 0, 1, 2}));

  MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
  g_stKLSRecordLogItemList.iCount -= pad;
  MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
  for (KLS_LOG_ITEM_T* item : held) KLS_ReturnItem(item);
}

TEST_F(KlsDrivenWriterTest, LinesWaitingAtStopAreWrittenWhenTheSwitchIsOn) {
  INTF_KLS_SetLogSwitch(1);
  for (int i = 0; i < 3; ++i) KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "left at stop %d", i);
  Stop();
  std::string file = ReadFile(LogPath("qrv_log0.txt"));
  size_t p0 = file.find("left at stop 0"), p1 = file.find("left at stop 1"),
         p2 = file.find("left at stop 2");
  ASSERT_NE(p0, std::string::npos);
  EXPECT_LT(p0, p1);
  EXPECT_LT(p1, p2);
  EXPECT_NE(p2, std::string::npos);
}

TEST_F(KlsDrivenWriterTest, LinesWaitingAtStopAreDroppedWhenTheSwitchIsOff) {
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "left at stop");
  Stop();
  EXPECT_FALSE(std::filesystem::exists(LogPath("qrv_log0.txt")));
}

}  // namespace

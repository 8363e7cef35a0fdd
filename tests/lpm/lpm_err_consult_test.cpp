// Error-consult lists: the fallbacks of a status lookup, insertion results, and lookups racing
// an updater.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kls_log.h"
#include "lpm_err_consult.h"
#include "lpm_test_fixture.h"
#include "mpi_test_env.h"

namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

// Builds one insert request from the five status codes. With isDefault set, a code of 255 marks a
// default for the level above it, as the rows at the end of the insertion test show. The entry
// holds only the pointer act, so the action must outlive the use of the entry.
LPM_ERR_CONSULT_T Entry(uint8_t drv, uint8_t scsi, uint8_t sense, uint8_t asc, uint8_t ascq,
                        uint32_t isDefault, const LPM_ERR_ACTION_T* act) {
  return LPM_ERR_CONSULT_T{drv, scsi, sense, asc, ascq, isDefault, act};
}

// Ties each test to a balance of allocated memory: what a test puts into a list must be released
// with LPM_PMArrayFiniErrorConsultList before it ends, or TearDown fails.
class ErrConsultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INTF_KLS_SetLevel(KLS_LOG_DEBUG);
    live_ = MPI_GetAllocMemory();
  }
  void TearDown() override { EXPECT_EQ(MPI_GetAllocMemory(), live_); }
  // A list with nothing but its unknown-error action.
  static void InitBare(LPM_ERR_CONSULT_LIST_T* list) {
    USI_ListInit(&list->stDrvList);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(MPI_SpinLockInitialize(&list->stLock), MPI_RET_OK);
    list->bIsDefault = 1;
    // The record is copied into the list, so a lookup that meets neither an entry nor a default on
    // its way can still answer from the list itself.
    list->stUnknownAction = g_lpmErrorConsult[QRV_ACT_UNKNOWNERROR_RETRY];
  }
  int64_t live_ = 0;
};

struct LookupCase {
  uint8_t drv, scsi, sense, asc, ascq;
  int32_t action;
  const char* warn;  // nullptr: no WARN line
};

// The default list with a sense-key default added for sense key 3 (failover path).
TEST_F(ErrConsultTest, LookupFallsBackFromAscToSenseKeyToScsiStatusToDriverStatusToUnknown) {
  LPM_ERR_CONSULT_LIST_T list{};
  ASSERT_EQ(LPM_PMArrayInitErrorConsultList(&list), MPI_RET_OK);
  // ASC 255 together with the default flag makes this the answer for sense key 3 as a whole, not
  // for one ASC.
  const LPM_ERR_CONSULT_T senseDefault =
      Entry(1, 2, 3, 255, 0, 1, &g_lpmErrorConsult[QRV_ACT_FAILOVER_PATH]);
  ASSERT_EQ(LPM_INTF_InsertErrConsultList(&senseDefault, &list), LPM_ERR_CONSULT_INSERTED);

  // The codes in the WARN text tell how far the lookup fell back: three when the sense key default
  // answers, as for 6/0x55/0x55, four for the SCSI status default, five for the driver default or
  // the unknown action.
  const LookupCase cases[] = {
      {1, 2, 2, 0x04, 0x01, QRV_ACT_BUSY_RETRY, nullptr},
      {1, 2, 3, 0x11, 0x00, QRV_ACT_FAILOVER_PATH, "use sensekey default act {3.0.0.0.1}"},
      // A default entry whose ASC is not 255 is an ordinary entry for ASCQ 255.
      {1, 2, 3, 0x11, 0xFF, QRV_ACT_CMD_ERROR, nullptr},
      {1, 2, 6, 0x55, 0x55, QRV_ACT_RETRY_DEC, "{0x6.0x55.0x55} not find, use sensekey default act"},
      {1, 2, 9, 0x00, 0x00, QRV_ACT_CMD_ERROR, "{0x2.0x9.0x0.0x0} not find, use ScsiStatus default act"},
      {1, 0x30, 0, 0, 0, QRV_ACT_RETRY_DEC, "{0x1.0x30.0x0.0x0.0x0} not find, use driverStatus default act"},
      {1, 0x08, 0, 0, 0, QRV_ACT_BUSY_RETRY, nullptr},
      {0x04, 0, 0, 0, 0, QRV_ACT_TIMEOUT_RETRY, nullptr},
      // A transport status takes its own node's actions whatever the SCSI bytes say.
      {0x04, 2, 5, 0x20, 0, QRV_ACT_TIMEOUT_RETRY, nullptr},
      {0x40, 0, 0, 0, 0, QRV_ACT_UNKNOWNERROR_RETRY, "{0x40.0x0.0x0.0x0.0x0} not find, then use unknown error act"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.drv) << "." << int(c.scsi) << "." << int(c.sense) << "."
                                    << int(c.asc) << "." << int(c.ascq));
    KlogMark mark;
    LPM_ERR_ACTION_T act = LPM_INTF_LookupErrorConsultByCode(&list, c.drv, c.scsi, c.sense, c.asc, c.ascq);
    EXPECT_EQ(act.iAction, c.action);
    // An exact hit must be silent and a fallback must log exactly once; the check after this one
    // then pins down which level answered.
    EXPECT_EQ(LogCount(mark, "WARN", "Error consult by code"), c.warn ? 1 : 0);
    if (c.warn) {
      EXPECT_EQ(LogCount(mark, "WARN", c.warn), 1);
    }
  }
  LPM_PMArrayFiniErrorConsultList(&list);
}

// Only sense key 5 is in the list, and none of the levels has a default. Sense key 7 therefore
// falls through to the action InitBare stored, while 5/0x20/0 still hits its own entry.
TEST_F(ErrConsultTest, CheckConditionWithoutSenseEntryOrDefaultsTakesTheUnknownAction) {
  LPM_ERR_CONSULT_LIST_T list{};
  InitBare(&list);
  const LPM_ERR_CONSULT_T e = Entry(1, 2, 5, 0x20, 0, 0, &g_lpmErrorConsult[QRV_ACT_CMD_ERROR]);
  ASSERT_EQ(LPM_INTF_InsertErrConsultList(&e, &list), LPM_ERR_CONSULT_INSERTED);
  KlogMark mark;
  EXPECT_EQ(LPM_INTF_LookupErrorConsultByCode(&list, 1, 2, 7, 0, 0).iAction, QRV_ACT_UNKNOWNERROR_RETRY);
  EXPECT_EQ(LogCount(mark, "WARN", "not find, then use unknown error act"), 1);
  EXPECT_EQ(LPM_INTF_LookupErrorConsultByCode(&list, 1, 2, 5, 0x20, 0).iAction, QRV_ACT_CMD_ERROR);
  LPM_PMArrayFiniErrorConsultList(&list);
}

// The steps share one list, so their order matters: at each level the first insert creates (36),
// the identical repeat changes and logs nothing (1024), and the same codes with another action
// update (37). The three default rows at the end test creation only.
TEST_F(ErrConsultTest, InsertAnswersNewSameAndChangedAtEveryLevel) {
  LPM_ERR_CONSULT_LIST_T list{};
  InitBare(&list);
  const LPM_ERR_ACTION_T* a = &g_lpmErrorConsult[QRV_ACT_RETRY_DEC];
  const LPM_ERR_ACTION_T* b = &g_lpmErrorConsult[QRV_ACT_FAILOVER_TPG];
  struct Step {
    LPM_ERR_CONSULT_T entry;
    int32_t result;
    const char* debug;  // nullptr: nothing logged
  } steps[] = {
      {Entry(0x30, 0, 0, 0, 0, 0, a), 36, "Insert driver error consult. {0x30.0x0.0x0.0x0.0x0} act {6.10.0.0.1}"},
      {Entry(0x30, 0, 0, 0, 0, 0, a), 1024, nullptr},
      {Entry(0x30, 0, 0, 0, 0, 0, b), 37, "Update driver error consult. {0x30.0x0.0x0.0x0.0x0} act {4.0.0.0.2}"},
      {Entry(1, 0x18, 0, 0, 0, 0, a), 36, "Insert scsistatus error consult. {0x1.0x18.0x0.0x0.0x0}"},
      {Entry(1, 0x18, 0, 0, 0, 0, a), 1024, nullptr},
      {Entry(1, 0x18, 0, 0, 0, 0, b), 37, "Update scsistatus error consult."},
      {Entry(1, 2, 5, 0x99, 1, 0, a), 36, "Insert default error consult. {0x1.0x2.0x5.0x99.0x1}"},
      {Entry(1, 2, 5, 0x99, 1, 0, a), 1024, nullptr},
      {Entry(1, 2, 5, 0x99, 1, 0, b), 37, "Update default error consult. {0x1.0x2.0x5.0x99.0x1}"},
      {Entry(1, 255, 0, 0, 0, 1, a), 36, "Insert driver default error consult. {0x1}"},
      {Entry(1, 2, 255, 0, 0, 1, a), 36, "Insert scsistatus default error consult. {0x1.0x2}"},
      {Entry(1, 2, 5, 255, 0, 1, a), 36, "Insert sensekey default error consult. {0x1.0x2.0x5}"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.debug ? s.debug : "unchanged");
    KlogMark mark;
    EXPECT_EQ(LPM_INTF_InsertErrConsultList(&s.entry, &list), s.result);
    // One line per change, even where the step must also create an outer node, as {1, 0x18} does
    // for driver status 1.
    EXPECT_EQ(LogCount(mark, "DEBUG", "error consult"), s.debug ? 1 : 0);
    if (s.debug) {
      EXPECT_EQ(LogCount(mark, "DEBUG", s.debug), 1);
    }
  }
  // The sense key default inserted last carries RETRY_DEC, so FAILOVER_TPG here shows that the
  // exact entry wins over it and holds its updated action.
  EXPECT_EQ(LPM_INTF_LookupErrorConsultByCode(&list, 1, 2, 5, 0x99, 1).iAction, QRV_ACT_FAILOVER_TPG);
  LPM_PMArrayFiniErrorConsultList(&list);
}

TEST_F(ErrConsultTest, InsertWithoutMemoryAnswers1037AndKeepsTheList) {
  LPM_ERR_CONSULT_LIST_T list{};
  InitBare(&list);
  const LPM_ERR_CONSULT_T e = Entry(1, 2, 5, 0x99, 1, 0, &g_lpmErrorConsult[QRV_ACT_CMD_ERROR]);
  kh::mem_fail_inject(kh::MemClass::kAtomic, 2, 1);  // the ASC node after two inner nodes
  EXPECT_EQ(LPM_INTF_InsertErrConsultList(&e, &list), MPI_RET_NO_MEMORY);
  kh::mem_fail_reset();
  // The failed insert must undo the two inner nodes it had already made. The retry then has to
  // answer INSERTED, as for a list that never saw the entry.
  EXPECT_TRUE(USI_ListIsEmpty(&list.stDrvList));
  EXPECT_EQ(LPM_INTF_InsertErrConsultList(&e, &list), LPM_ERR_CONSULT_INSERTED);
  LPM_PMArrayFiniErrorConsultList(&list);
}

TEST_F(ErrConsultTest, LookupsRacingAnUpdaterNeverSeeAMixedRecord) {
  // Updates log at DEBUG, and 20000 of them would flood the log. SetUp sets the level back for the
  // next test.
  INTF_KLS_SetLevel(KLS_LOG_WARN);
  LPM_ERR_CONSULT_LIST_T list{};
  InitBare(&list);
  const LPM_ERR_ACTION_T first{6, 10, 20, 30, 40};
  // Each field is one more than in first, so iAction alone tells which record a reader got and
  // what the other four fields must be.
  const LPM_ERR_ACTION_T second{7, 11, 21, 31, 41};
  LPM_ERR_CONSULT_T e = Entry(1, 2, 5, 0x99, 1, 0, &first);
  ASSERT_EQ(LPM_INTF_InsertErrConsultList(&e, &list), LPM_ERR_CONSULT_INSERTED);

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        LPM_ERR_ACTION_T a = LPM_INTF_LookupErrorConsultByCode(&list, 1, 2, 5, 0x99, 1);
        // For example, iAction 7 gives base 1, so the retry count must be 11; a 10 there would
        // come from the other record and counts as mixed.
        const int32_t base = a.iAction - 6;
        if ((base != 0 && base != 1) || a.iRetryCount != 10 + base || a.iRetryTime != 20 + base ||
            a.iRetryDelay != 30 + base || a.iFifth != 40 + base) {
          mixed.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    // The list starts with first, so round 0 has to write second. Starting with first would be an
    // unchanged insert, which does not answer UPDATED.
    e.pstAction = (i % 2 == 0) ? &second : &first;
    ASSERT_EQ(LPM_INTF_InsertErrConsultList(&e, &list), LPM_ERR_CONSULT_UPDATED);
  }
  // The readers use the list and both atomics on this stack by reference, so they are stopped and
  // joined before the result is read and the list released.
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
  LPM_PMArrayFiniErrorConsultList(&list);
}

TEST_F(ErrConsultTest, ActionNamesExistOnlyForCodesZeroToTwentyFour) {
  EXPECT_STREQ(LPM_GetActName(0), "QRV_ACT_STATE_MIN");
  EXPECT_STREQ(LPM_GetActName(14), "QRV_ACT_UNKNOWNERROR_RETRY");
  EXPECT_STREQ(LPM_GetActName(24), "QRV_ACT_STATE_MAX");
  // Codes just outside either end give null, so a caller must test the name before printing it.
  EXPECT_EQ(LPM_GetActName(25), nullptr);
  EXPECT_EQ(LPM_GetActName(-1), nullptr);
}

}  // namespace

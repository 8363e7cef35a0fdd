// Merged and rate-limited log messages: a message that error paths repeat is printed once per
// window of about 100 ms, and the path checks' test-unit-ready errors print in a 10-second
// window once a minute, each error code once.
#ifndef KLS_MERGE_LOG_H
#define KLS_MERGE_LOG_H

#include <cstddef>
#include <cstdint>

#include "mpi.h"
#include "usi_list.h"

#pragma pack(push, 1)
struct MERGE_LOG_DETAIL_T {
    uint8_t ucKind;      // for example a status kind
    uint32_t uiStatus;   // for example a 32-bit status
    uint8_t ucOpcode;    // for example the command's opcode
};
#pragma pack(pop)

// The key of a remembered message; the callers fill it on their stack.
struct MERGE_LOG_KEY_T {
    uint32_t uiFileNo;   // site of the printing statement
    uint32_t uiLine;
    uint8_t ucIdFlag;    // 1 when the identifiers were filled; not compared
    uint8_t aucSpare[3];
    uint32_t uiId1;
    uint32_t auiId23[2];
    MERGE_LOG_DETAIL_T stDetail;
    uint8_t aucSpare2[2];
};
static_assert(sizeof(MERGE_LOG_KEY_T) == 32, "merge log key area");
static_assert(offsetof(MERGE_LOG_KEY_T, uiId1) == 12 && offsetof(MERGE_LOG_KEY_T, auiId23) == 16 &&
                  offsetof(MERGE_LOG_KEY_T, stDetail) == 24,
              "merge log key offsets");

struct MERGE_LOG_ENTRY_T {
    USI_LIST_T stList;       // in the list of its level
    USI_LIST_T stChildren;   // entries of the next level
    MERGE_LOG_KEY_T stKey;
};
static_assert(sizeof(MERGE_LOG_ENTRY_T) == 64, "merge log entries are 64-byte cache objects");

enum KLS_MERGE_THREAD_STATE_E : int32_t {
    KLS_MERGE_THREAD_CREATED = 0,
    KLS_MERGE_THREAD_RUNNING = 1,
    KLS_MERGE_THREAD_STOPPING = 2,
    KLS_MERGE_THREAD_STOPPED = 3,
};

constexpr int32_t KLS_MERGE_LOG_ENTRIES = 0x3000;

struct KLS_MERGE_LOG_CONTEXT_T {
    MPI_MEMCACHE_T stCache;
    MPI_ATOMIC_T stTotal;
    USI_LIST_T stEntryStack;
    MPI_ATOMIC_T stSpare;
    MPI_SPINLOCK_T stStackLock;
    USI_LIST_T stMsgList;     // level-1 entries
    MPI_SPINLOCK_T stMsgLock;
    MPI_ATOMIC_T stThreadState;
    MPI_ATOMIC_T stWaiting;   // 1 while the thread waits for its event
    MPI_SEMAPHORE_T stSem;
    MPI_EVENT_T stEvent;
    MPI_THREAD_T *pstThread;
};

extern KLS_MERGE_LOG_CONTEXT_T g_MergeLogContext;

bool KLS_MergeLogThreadIsRuning();
// True when the message (only its key area is read) was not yet remembered in this window.
bool KLS_MergeLogMsgListLookUpAndInsert(const MERGE_LOG_ENTRY_T *pstMsg);
uint32_t KLS_MergeLogMsgListRemoveAll();
MPI_RESULT_E KLS_MergeLogInit();
void KLS_MergeLogFini();

constexpr uint32_t KLS_LIMIT_LOG_CODE_LEN = 5;
extern uint8_t g_LimitLogErrorCode[KLS_LIMIT_LOG_CODE_LEN];
extern uint64_t g_LimitLogLastTicks;
extern MPI_SPINLOCK_T g_limitLogTicksLock;
extern const uint32_t g_LimitLogPrintThreshold;
extern const uint32_t g_LimitLogPrintInterval;

bool KLS_CheckLimitLogPrintInterval(uint64_t ullNowTicks);
bool KLS_LimitLogErrorCodeIsExist(const uint8_t *pucCode);
void KLS_SetLimitLogErrorCode(const uint8_t *pucCode);
MPI_RESULT_E KLS_LimitLogInit();
void KLS_LimitLogFini();

#endif

// The driver's log service: log items with their line prefix, levels and masks, the log switch,
// and the writer that appends waiting lines to the three rotating log files.
#ifndef KLS_LOG_H
#define KLS_LOG_H

#include <atomic>
#include <cstdint>

#include "kls_print.h"
#include "mpi.h"
#include "usi_list.h"

constexpr uint32_t KLS_LOG_TEXT_LEN = 512;
constexpr uint32_t KLS_START_ITEMS = 512;
constexpr int32_t KLS_FREE_ITEMS_MAX = 4096;
constexpr int32_t KLS_RECORD_ITEMS_MAX = 0x80000;
constexpr uint32_t KLS_LOG_FILE_NUM = 3;
constexpr uint64_t KLS_LOG_FILE_MAX_SIZE = 31457280;
constexpr uint32_t KLS_WRITE_BUFFER_SIZE = 524288;
constexpr uint32_t KLS_PATH_LEN = 256;
constexpr const char *KLS_LOG_DIR = "/opt/Varnex_NVMe/log/";
// The lowest code of a debug mask: bits 4 and above select debug message classes.
constexpr uint32_t KLS_DEBUG_MASK_MIN = 16;

struct KLS_LOG_ITEM_T {
    USI_LIST_T stList;
    MPI_DATETIME_T stDateTime;
    uint64_t ullTranNum;
    char acText[KLS_LOG_TEXT_LEN];  // the line prefix, then the caller's text
    uint32_t uiUsedLen;             // length of the prefix
};

struct KLS_LOG_ITEM_LIST_T {
    USI_LIST_T stHead;
    int32_t iCount;
    MPI_SPINLOCK_T stLock;
};

struct KLS_LOG_CFG_T {
    std::atomic<uint32_t> uiLevel;  // read by every log statement without a lock
    uint32_t uiFileNum;
    uint64_t ullMaxFileSize;
};

struct KLS_LOG_FILE_T {
    uint32_t uiCurIndex;
    char acLogFile[KLS_LOG_FILE_NUM][KLS_PATH_LEN];
    char acIndexFile[KLS_PATH_LEN];
};

struct USI_WORKQUEUE_T;
struct USI_WORKER_T;

extern KLS_LOG_ITEM_LIST_T g_stKLSFreeLogItemList;
extern KLS_LOG_ITEM_LIST_T g_stKLSRecordLogItemList;
extern KLS_LOG_CFG_T g_stKLSLogCfg;
extern KLS_LOG_FILE_T g_stKLSLogFile;
extern std::atomic<bool> g_bKLSInitFlag;
extern std::atomic<uint8_t> g_bLogSwitch;
extern MPI_ATOMIC_T g_stKLSLogTranNum;
extern MPI_ATOMIC_T g_stKLSEventLogTranNum;
// Orders the key events (KLS_EVENT_ORDER_T); made once at the service's preparation, never destroyed
// while lines may still be written.
extern MPI_SPINLOCK_T g_stKLSEventOrderLock;
extern uint8_t *g_pucKLSBuffer;
extern USI_WORKQUEUE_T *g_pstKLSProcessWkq;
extern MPI_EVENT_T g_stKLSLogEvent;
extern MPI_SEMAPHORE_T g_stKLSLogMutex;

// An item with its prefix written, or none when the level is filtered, the module is unknown or
// no item can be had. The caller appends its text at acText + uiUsedLen and calls INTF_KLS_Log.
KLS_LOG_ITEM_T *KLS_FillLogBasicInfo(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine,
                                     uint32_t uiLevel);
// 0 for a missing item, 1030 when the item was dropped, 1024 when printed or queued.
int32_t INTF_KLS_Log(uint32_t uiModule, uint32_t uiLevel, KLS_LOG_ITEM_T *pstItem);
bool KLS_LevelIsWritten(uint32_t uiLevel, uint32_t uiLevelWord);

void INTF_KLS_SetLevel(uint32_t uiLevel);
void INTF_KLS_SetLogSwitch(uint8_t ucValue);
int64_t KLS_GetEventLogTranNum();
void KLS_GetLogTimezoneOffset(MPI_DATETIME_T *pstDateTime);

// Start and stop row of the service.
MPI_RESULT_E INTF_KLS_Init();
void INTF_KLS_Fini();

// Items (kls_item.cpp).
void KLS_ItemListInit(KLS_LOG_ITEM_LIST_T *pstList);
KLS_LOG_ITEM_T *KLS_TakeItem();
void KLS_ReturnItem(KLS_LOG_ITEM_T *pstItem);
void KLS_ReturnItems(USI_LIST_T *pstItems, int32_t iCount);
void KLS_QueueItem(KLS_LOG_ITEM_T *pstItem);
void KLS_FreeItems(USI_LIST_T *pstItems);
int32_t KLS_RecordListCount();

// Files and the writer (kls_file.cpp, kls_writer.cpp).
void KLS_LogFileSetInit();
void KLS_LogFileSetClear();
MPI_RESULT_E KLS_WriteIndexFile(uint32_t uiIndex);
MPI_RESULT_E KLS_FlushBuffer(const uint8_t *pucBuffer, uint32_t uiLength);
void KLS_WritePass();
void KLS_WriteLogWorkQueueRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker);

// Looks a [common] key up in the configuration store: 1024 with the value, else 1056.
MPI_RESULT_E KLS_KcfCommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize);

#endif

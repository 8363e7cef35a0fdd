/* Records of the path manager's performance, I/O count and reliability queries. */
#ifndef VXIOC_PERF_H
#define VXIOC_PERF_H

#include <stddef.h>
#include <stdint.h>

#include "vxioc_common.h"

/* The interval extremes that the driver's periodic statistics run keeps for a disk, a path and a
 * physical path; a query that returns them starts them again. */
struct VXIOC_PERF_EXTREMES_ST {
    uint64_t ullStatTime;       /* ms since power-on of the last statistics run */
    uint64_t ullMaxIops;
    /* No unsigned value is below 0, so code that lowers this field by a plain comparison would
       never leave the unset state; it has to test for 0 first. */
    uint64_t ullMinIops;        /* 0 while unset */
    /* One byte per millisecond is 1000 bytes per second, so a stored 5000 stands for 5,000,000
       bytes per second. */
    uint64_t ullMaxBandwidth;   /* bytes per millisecond */
    uint64_t ullMinBandwidth;
    uint64_t ullMaxResponseTime; /* ms */
    uint64_t ullMinResponseTime;
};

/* Performance block of the path and physical path records: the live totals (plain queries) or
 * the snapshot of the last statistics run with its extremes. Response times in milliseconds. */
struct VXIOC_PERF_BLOCK_ST {
    uint64_t ullNumOfReadsSuccess;
    uint64_t ullNumOfWritesSuccess;
    uint64_t ullNumOfReadErrors;
    uint64_t ullNumOfWriteErrors;
    uint64_t ullBytesOfReadsSuccess;
    uint64_t ullBytesOfWritesSuccess;
    /* A sum, not an average: 1200 ms over 400 reads gives 3 ms each. Whoever divides must first
       check that the count is not 0. */
    uint64_t ullTotalResonseTimeOfReads;
    uint64_t ullTotalResonseTimeOfWrites;
    /* The path record embeds this same block, so the slot exists there too without carrying a
       count. It must stay in place, because it holds stExtremes at 72. */
    uint64_t ullRetrytimes;     /* 64: physical path, plain query only */
    /* Held by value: 72 + 56 gives the block's 128 bytes with no tail padding. */
    struct VXIOC_PERF_EXTREMES_ST stExtremes; /* 72: snapshot queries only */
};

/* 0x18 */
struct VXIOC_DATA_DISK_PERF_ST {
    uint32_t uiDiskId;
    /* Named padding keeps the first counter at 8 even on ABIs that align 64-bit members to 4
       bytes, such as 32-bit x86 Linux. */
    uint8_t aucPad1[4];
    /* The six counters run in the same order as the first six of VXIOC_PERF_BLOCK_ST but start at
       8 and have no response times after them, so the two layouts cannot be cast to each other. */
    uint64_t ullReads;          /* 8 */
    uint64_t ullWrites;
    uint64_t ullReadErrors;
    uint64_t ullWriteErrors;
    uint64_t ullBytesRead;
    uint64_t ullBytesWritten;   /* 48 */
    /* The counters end at 56, and these 80 bytes bring the record to 136. A new field has to be
       carved out of them, since the command code carries the record size. */
    uint8_t aucReserved[80];
};

/* 0x21, uiQueryType: 0 the disk's snapshot, 1 a path's snapshot with its extremes, other values
 * (2) a path's live totals, which also keeps the driver counting for 70 seconds. */
#define VXIOC_PERF_QUERY_DISK 0u
/* Because such a query restarts the extremes, two pollers of the same path split the interval
   between them, and each sees only the peaks since the other's last call. */
#define VXIOC_PERF_QUERY_PATH_EXTREMES 1u
/* Polling every 60 seconds renews the 70-second window before it runs out; polling every 90
   seconds lets it lapse for 20 seconds unless something else renews it. */
#define VXIOC_PERF_QUERY_PLAIN 2u
/* Sizes the name in both the path and the physical path record, so a change moves every later
   field in both. */
#define VXIOC_PERF_DRIVER_NAME_LEN 128
#define VXIOC_PERF_ARRAY_SN_LEN 20
/* Two names of 282 bytes starting at 156 end at 720, a multiple of 8, so the performance block
   after them needs no padding. */
#define VXIOC_PERF_PORT_NAME_LEN 282
#define VXIOC_PERF_PORT_NAME_FILLED 241 /* the driver fills at most this much of a port name */
struct VXIOC_DATA_PATH_PERF_ST {
    uint32_t uiVlunId;          /* 0, out */
    uint32_t uiQueryType;
    uint32_t uiDiskId;          /* 8 */
    uint32_t uiArrayId;
    uint32_t uiTpgId;           /* 16 */
    uint32_t uiPathId;
    char szVenDriverName[VXIOC_PERF_DRIVER_NAME_LEN]; /* 24 */
    uint8_t aucReserved1[8];
    uint32_t uiCapability;      /* 160 */
    /* A serial number may use all 20 bytes, so string functions would run on into the reserved
       bytes. Copy it with its length into a buffer of 21 and terminate it there. */
    char aucArraySn[VXIOC_PERF_ARRAY_SN_LEN]; /* 164, not terminated */
    /* Fills 184 to 192, so that the block of 64-bit counters starts aligned. */
    uint8_t aucReserved2[8];
    struct VXIOC_PERF_BLOCK_ST stPerf; /* 192 */
    uint32_t uiSharedCard;      /* 320, plain query only */
    /* Rounds the end from 324 up to 328, keeping the size the same whether 64-bit members align to
       4 or to 8. */
    uint8_t aucReserved3[4];
};

/* 0x2B, ucQueryType: 1 the snapshot with its extremes, other values the live totals. */
#define VXIOC_PHYPATH_PERF_QUERY_EXTREMES 1u
struct VXIOC_DATA_PHYPATH_PERF_ST {
    uint32_t uiPhyPathId;
    /* The values differ from those of the path record: 0 selects the disk's snapshot there but
       live totals here. The field is also one byte wide, not four, so code that fills both records
       cannot share the assignment. */
    uint8_t ucQueryType;        /* 4 */
    uint8_t aucReserved1[3];
    uint32_t uiArrayId;         /* 8 */
    uint32_t uiTpgId;
    uint32_t uiCapability;      /* 16 */
    char szVenDriverName[VXIOC_PERF_DRIVER_NAME_LEN]; /* 20 */
    uint8_t aucReserved2[8];
    char szInitiatorWWN[VXIOC_PERF_PORT_NAME_LEN]; /* 156 */
    /* Offset 438 is not a multiple of 4, which is harmless only because char arrays need no
       alignment; a wider type here would shift the rest. */
    char szTargetWWN[VXIOC_PERF_PORT_NAME_LEN];    /* 438 */
    struct VXIOC_PERF_BLOCK_ST stPerf; /* 720 */
    uint32_t uiSharedCard;      /* 848, plain query only */
    uint8_t aucReserved3[4];
};

/* 0x68 and 0x69 */
#define VXIOC_IO_KIND_LATENCY 0u
#define VXIOC_IO_KIND_COUNT 1u
#define VXIOC_IO_SCOPE_PATH 1u
/* Both the reliability query and the command that clears the counts carry this record, so a change
   of layout affects the two together. */
struct VXIOC_DATA_IO_RELIABILITY_ST {
    uint32_t uiDiskId;
    uint32_t uiPathId;
    uint32_t uiKind;
    uint8_t ucScope;            /* 12 */
    uint8_t aucPad[3];
    uint64_t ullFailedIo;       /* 16 */
    uint64_t ullFailedOwnCmds;  /* 24 */
    uint64_t ullSDInFlight;     /* 32 */
    uint64_t ullDispatched;     /* 40 */
    uint64_t ullLastLatency;    /* 48 */
    uint64_t ullMaxLatency;
    /* The mean latency is this sum over ullLatencyCount, for example 900 over 300 is 3; with a
       count of 0 there is no mean to compute. */
    uint64_t ullLatencySum;     /* 64 */
    uint64_t ullLatencyCount;   /* 72 */
};

/* 0x6B */
struct VXIOC_DATA_PERF_RECORD_ST {
    uint8_t ucEnable;
    uint8_t aucPad[3];
    uint32_t uiDuration;        /* 4 */
    uint64_t ullStart;          /* 8 */
};

#ifdef __cplusplus
#include <type_traits>
/* offsetof is guaranteed only for standard-layout types, so this check backs the offset checks
   below. A virtual function or members of mixed access would break it. */
static_assert(std::is_standard_layout_v<VXIOC_PERF_EXTREMES_ST> &&
                  std::is_standard_layout_v<VXIOC_PERF_BLOCK_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_DISK_PERF_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PATH_PERF_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PHYPATH_PERF_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_IO_RELIABILITY_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PERF_RECORD_ST>,
              "performance records layout");
#endif
static_assert(sizeof(VXIOC_PERF_EXTREMES_ST) == 56 &&
                  offsetof(VXIOC_PERF_EXTREMES_ST, ullMaxIops) == 8 &&
                  offsetof(VXIOC_PERF_EXTREMES_ST, ullMaxBandwidth) == 24 &&
                  offsetof(VXIOC_PERF_EXTREMES_ST, ullMaxResponseTime) == 40 &&
                  offsetof(VXIOC_PERF_EXTREMES_ST, ullMinResponseTime) == 48,
              "interval extremes");
static_assert(sizeof(VXIOC_PERF_BLOCK_ST) == 128 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullBytesOfReadsSuccess) == 32 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullTotalResonseTimeOfReads) == 48 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullTotalResonseTimeOfWrites) == 56 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullRetrytimes) == 64 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, stExtremes) == 72,
              "performance block offsets");
static_assert(sizeof(VXIOC_DATA_DISK_PERF_ST) == 136 &&
                  offsetof(VXIOC_DATA_DISK_PERF_ST, ullReads) == 8 &&
                  offsetof(VXIOC_DATA_DISK_PERF_ST, ullBytesWritten) == 48,
              "VXIOC_DATA_DISK_PERF_ST");
/* The nested designator checks two layouts at once: the block at 192 plus its extremes at 72 gives
   264. */
static_assert(sizeof(VXIOC_DATA_PATH_PERF_ST) == 328 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiQueryType) == 4 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiDiskId) == 8 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiArrayId) == 12 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiTpgId) == 16 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiPathId) == 20 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, szVenDriverName) == 24 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiCapability) == 160 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, aucArraySn) == 164 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, stPerf) == 192 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, stPerf.stExtremes) == 264 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiSharedCard) == 320,
              "VXIOC_DATA_PATH_PERF_ST");
/* Here the block starts at 720, so the retry count lands at 784 and the extremes at 792. */
static_assert(sizeof(VXIOC_DATA_PHYPATH_PERF_ST) == 856 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, ucQueryType) == 4 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, uiArrayId) == 8 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, uiTpgId) == 12 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, uiCapability) == 16 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, szVenDriverName) == 20 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, szInitiatorWWN) == 156 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, szTargetWWN) == 438 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, stPerf) == 720 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, stPerf.ullRetrytimes) == 784 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, stPerf.stExtremes) == 792 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, uiSharedCard) == 848,
              "VXIOC_DATA_PHYPATH_PERF_ST");
static_assert(sizeof(VXIOC_DATA_IO_RELIABILITY_ST) == 80 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, uiPathId) == 4 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, uiKind) == 8 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ucScope) == 12 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullFailedIo) == 16 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullDispatched) == 40 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullLastLatency) == 48 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullMaxLatency) == 56 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullLatencySum) == 64 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullLatencyCount) == 72,
              "VXIOC_DATA_IO_RELIABILITY_ST");
static_assert(sizeof(VXIOC_DATA_PERF_RECORD_ST) == 16 &&
                  offsetof(VXIOC_DATA_PERF_RECORD_ST, uiDuration) == 4 &&
                  offsetof(VXIOC_DATA_PERF_RECORD_ST, ullStart) == 8,
              "VXIOC_DATA_PERF_RECORD_ST");
/* The size is part of each command code, so a record that grows without its code stops the build
   here instead of passing a wrong length at run time. */
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_DISK_PERF) == sizeof(VXIOC_DATA_DISK_PERF_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PATH_PERF) == sizeof(VXIOC_DATA_PATH_PERF_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PHYPATH_PERF) == sizeof(VXIOC_DATA_PHYPATH_PERF_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_IO_RELIABILITY) == sizeof(VXIOC_DATA_IO_RELIABILITY_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_CLEAR_IO_COUNT) == sizeof(VXIOC_DATA_IO_RELIABILITY_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PERF_RECORD) == sizeof(VXIOC_DATA_PERF_RECORD_ST),
              "performance codes carry their record sizes");

#endif

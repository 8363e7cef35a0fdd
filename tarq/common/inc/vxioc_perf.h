/* Records of the path manager's performance, I/O count and reliability queries. */
#ifndef VXIOC_PERF_H
#define VXIOC_PERF_H

#include <stddef.h>
#include <stdint.h>

#include "vxioc_common.h"

/* Performance block of the path and physical path records: cumulative counters (classic
 * modes) or the current interval (update modes). */
struct VXIOC_PERF_BLOCK_ST {
    uint64_t ullReads;
    uint64_t ullWrites;
    uint64_t ullReadErrors;
    uint64_t ullWriteErrors;
    uint64_t ullBytesRead;
    uint64_t ullBytesWritten;
    uint64_t ullReadResponseMs;
    uint64_t ullWriteResponseMs;
    uint64_t ullRetried;        /* 64: physical path, cumulative only */
    uint64_t ullIntervalStartMs; /* 72: interval only */
    uint64_t ullMaxIops;
    uint64_t ullMinIops;
    uint64_t ullMaxRate;
    uint64_t ullMinRate;
    uint64_t ullMaxLatency;
    uint64_t ullMinLatency;
};

/* 0x18 */
struct VXIOC_DATA_DISK_PERF_ST {
    uint32_t uiDiskId;
    uint8_t aucPad1[4];
    uint64_t ullReads;          /* 8 */
    uint64_t ullWrites;
    uint64_t ullReadErrors;
    uint64_t ullWriteErrors;
    uint64_t ullBytesRead;
    uint64_t ullBytesWritten;   /* 48 */
    uint8_t aucReserved[80];
};

/* 0x21: mode 1 interval block of a path, 0 interval block of the disk, other cumulative. */
#define VXIOC_PERF_MODE_DISK_UPDATE 0u
#define VXIOC_PERF_MODE_PATH_UPDATE 1u
struct VXIOC_DATA_PATH_PERF_ST {
    uint32_t uiVlunId;          /* 0, out */
    uint32_t uiMode;
    uint32_t uiDiskId;          /* 8 */
    uint32_t uiArrayId;
    uint32_t uiTpgId;           /* 16 */
    uint32_t uiPathId;
    char szVenDriverName[136];  /* 24 */
    uint32_t uiCapability;      /* 160 */
    char szArraySn[20];         /* 164 */
    uint8_t aucPad1[8];
    struct VXIOC_PERF_BLOCK_ST stPerf; /* 192 */
    uint32_t uiSharedCardFlag;  /* 320 */
    uint8_t aucPad2[4];
};

/* 0x2B */
struct VXIOC_DATA_PHYPATH_PERF_ST {
    uint32_t uiPhyPathId;
    uint8_t ucInterval;         /* 4: 1 interval block */
    uint8_t aucPad1[3];
    uint32_t uiArrayId;         /* 8 */
    uint32_t uiTpgId;
    uint32_t uiCapability;      /* 16 */
    char szVenDriverName[136];  /* 20 */
    char szInitiatorWWN[241];   /* 156 */
    uint8_t aucPad2[41];
    char szTargetWWN[241];      /* 438 */
    uint8_t aucPad3[41];
    struct VXIOC_PERF_BLOCK_ST stPerf; /* 720 */
    uint32_t uiSharedCardFlag;  /* 848 */
    uint8_t aucPad4[4];
};

/* 0x68 and 0x69 */
#define VXIOC_IO_KIND_LATENCY 0u
#define VXIOC_IO_KIND_COUNT 1u
#define VXIOC_IO_SCOPE_PATH 1u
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
static_assert(std::is_standard_layout_v<VXIOC_PERF_BLOCK_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_DISK_PERF_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PATH_PERF_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PHYPATH_PERF_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_IO_RELIABILITY_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PERF_RECORD_ST>,
              "performance records layout");
#endif
static_assert(sizeof(VXIOC_PERF_BLOCK_ST) == 128, "performance block");
static_assert(offsetof(VXIOC_PERF_BLOCK_ST, ullRetried) == 64 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullIntervalStartMs) == 72 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullMaxIops) == 80 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullMaxRate) == 96 &&
                  offsetof(VXIOC_PERF_BLOCK_ST, ullMaxLatency) == 112,
              "performance block offsets");
static_assert(sizeof(VXIOC_DATA_DISK_PERF_ST) == 136 &&
                  offsetof(VXIOC_DATA_DISK_PERF_ST, ullReads) == 8 &&
                  offsetof(VXIOC_DATA_DISK_PERF_ST, ullBytesWritten) == 48,
              "VXIOC_DATA_DISK_PERF_ST");
static_assert(sizeof(VXIOC_DATA_PATH_PERF_ST) == 328 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiMode) == 4 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiPathId) == 20 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, szVenDriverName) == 24 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiCapability) == 160 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, szArraySn) == 164 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, stPerf) == 192 &&
                  offsetof(VXIOC_DATA_PATH_PERF_ST, uiSharedCardFlag) == 320,
              "VXIOC_DATA_PATH_PERF_ST");
static_assert(sizeof(VXIOC_DATA_PHYPATH_PERF_ST) == 856 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, uiArrayId) == 8 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, uiCapability) == 16 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, szVenDriverName) == 20 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, szInitiatorWWN) == 156 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, szTargetWWN) == 438 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, stPerf) == 720 &&
                  offsetof(VXIOC_DATA_PHYPATH_PERF_ST, uiSharedCardFlag) == 848,
              "VXIOC_DATA_PHYPATH_PERF_ST");
static_assert(sizeof(VXIOC_DATA_IO_RELIABILITY_ST) == 80 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ucScope) == 12 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullFailedIo) == 16 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullDispatched) == 40 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullLastLatency) == 48 &&
                  offsetof(VXIOC_DATA_IO_RELIABILITY_ST, ullLatencyCount) == 72,
              "VXIOC_DATA_IO_RELIABILITY_ST");
static_assert(sizeof(VXIOC_DATA_PERF_RECORD_ST) == 16 &&
                  offsetof(VXIOC_DATA_PERF_RECORD_ST, uiDuration) == 4 &&
                  offsetof(VXIOC_DATA_PERF_RECORD_ST, ullStart) == 8,
              "VXIOC_DATA_PERF_RECORD_ST");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_DISK_PERF) == sizeof(VXIOC_DATA_DISK_PERF_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PATH_PERF) == sizeof(VXIOC_DATA_PATH_PERF_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PHYPATH_PERF) == sizeof(VXIOC_DATA_PHYPATH_PERF_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_IO_RELIABILITY) == sizeof(VXIOC_DATA_IO_RELIABILITY_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_CLEAR_IO_COUNT) == sizeof(VXIOC_DATA_IO_RELIABILITY_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PERF_RECORD) == sizeof(VXIOC_DATA_PERF_RECORD_ST),
              "performance codes carry their record sizes");

#endif

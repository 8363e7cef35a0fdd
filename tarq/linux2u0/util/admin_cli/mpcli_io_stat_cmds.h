// Handlers of the I/O statistics commands beside "show iostat": the I/O count and latency views,
// the latency threshold, and the clearing of I/O counters and physical path statistics.
#ifndef MPCLI_IO_STAT_CMDS_H
#define MPCLI_IO_STAT_CMDS_H

#include <stdbool.h>
#include <stdint.h>

#define MPCLI_IO_EVENT_SET_LATENCY 0x53415155u
#define MPCLI_IO_EVENT_CLEAR_COUNT 0x53415156u
#define MPCLI_IO_EVENT_CLEAR_PATH_STAT 0x53415164u

/* "show io_count" and "show io_latency": 1 when shown, else 0. */
uint8_t MPCLI_ShowIoCount(uint32_t argc, char **argv);
uint8_t MPCLI_ShowIoLatency(uint32_t argc, char **argv);
/* One table per named vlun, rows by path id; kind 1 counts, 0 latencies. */
bool MPCLI_ShowIoReliabilityByVlunId(char *word, uint32_t kind);
/* One table of every vlun, rows by vlun id. */
bool MPCLI_ShowIoReliabilityAll(uint32_t kind);

uint8_t MPCLI_SetIOLatencyThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_ShowIOLatencyThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_ClearIoCount(uint32_t argc, char **argv);

/* "clear path_statistic": by path ids, by array ids or every path; 1 once the summary is reached. */
uint8_t MPCLI_ClearPathStatistic(uint32_t argc, char **argv);
int32_t MPICLI_ClearPathStatisticByPathID(char *word, const char *input);
bool MPICLI_ClearPathStatisticByArrayID(char *word, const char *input);
bool MPICLI_ClearAllPathStatistic(const char *input);

#endif

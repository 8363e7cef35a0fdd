// The driver's switches and workers as the driver reports them: show alarmenable,
// path_reliability_enable, shortest_iopath and workerstate.
#ifndef MPCLI_SHOW_SWITCH_H
#define MPCLI_SHOW_SWITCH_H

#include <stdint.h>

#include "uil_drv_ctrl.h"

#define MPCLI_SWITCH_TEXT_LEN 65
#define MPCLI_WORKER_NAME_LEN 30

/* Each prints the driver's text: 1 when printed, else 0. */
uint8_t MPCLI_ShowAlarmEnable(uint32_t argc, char **argv);
uint8_t MPCLI_ShowReliabilityEnable(uint32_t argc, char **argv);
uint8_t MPCLI_ShowAlignmentEnable(uint32_t argc, char **argv);
/* One line per worker of the driver's work queues: 1 when the workers were read, else 0. */
uint8_t MPCLI_ShowWorker(uint32_t argc, char **argv);
void MPCLI_PrintWorkerInfo(const VXIOC_DATA_WORKER_INFO_ST *info);

#endif

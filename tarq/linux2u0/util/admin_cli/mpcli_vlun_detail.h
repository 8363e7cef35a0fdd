// The detail block of a common vlun ("VLUN#%u Information" with its controllers and paths, the
// configuration in force with "verbose", the device LUN id, manual I/O suspension and device
// type), and the path and configuration lines the aggregated details print as well.
#ifndef MPCLI_VLUN_DETAIL_H
#define MPCLI_VLUN_DETAIL_H

#include <stdint.h>

#include "uil_disk_query.h"
#include "uil_full_cfg.h"
#include "uil_path_info.h"
#include "uil_vlun_ctrl.h"

#define MPCLI_VLUN_DETAIL_WIDTH 55u
#define MPCLI_SPECIAL_LUN_PE 0x1000000u
#define MPCLI_NO_INDENT 37 /* indent mark of the shared-module path lines: no indent */

void MPCLI_PrintCommonVlunDetailInfo(int32_t diskId, UIL_VLUN_INFO_T vlun, uint8_t verbose);
void MPCLI_PrintDiskDetailInfo(const UIL_DISK_INFO_T *disk);
void MPCLI_PrintPathInfo(const UIL_PATH_INFO_T *path);
void MPCLI_PrintDiskSharedCardPathInfo(const UIL_DISK_INFO_T *disk, uint8_t indent);
void MPCLI_PrintConfigForVLUN(const UIL_FULL_CFG_T *cfg);

#endif

// "show vxconfig": the configuration in force of the common scope, of one array or of one vlun.
#ifndef MPCLI_SHOW_VXCONFIG_H
#define MPCLI_SHOW_VXCONFIG_H

#include <stdint.h>

#include "uil_full_cfg.h"

#define MPCLI_VXCONFIG_RULE_WIDTH 55u

/* "show vxconfig [array_id=<ID>|vlun_id=<ID>]": 1 when a view was printed, else 0. */
uint8_t MPCLI_ShowVxConfig(uint32_t argc, char **argv);
uint8_t MPCLI_ShowCommonVxConfig(void);
uint8_t MPCLI_ShowArrayVxConfig(uint32_t arrayId);
uint8_t MPCLI_ShowVlunVxConfig(uint32_t vlunId);
/* The whole common view: basic, advanced, path reliability and TwinSite blocks. */
void MPCLI_PrintVxConfigForCommon(const UIL_FULL_CFG_T *cfg);
void MPCLI_PrintVxConfigForBasicInfo(const UIL_FULL_CFG_T *cfg);
void MPCLI_PrintVxConfigForAdvancedInfo(const UIL_FULL_CFG_T *cfg);
void MPCLI_PrintVxConfigForPathReliability(const UIL_FULL_CFG_T *cfg);
void MPCLI_PrintVxConfigForTwinSite(const UIL_FULL_CFG_T *cfg);
/* The view of one array or vlun: six lines, and the TwinSite lines when the split size is not 0. */
void MPCLI_PrintVxConfigForArrayVLUN(const UIL_FULL_CFG_T *cfg);

#endif

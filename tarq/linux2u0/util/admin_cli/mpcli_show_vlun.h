// "show vlun": the vlun tables of one or all arrays, or the detail of vluns named by id or by the
// host's disk name, each through the type filter.
#ifndef MPCLI_SHOW_VLUN_H
#define MPCLI_SHOW_VLUN_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_vlun_ctrl.h"

#define MPCLI_DISK_NAME_BUF_LEN 33

uint8_t MPCLI_ShowVLun(uint32_t argc, char **argv);
bool MPCLI_ShowVLunByArrayId(uint32_t argc, char **argv);
bool MPCLI_ShowVLunById(uint32_t argc, char **argv);
bool MPCLI_ShowVLunByName(uint32_t argc, char **argv);
bool MPCLI_CheckShowVLunPara(uint32_t argc, char **argv);
bool MPCLI_CheckShowVLunByArrayPara(uint32_t argc, char **argv, int32_t *filter);
bool MPCLI_IsVerbose(uint32_t argc, char **argv);
bool MPCLI_GetVlunIdByName(const char *word, const char *key, uint32_t *vlunId, char *name);
void MPCLI_PrintVlunDetailByType(uint8_t verbose, UIL_VLUN_INFO_T vlun);

#endif

// "show path [id=<ID1,ID2,...>|array_id=<ID>]": one physical path table per array, with widths
// computed afresh for each, or the detail block of each listed physical path.
#ifndef MPCLI_SHOW_PATH_H
#define MPCLI_SHOW_PATH_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_path_info.h"
#include "uil_util.h"

uint8_t MPCLI_ShowPath(uint32_t argc, char **argv);
bool MPCLI_CheckShowPathPara(const char *word, char *key, uint32_t keySize, char *value,
                             uint32_t valueSize);
bool MPICLI_ShowPathByID(char *word);
bool MPICLI_ShowPathByArray(int32_t arrayId);
bool MPCLI_ShowPathAll(void);
bool MPCLI_GetFcPortType(uint32_t portType, char *out, uint32_t size);
void MPCLI_PrintPhyPathHead(UIL_LIST_HEAD_T *head);
void MPCLI_PrintPhyPathInfo(const UIL_PATH_INFO_T *path);
void MPCLI_PrintPhyPathForDetail(const UIL_PATH_INFO_T *path);
void MPCLI_PrintPhyPathDetailLines(const UIL_PATH_INFO_T *path);

#endif

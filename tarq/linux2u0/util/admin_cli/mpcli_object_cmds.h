// Handlers of the object commands: rebalance and the block devices of vluns, migration, the
// physical path check, obsolete paths and the support-array list. Each takes its words from its
// own keyword on and returns 1 when done (or stopped by "n"), 0 when refused or failed.
#ifndef MPCLI_OBJECT_CMDS_H
#define MPCLI_OBJECT_CMDS_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_hba_query.h"
#include "uil_path_info.h"

/* Rebalance and the vluns' block devices. */
uint8_t MPCLI_StartRebalancelun(uint32_t argc, char **argv);
uint8_t MPCLI_RestoreVlun(uint32_t argc, char **argv);
uint8_t MPCLI_DelVlun(uint32_t argc, char **argv);
/* One argument word of restore or delete: 1024 when an operation ran (its success in *ok), 1030
 * after a usage text. */
int32_t MPCLI_RestoreVlunByParam(char *word, bool *ok);
int32_t MPCLI_DelVlunByParam(char *word, bool *ok);
bool MPCLI_RestoreAllVlun(void);
bool MPCLI_DelAllVlun(void);
bool MPCLI_RestoreVlunById(const uint32_t *ids, uint32_t count);
bool MPCLI_DelVlunById(const uint32_t *ids, uint32_t count);
bool MPCLI_RestoreVlunByWwn(const char *wwn);
bool MPCLI_DelVlunByWwn(const char *wwn);
bool MPCLI_DelVlunByName(const char *name);
bool MPCLI_ParseVlunIds(uint32_t *ids, uint32_t *count, uint32_t capacity, char *word);
/* The value of "wwn=" (32 letters or digits, lower-cased) or "disk=" (at most 32 characters). */
bool MPCLI_GetWwnParam(char *value, uint32_t size, const char *word);
bool MPCLI_GetDiskNameParam(char *value, uint32_t size, const char *word);

/* Migration, the physical path check and obsolete paths. */
uint8_t MPCLI_StartMigration(uint32_t argc, char **argv);
bool MPCLI_CheckMigrationPara(uint32_t argc, char **argv, uint32_t *vlunId, char *direction,
                              char *rollback, uint32_t size);
void MPCLI_GetMigrationFlags(const char *direction, const char *rollback, uint8_t *dstIsPrior,
                             uint8_t *rollBack);
uint8_t MPCLI_StartPhyPathCheck(uint32_t argc, char **argv);
uint8_t MPCLI_ClearObsoletePath(uint32_t argc, char **argv);
/* 1 when the HBA of the path's initiator port is enabled; otherwise a message and 0. */
uint8_t MPCLI_CheckHbaInfo(const UIL_PATH_INFO_T *path);

/* The support-array list. */
uint8_t MPCLI_AddSupportArrayList(uint32_t argc, char **argv);
uint8_t MPCLI_DelSupportArrayList(uint32_t argc, char **argv);
uint8_t MPCLI_ShowSupportArrayList(uint32_t argc, char **argv);
bool MPCLI_ArraylistParseParameter(uint32_t argc, char **argv, char *vendor, char *product,
                                   char *driver, uint32_t size, int32_t *driverGiven,
                                   uint32_t required);
bool MPCLI_ArraylistSaveParam(const char *key, char *vendor, char *product, char *driver,
                              uint32_t size, const char *value);

#endif

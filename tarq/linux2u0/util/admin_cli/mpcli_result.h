// Result messages of the command handlers, the vlun type warnings, the image update reminder,
// the y/n confirmation and the command text for the operation log.
#ifndef MPCLI_RESULT_H
#define MPCLI_RESULT_H

#include <stdbool.h>
#include <stdint.h>

#define MPCLI_MSG_INTERNAL_ERROR "Failed to execute the command due to internal errors.\n"
#define MPCLI_PACKAGES_INFO_FILE "/etc/Varnex.packages.info"
#define MPCLI_SOLUTION_TYPE_KEY "q380p_solutionType"
#define MPCLI_CMD_TEXT_MAX 512
#define MPCLI_TYPE_PREFIX "type="

/* The vlun type filter of the views. */
enum MPCLI_VLUN_TYPE_E {
    MPCLI_VLUN_TYPE_ALL = 0x24,
    MPCLI_VLUN_TYPE_COMMON = 0x25,
    MPCLI_VLUN_TYPE_TWINSITE = 0x26,
    MPCLI_VLUN_TYPE_MIGRATION = 0x27,
    MPCLI_VLUN_TYPE_PE = 0x29,
    MPCLI_VLUN_TYPE_INVALID = 0x2A,
};

void MPCLI_PrintInternalError(void);
/* 1057 and 1039 name the missing array or vlun; otherwise the per-object failure (flag 1) or the
 * internal error. */
void MPCLI_PrintResultByCode(int32_t code, const char *idText, uint8_t perObject);
void MPCLI_WarnVlunTypeById(uint32_t vlunId, int32_t filter);
void MPCLI_WarnVlunType(uint8_t vlunType, const char *idText, int32_t filter);
void MPCLI_WarnVlunNotType(const char *idText, int32_t filter, const char *prefix);
void MPCLI_PrintUpdateImageForLinux(void);
/* Asks question until "y" or "n" and Enter: true for "y". The end of input answers "n". */
bool MPCLI_GetUserConfirm(const char *question);
/* The words, each behind one blank, at most 512 characters, for the operation log. */
void MPCLI_GetUserInput(int32_t argc, char **argv, char *out, int32_t size);

#endif

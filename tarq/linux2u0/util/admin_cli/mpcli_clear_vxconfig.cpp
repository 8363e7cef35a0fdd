// "clear vxconfig": removes what the user configuration holds for one array or one vlun, in the
// file and in the driver, so that the object falls back on the wider scope's values.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpi_usr.h"
#include "uil_cfg_delete.h"
#include "uil_object_query.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

// Deletes the stored settings of one array or vlun and records the outcome in the operation log.
// The entry point splits its argument into key and digits, converts the digits and picks the array
// or the vlun function by the key. Both functions look the object up, delete by id together with
// the serial number or WWN found, write the log line and then end the lookup. They print their own
// errors, so the entry point adds just the success message.
constexpr uint32_t kEventClear = 0x53415137;
constexpr const char *kVerbClear = "clear";
// Serves both the key and the digits: the largest id, 4294967295, has 10 digits and needs 11 bytes
// with its terminator.
constexpr uint32_t kIdTextLen = 12;
constexpr const char *kUsageClear =
    MPCLI_MSG_INVALID_USAGE "    -- clear vxconfig array_id=<ID>|vlun_id=<ID>\n";

/* The id of the digits; false above 32 bits, which would name another object. */
bool ParseObjectId(const char *digits, uint32_t *id)
{
    // strtoull sets errno on overflow but does not reset it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = strtoull(digits, &end, 10);
    // Rejects text without digits, text after the digits such as "12a", and large values:
    // 4294967296 would turn into id 0 in the cast below.
    if (errno != 0 || end == digits || *end != '\0' || value > UINT32_MAX) {
        return false;
    }
    *id = (uint32_t)value;
    return true;
}

}  // namespace

bool MPCLI_ClearArrayVxconfig(uint32_t arrayId, const char *userInput)
{
    if (userInput == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pacPrint");
        return false;
    }
    UIL_OPER_LOG_PARA_T para = {};
    para.uiObjType = UIL_OPER_OBJ_ARRAY;
    para.uiObjId = arrayId;
    UIL_ARRAY_INFO_T info = {};
    // A failed lookup is logged with result 0 and returns at once, without the matching end call.
    // From here on, each way out has to pass INTF_UIL_GetArrayInfoEnd.
    if (INTF_UIL_GetArrayInfoStart(arrayId, &info) != MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, kVerbClear, userInput, kEventClear, 0, &para);
        (void)printf("The disk array whose ID is %u does not exist.\n", arrayId);
        (void)fflush(stdout);
        return false;
    }
    const int code = INTF_UIL_DelArrayConfig(MPCLI_ORIGIN, arrayId, info.szArraySn, nullptr, &para);
    bool done = code == MPI_RET_OK;
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, kVerbClear, userInput, kEventClear, done ? 1 : 0, &para);
    if (!done) {
        (void)printf("Clear config information for array id %u failed.\n", arrayId);
        (void)fflush(stdout);
    }
    // Comes last because the deletion reads the serial number out of info.
    INTF_UIL_GetArrayInfoEnd(&info);
    return done;
}

// Twin of MPCLI_ClearArrayVxconfig with the WWN in place of the serial number. A change to the
// order of lookup, deletion, logging and end call belongs in both.
bool MPCLI_ClearVlunVxconfig(uint32_t vlunId, const char *userInput)
{
    if (userInput == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pacPrint");
        return false;
    }
    UIL_OPER_LOG_PARA_T para = {};
    para.uiObjType = UIL_OPER_OBJ_VLUN;
    para.uiObjId = vlunId;
    UIL_VLUN_INFO_T info = {};
    if (INTF_UIL_GetVLunInfoStart(vlunId, &info) != MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, kVerbClear, userInput, kEventClear, 0, &para);
        (void)printf("The VLUN whose ID is %u does not exist.\n", vlunId);
        (void)fflush(stdout);
        return false;
    }
    const int code = INTF_UIL_DelLunConfig(MPCLI_ORIGIN, vlunId, info.szWwn, nullptr, &para, 1);
    const bool done = code == MPI_RET_OK;
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, kVerbClear, userInput, kEventClear, done ? 1 : 0, &para);
    if (!done) {
        (void)printf("Clear config information for vlun id %u failed.\n", vlunId);
        (void)fflush(stdout);
    }
    INTF_UIL_GetVLunInfoEnd(&info);
    return done;
}

uint8_t MPCLI_ClearVxconfig(uint32_t argc, char **argv)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    char acKey[kIdTextLen] = {0};
    char acDigits[kIdTextLen] = {0};
    uint32_t id = 0;
    // The order of the tests matters: argv[1] is read only once the word count is known to be 2,
    // and the digits are converted only after the split succeeded.
    if (argc != 2 || argv[1] == nullptr ||
        MPCLI_ParseArrayOrVlunId(argv[1], acKey, sizeof(acKey), acDigits, sizeof(acDigits)) !=
            MPI_RET_OK ||
        !ParseObjectId(acDigits, &id)) {
        MPCLI_PrintText(kUsageClear);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    // Any key other than array_id is handled as a vlun, so this relies on the parser above having
    // let through just the two keys.
    const bool done = strcmp(acKey, MPCLI_KEY_ARRAY_ID) == 0 ? MPCLI_ClearArrayVxconfig(id, acInput)
                                                            : MPCLI_ClearVlunVxconfig(id, acInput);
    if (!done) {
        return 0;
    }
    MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
    return 1;
}

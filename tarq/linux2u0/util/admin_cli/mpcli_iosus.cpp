// "start iosuspension" and "stop iosuspension": I/O of one vlun held for a given time, or released.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

// Holds or releases the I/O of one vlun through a single control call. Both handlers prepare a
// zeroed log record and the input text, then check their words; a bad word list ends in the usage
// text, with no operation log entry. They meet in MPCLI_CtrlIOSus, which looks the vlun up, sends
// the time in milliseconds, and writes one log entry with the outcome. The record goes there by
// value, so its object id and value text must be filled in before that call.
constexpr uint32_t kEventStart = 0x53415145;
constexpr uint32_t kEventStop = 0x53415146;
constexpr uint32_t kMsPerSecond = 1000;

/* The record zeroed, then the words checked for presence, and the user input text built. */
bool BeginIOSus(uint32_t argc, char **argv, UIL_OPER_LOG_PARA_T *para, char *input, int32_t size)
{
    // The handlers declare the record without an initializer, so this is what gives the fields
    // they do not set a defined value of zero.
    if (memset_s(para, sizeof(*para), 0, sizeof(*para)) != EOK) {
        UIL_LOG_CONDITION("(errnoRet != EOK)");
        return false;
    }
    // Must come before the input text is built from the words; on false the handler returns 0 and
    // adds no usage text of its own.
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return false;
    }
    MPCLI_GetUserInput((int32_t)argc, argv, input, size);
    return true;
}

/* "vlun_id=<ID>" with exactly one id; the parser prints why it refuses a word. */
bool ParseOneVlun(char *word, uint32_t *vlunId)
{
    // The parser gets room for one id, and the count test also refuses a word that parsed but gave
    // no id, so vlunId is meaningful only after true.
    uint32_t count = 0;
    return MPCLI_ParseIdList(word, MPCLI_KEY_VLUN_ID, vlunId, 1, &count, MPCLI_ID_KIND_VLUN) &&
           count != 0;
}

}  // namespace

void MPCLI_PrintStartIOSusUsage(void)
{
    MPCLI_PrintText("Error: Invalid input!\n Usage:\n        start iosuspension vlun_id=<ID> "
                    "timeout=<time>\n"
                    "                                       --  Start io suspension for specific "
                    "vlun.\n"
                    "                                       --  time is in the range 1-2592000, "
                    "unit is second.\n"
                    "                                       --  recommendatory time value is 20.\n");
}

void MPCLI_PrintStopIOSusUsage(void)
{
    MPCLI_PrintText("Error: Invalid input!\n Usage:\n        stop iosuspension vlun_id=<ID>\n"
                    "                                       --  Stop io suspension for specific "
                    "vlun.\n");
}

uint8_t MPCLI_CtrlIOSus(const char *action, uint32_t vlunId, uint32_t timeSec,
                        const char *userInput, UIL_OPER_LOG_PARA_T para)
{
    // Only the first five characters are compared, and whatever does not begin with "start" is
    // handled as a stop.
    const bool start = strncmp(action, "start", 5) == 0;
    const char *verb = start ? "start" : "stop";
    const uint32_t eventId = start ? kEventStart : kEventStop;
    UIL_VLUN_INFO_T info = {};
    // Looking the vlun up first gives a missing one its own message instead of the general
    // internal error.
    if (INTF_UIL_GetVLunInfoStart(vlunId, &info) != MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, verb, userInput, eventId, 0, &para);
        (void)printf("The VLUN whose ID is %u does not exist.\n", vlunId);
        (void)fflush(stdout);
        return 0;
    }
    // Only the vlun's existence matters here, so the info is given back at once and the returns
    // below have nothing to release.
    INTF_UIL_GetVLunInfoEnd(&info);
    // The control call takes milliseconds: a timeout of 20 is sent as 20000, while a stop sends 0
    // whatever timeSec holds.
    const uint32_t timeMs = start ? timeSec * kMsPerSecond : 0;
    if (INTF_UIL_CtrlIOSus(MPCLI_ORIGIN, vlunId, (int32_t)timeMs) == MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, verb, userInput, eventId, 1, &para);
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        return 1;
    }
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, verb, userInput, eventId, 0, &para);
    MPCLI_PrintInternalError();
    return 0;
}

uint8_t MPCLI_StartIOSus(uint32_t argc, char **argv)
{
    UIL_OPER_LOG_PARA_T para;
    char acInput[MPCLI_CMD_TEXT_LEN];
    if (!BeginIOSus(argc, argv, &para, acInput, sizeof(acInput))) {
        return 0;
    }
    uint32_t vlunId = 0;
    char acTimeout[MPCLI_VALUE_LEN] = {0};
    // The order matters: argv[1] and argv[2] are read only once argc is known to be 3, and the
    // timeout text is checked only after it has been extracted.
    if (argc != 3 || !ParseOneVlun(argv[1], &vlunId) ||
        !MPCLI_GetValueByKeyFromCmdline(argv[2], "timeout", acTimeout, sizeof(acTimeout)) ||
        !INTF_UIL_CheckCfgValid("manual_io_timeout", acTimeout)) {
        MPCLI_PrintStartIOSusUsage();
        return 0;
    }
    // There is no check for stray characters here; the conversion relies on the manual_io_timeout
    // check above having accepted the text.
    const uint32_t timeSec = (uint32_t)strtoul(acTimeout, nullptr, 10);
    para.uiObjId = vlunId;
    // A value that does not fit gives -1, and the command stops before any I/O is held.
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%u", timeSec) ==
        -1) {
        UIL_LOG_CONDITION("(errnoRet == -1)");
        return 0;
    }
    return MPCLI_CtrlIOSus("start", vlunId, timeSec, acInput, para);
}

uint8_t MPCLI_StopIOSus(uint32_t argc, char **argv)
{
    UIL_OPER_LOG_PARA_T para;
    char acInput[MPCLI_CMD_TEXT_LEN];
    if (!BeginIOSus(argc, argv, &para, acInput, sizeof(acInput))) {
        return 0;
    }
    uint32_t vlunId = 0;
    if (argc != 2 || !ParseOneVlun(argv[1], &vlunId)) {
        MPCLI_PrintStopIOSusUsage();
        return 0;
    }
    // For a stop the logged value is the vlun id, where a start logs the timeout.
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%u", vlunId) ==
        -1) {
        UIL_LOG_CONDITION("(errnoRet == -1)");
        return 0;
    }
    return MPCLI_CtrlIOSus("stop", vlunId, 0, acInput, para);
}

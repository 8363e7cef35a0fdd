// "set io_latency_threshold", "show io_latency_threshold" and "clear io_count": the latency at
// which the driver reports a slow path, and the reset of the driver's I/O error counters.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_result.h"
#include "mpi_usr.h"
#include "uil_oper_log.h"
#include "uil_phypath_query.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

// Handles three commands on the driver's I/O latency threshold and error counters. Each handler
// checks its words, calls one library function and returns 1 on success or 0 otherwise. The two
// commands that change something also rebuild the typed text and prepare a log record before the
// call, then pass the result to a common report step that writes the operation log and prints the
// outcome. Showing the threshold changes nothing and is not logged.
const char kSetUsageLong[] =
    "Error: Invalid input!\nUsage:\n"
    "set io_latency_threshold=<time>        --  set io latency threshold.\n"
    "                                       --  time is in the range 0~120000, unit is ms.\n"
    "                                       --  0 means do not print the I/O latency event.\n"
    "                                       --  Default is " VX_UCFG_DEFAULT_IO_LATENCY_THRESHOLD ".\n";
// Shown when no value can be taken from the word; a wrong word count or a refused value gets the
// long text with the range.
const char kSetUsageShort[] = "Error: Invalid input!\nUsage:\n           --set io_latency_threshold=<time>\n";

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

/* The operation-log line of a change, then the outcome on the screen: 1 when it was made. */
uint8_t Report(int32_t ret, const char *verb, const char *input, uint32_t event,
               const UIL_OPER_LOG_PARA_T *para)
{
    // One flag serves as the logged result, the choice of message and the handler's return value.
    const uint8_t ok = ret == MPI_RET_OK ? 1 : 0;
    // Failed changes are logged as well as successful ones. Input refused by the handlers never
    // gets here and leaves no log line.
    INTF_UIL_WriteOperLog("CLI", verb, input, event, ok, para);
    if (ok == 1) {
        Print("Succeeded in executing the command.\n");
    } else {
        MPCLI_PrintInternalError();
    }
    return ok;
}

}  // namespace

uint8_t MPCLI_SetIOLatencyThreshold(uint32_t argc, char **argv)
{
    // The verb is already stripped: the single word is the whole "io_latency_threshold=<time>".
    if (argc != 1 || argv == nullptr || argv[0] == nullptr) {
        Print(kSetUsageLong);
        return 0;
    }
    char acValue[MPCLI_KEY_BUF_LEN];
    if (memset_s(acValue, sizeof(acValue), 0, sizeof(acValue)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return 0;
    }
    if (!MPCLI_GetStringFromEqual(argv[0], acValue, MPCLI_PART_VALUE, sizeof(acValue))) {
        Print(kSetUsageShort);
        return 0;
    }
    // The value stays text throughout; its range is judged by the rules of the configuration item,
    // not by a number parsed here.
    if (!INTF_UIL_CheckCfgValid(UIL_IO_LATENCY_ITEM, acValue)) {
        Print(kSetUsageLong);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_MAX + 1] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    UIL_OPER_LOG_PARA_T stPara;
    // The log record is filled before the threshold is set, so a failure here returns with nothing
    // changed. The length includes the NUL: "500" copies 4 bytes.
    if (memset_s(&stPara, sizeof(stPara), 0, sizeof(stPara)) != EOK ||
        memcpy_s(stPara.szValue, sizeof(stPara.szValue), acValue, strlen(acValue) + 1) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return 0;
    }
    // The setter runs while the arguments are evaluated, so the change has been tried before
    // Report writes its log line.
    return Report(INTF_UIL_SetIOLatencyThreshold(acValue), "set", acInput,
                  MPCLI_IO_EVENT_SET_LATENCY, &stPara);
}

uint8_t MPCLI_ShowIOLatencyThreshold(uint32_t argc, char **argv)
{
    if (argc != 1 || argv == nullptr) {
        Print("Error: Invalid input!\nUsage:\n    -- show io_latency_threshold\n");
        return 0;
    }
    char acText[MPCLI_KEY_BUF_LEN] = {0};
    int32_t threshold = 0;
    // The call fills both a text and a number; only the number is printed.
    if (INTF_UIL_GetIoLatencyThreshold(acText, sizeof(acText), &threshold) != MPI_RET_OK) {
        MPCLI_PrintInternalError();
        return 0;
    }
    (void)printf("io_latency_threshold : %d\n", threshold);
    (void)fflush(stdout);
    return 1;
}

uint8_t MPCLI_ClearIoCount(uint32_t argc, char **argv)
{
    if (argc != 1 || argv == nullptr) {
        Print("Error: Invalid input!\nUsage:\n    -- clear io_count\n");
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_MAX + 1] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    UIL_OPER_LOG_PARA_T stPara;
    // Clearing has no value to record, so the log parameters stay zeroed. As with the setter, this
    // comes before the counters are touched.
    if (memset_s(&stPara, sizeof(stPara), 0, sizeof(stPara)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return 0;
    }
    return Report(INTF_UIL_ClearIoCount(), "clear", acInput, MPCLI_IO_EVENT_CLEAR_COUNT, &stPara);
}

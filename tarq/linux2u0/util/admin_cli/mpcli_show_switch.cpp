// "show alarmenable", "show path_reliability_enable" and "show shortest_iopath": one switch of the
// driver each, in the management library's words.
#include "mpcli_show_switch.h"

#include <cstdio>

#include "mpcli_result.h"
#include "mpi_usr.h"
#include "uil_alarm.h"
#include "uil_array_switch.h"
#include "uil_drv_ctrl.h"
#include "util_bounded.h"

namespace {

typedef int32_t (*TextQuery)(char *buf, uint32_t size);

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// argc counts the keyword itself, so 1 means that nothing follows it. A further word or a null
// argv prints the caller's usage text, and the caller returns 0 without asking the driver.
bool OnlyKeyword(uint32_t argc, char **argv, const char *usage)
{
    if (argc == 1 && argv != nullptr) {
        return true;
    }
    Print(usage);
    return false;
}

// Shared body of the switches that the library reports as a single text. The usage text and the
// query are the only things that differ between them.
uint8_t ShowText(uint32_t argc, char **argv, const char *usage, TextQuery query)
{
    if (!OnlyKeyword(argc, argv, usage)) {
        return 0;
    }
    char acText[MPCLI_SWITCH_TEXT_LEN];
    (void)memset_s(acText, sizeof(acText), 0, sizeof(acText));
    // The query is told the full buffer size, and the buffer is printed only after MPI_RET_OK.
    if (query(acText, sizeof(acText)) != MPI_RET_OK) {
        MPCLI_PrintInternalError();
        return 0;
    }
    (void)printf("%s\n", acText);
    (void)fflush(stdout);
    return 1;
}

}  // namespace

uint8_t MPCLI_ShowAlarmEnable(uint32_t argc, char **argv)
{
    return ShowText(argc, argv, "Error: Invalid input!\nUsage:\n    -- show alarmenable\n", INTF_UIL_GetAlarmEnable);
}

uint8_t MPCLI_ShowReliabilityEnable(uint32_t argc, char **argv)
{
    return ShowText(argc, argv, "Error: Invalid input!\nUsage:\n    -- show path_reliability_enable\n",
                    INTF_UIL_GetReliabilityEnable);
}

// Does not go through ShowText, because this query fills a structure with two texts, the switch
// and its level, and each gets a line of its own.
uint8_t MPCLI_ShowAlignmentEnable(uint32_t argc, char **argv)
{
    if (!OnlyKeyword(argc, argv, "Error: Invalid input!\nUsage:\n    -- show shortest_iopath\n")) {
        return 0;
    }
    UIL_ALIGN_ENABLE_INFO_T stInfo;
    (void)memset_s(&stInfo, sizeof(stInfo), 0, sizeof(stInfo));
    if (INTF_UIL_GetAlignEnable(&stInfo) != MPI_RET_OK) {
        MPCLI_PrintInternalError();
        return 0;
    }
    (void)printf("%s\n", stInfo.szSwitch);
    (void)printf("%s\n", stInfo.szLevel);
    (void)fflush(stdout);
    return 1;
}

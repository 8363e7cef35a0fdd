// "show vxconfig [array_id=<ID>|vlun_id=<ID>]": the configuration in force as the user
// configuration store resolves it, for the common scope, one array or one vlun. A vlun of a
// TwinSite pair shows the pair's current primary array and automatic mode from the driver.
#include "mpcli_show_vxconfig.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "uil_aggre_query.h"
#include "uil_object_query.h"
#include "uil_util.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

#define MPCLI_SHOW_VXCONFIG_USAGE \
    "Error: Invalid input!\nUsage:\n    -- show vxconfig [array_id=<ID>|vlun_id=<ID>]\n"
#define MPCLI_VXCONFIG_TITLE "varnex-nvme Configuration"
#define MPCLI_VXCONFIG_TEXT_LEN 65
// The one vlun kind for which MPCLI_ShowVlunVxConfig asks the driver about the pair; for other
// kinds the TwinSite lines are dropped.
constexpr uint8_t kTwinSitePairType = 0x26;
constexpr uint64_t kSectorBytes = 512;

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// The attribute lets the compiler check each call's arguments against its format: the format is
// parameter 1 and the values start at parameter 2.
__attribute__((format(printf, 1, 2))) void PrintLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    (void)vprintf(format, args);
    va_end(args);
    (void)fflush(stdout);
}

void PrintTitle()
{
    MPCLI_PrintEqualLine(MPCLI_VXCONFIG_RULE_WIDTH);
    Print("\n" MPCLI_VXCONFIG_TITLE "\n");
    MPCLI_PrintEqualLine(MPCLI_VXCONFIG_RULE_WIDTH);
    Print("\n");
}

// Only the value 1 means between controllers; every other value, 0 included, reads as within the
// controller.
const char *WorkingModeText(const UIL_FULL_CFG_T *cfg)
{
    return cfg->ucWorkingMode == 1 ? "load balancing between controllers" : "load balancing within controller";
}

/* A conversion that fails leaves the buffer empty and the line printed without a value. */
void TrespassText(const UIL_FULL_CFG_T *cfg, char *buf, uint32_t size)
{
    if (!UIL_ConvertBoolToStr(cfg->ucLunTrespass, buf, size)) {
        buf[0] = '\0';
        UIL_LOG(KLS_LOG_ERROR, "convert lun trespass from bool {%u} to string fail.", cfg->ucLunTrespass);
    }
}

/* The split size counts sectors; their bytes are counted in 64 bits, so that a hand-edited size
 * past the largest allowed one prints as it is instead of a wrapped one. */
void SplitSizeText(const UIL_FULL_CFG_T *cfg, char *buf, uint32_t size)
{
    // 8388608 sectors times 512 give 4294967296 bytes, one more than 32 bits can hold, and the
    // 64-bit product keeps that value.
    if (!UIL_ConvertByteToManual(static_cast<uint64_t>(cfg->uiTwSplitSize) * kSectorBytes, buf, size)) {
        buf[0] = '\0';
        UIL_LOG(KLS_LOG_ERROR, "convert splite size from bool {%u} to string fail.", cfg->uiTwSplitSize);
    }
}

// Both the mode and the automatic work mode go into the name, so a caller that corrects either
// field must do so before printing.
const char *TwModeText(const UIL_FULL_CFG_T *cfg)
{
    return UIL_ConvertTwModeToPrintName(static_cast<uint32_t>(cfg->iTwMode),
                                        static_cast<uint32_t>(cfg->iTwAutoWorkMode));
}

}  // namespace

// Indented section of the common view. MPCLI_PrintVxConfigForArrayVLUN prints the same four values
// without indent, so a change of wording here usually belongs there too.
void MPCLI_PrintVxConfigForBasicInfo(const UIL_FULL_CFG_T *cfg)
{
    char acTrespass[MPCLI_VXCONFIG_TEXT_LEN] = {};
    TrespassText(cfg, acTrespass, sizeof(acTrespass));
    Print("Basic Configuration\n");
    PrintLine("    Working Mode : %s\n", WorkingModeText(cfg));
    PrintLine("    LoadBalance Mode : %s\n", cfg->szLoadBalanceMode);
    PrintLine("    Loadbanlance io threshold : %u\n", cfg->uiLbIoThreshold);
    PrintLine("    LUN Trespass : %s\n", acTrespass);
    Print("\n");
}

void MPCLI_PrintVxConfigForAdvancedInfo(const UIL_FULL_CFG_T *cfg)
{
    Print("Advanced Configuration\n");
    PrintLine("    Io Retry Times : %u\n", cfg->uiIoRetry);
    PrintLine("    Io Retry Delay : %u\n", cfg->uiIoRetryDelay);
    PrintLine("    Faulty path check interval : %u\n", cfg->uiFailPathCheckInterval);
    PrintLine("    Idle path check interval : %u\n", cfg->uiIdlePathCheckInterval);
    PrintLine("    Failback Delay Time : %u\n", cfg->uiFailbackDelayTime);
    PrintLine("    Io Suspension Time : %u\n", cfg->uiIoSuspensionTime);
    PrintLine("    Max io retry timeout : %u\n", cfg->uiIoTimeout);
    // Only 1 shows as "on"; any other stored value shows as "off".
    PrintLine("    Performance Record : %s\n", cfg->uiPerformanceRecord == 1 ? "on" : "off");
    // The cast makes the argument match %lu, whatever integer type the field itself has.
    PrintLine("    Pending delete period of obsolete paths : %lu\n",
              static_cast<unsigned long>(cfg->llObsoletePathClearDelayTime));
    Print("\n");
}

void MPCLI_PrintVxConfigForPathReliability(const UIL_FULL_CFG_T *cfg)
{
    struct Line {
        const char *label;
        uint32_t value;
    };
    // The rows are printed in the order they stand here, and each value goes through the same %u.
    // A further setting of this kind needs just one more row.
    const Line lines[] = {
        {"Timeout degraded statistical time", cfg->uiTodTime},
        {"Timeout degraded threshold", cfg->uiTodThreshold},
        {"Timeout degraded path recovery time", cfg->uiTodRecoverTime},
        {"Frequent timeout degraded statistical time", cfg->uiFtodTime},
        {"Frequent timeout degraded threshold", cfg->uiFtodThreshold},
        {"Frequent timeout degraded path recovery time", cfg->uiFtodRecoverTime},
        {"Intermittent IO error degraded statistical time", cfg->uiIedTime},
        {"Min. I/Os for intermittent IO error degraded statistical", cfg->uiIedMinIo},
        {"Intermittent IO error degraded threshold", cfg->uiIedThreshold},
        {"Intermittent IO error degraded path recovery time", cfg->uiIedRecoverTime},
        {"Intermittent fault degraded statistical time", cfg->uiIfdTime},
        {"Intermittent fault degraded threshold", cfg->uiIfdThreshold},
        {"Intermittent fault degraded path recovery time", cfg->uiIfdRecoverTime},
        {"High latency degraded statistical time", cfg->uiHldTime},
        {"High latency degraded threshold", cfg->uiHldThreshold},
        {"High latency degraded path recovery time", cfg->uiHldRecoverTime},
        {"Sensitive delayed degraded threshold", cfg->uiSddThreshold},
        {"Sensitive delayed degraded recovery time", cfg->uiSddRecoverTime},
    };
    Print("Path reliability configuration\n");
    for (const Line &line : lines) {
        PrintLine("    %s : %u\n", line.label, line.value);
    }
    Print("\n");
}

// Prints its lines without looking at the split size, so the common view keeps them even when that
// size is 0, unlike the array and vlun view.
void MPCLI_PrintVxConfigForTwinSite(const UIL_FULL_CFG_T *cfg)
{
    char acSplit[MPCLI_VXCONFIG_TEXT_LEN] = {};
    SplitSizeText(cfg, acSplit, sizeof(acSplit));
    Print("TwinSite configuration\n");
    PrintLine("    TwinSite Primary Array SN : %s\n", cfg->szTwPrimary);
    PrintLine("    TwinSite WorkingMode : %s\n", TwModeText(cfg));
    PrintLine("    TwinSite Split Size : %s\n", acSplit);
    PrintLine("    TwinSite Load Balance Mode : %s\n", cfg->szTwLbMode);
    Print("\n");
}

// Prints the title and then the four sections. Each section ends with its own blank line, so none
// has to be added between them.
void MPCLI_PrintVxConfigForCommon(const UIL_FULL_CFG_T *cfg)
{
    PrintTitle();
    MPCLI_PrintVxConfigForBasicInfo(cfg);
    MPCLI_PrintVxConfigForAdvancedInfo(cfg);
    MPCLI_PrintVxConfigForPathReliability(cfg);
    MPCLI_PrintVxConfigForTwinSite(cfg);
}

// Short view shared by one array and one vlun. It reads nothing but the structure, so the callers
// put the values to be shown into it first.
void MPCLI_PrintVxConfigForArrayVLUN(const UIL_FULL_CFG_T *cfg)
{
    char acTrespass[MPCLI_VXCONFIG_TEXT_LEN] = {};
    TrespassText(cfg, acTrespass, sizeof(acTrespass));
    PrintTitle();
    PrintLine("Working Mode : %s\n", WorkingModeText(cfg));
    PrintLine("LoadBalance Mode : %s\n", cfg->szLoadBalanceMode);
    PrintLine("Loadbanlance io threshold : %u\n", cfg->uiLbIoThreshold);
    PrintLine("LUN Trespass : %s\n", acTrespass);
    PrintLine("Io Suspension Time : %u\n", cfg->uiIoSuspensionTime);
    PrintLine("Max io retry timeout : %u\n", cfg->uiIoTimeout);
    // A split size of 0 is the callers' sign to leave out all four TwinSite lines. It is set for
    // arrays and for vluns that are not of the pair kind.
    if (cfg->uiTwSplitSize != 0) {
        char acSplit[MPCLI_VXCONFIG_TEXT_LEN] = {};
        SplitSizeText(cfg, acSplit, sizeof(acSplit));
        PrintLine("TwinSite Primary Array SN : %s\n", cfg->szTwPrimary);
        PrintLine("TwinSite WorkingMode : %s\n", TwModeText(cfg));
        PrintLine("TwinSite Split Size : %s\n", acSplit);
        PrintLine("TwinSite Load Balance Mode : %s\n", cfg->szTwLbMode);
    }
    Print("\n");
}

uint8_t MPCLI_ShowCommonVxConfig(void)
{
    UIL_FULL_CFG_T stCfg;
    (void)memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg));
    if (INTF_UIL_GetFullConfig("", "", &stCfg) != MPI_RET_OK) {
        MPCLI_PrintInternalError();
        return 0;
    }
    MPCLI_PrintVxConfigForCommon(&stCfg);
    return 1;
}

// Looks the array up first, since the configuration is resolved by serial number and the user
// gives an id. An unknown id therefore ends with its message before the configuration is read.
uint8_t MPCLI_ShowArrayVxConfig(uint32_t arrayId)
{
    UIL_ARRAY_INFO_T stArray;
    (void)memset_s(&stArray, sizeof(stArray), 0, sizeof(stArray));
    if (INTF_UIL_GetArrayInfoStart(arrayId, &stArray) != MPI_RET_OK) {
        PrintLine("The disk array whose ID is %u does not exist.\n", arrayId);
        return 0;
    }
    UIL_FULL_CFG_T stCfg;
    (void)memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg));
    // The serial number is read from stArray, so this call has to come before the array info is
    // closed. Keeping the result in ret lets the close run on success and failure alike.
    const int ret = INTF_UIL_GetFullConfig("", stArray.szArraySn, &stCfg);
    INTF_UIL_GetArrayInfoEnd(&stArray);
    if (ret != MPI_RET_OK) {
        MPCLI_PrintInternalError();
        return 0;
    }
    /* An array has no TwinSite settings of its own. */
    stCfg.uiTwSplitSize = 0;
    MPCLI_PrintVxConfigForArrayVLUN(&stCfg);
    return 1;
}

// Resolves the configuration by the vlun's WWN and its array's serial number, then adjusts the
// copy in stCfg before printing: a pair gets the driver's current values, any other vlun loses its
// TwinSite lines. The changes stay in this local copy and are not stored.
uint8_t MPCLI_ShowVlunVxConfig(uint32_t vlunId)
{
    UIL_FULL_CFG_T stCfg;
    if (memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return 0;
    }
    UIL_VLUN_INFO_T stVlun;
    (void)memset_s(&stVlun, sizeof(stVlun), 0, sizeof(stVlun));
    if (INTF_UIL_GetVLunInfoStart(vlunId, &stVlun) != MPI_RET_OK) {
        PrintLine("The VLUN whose ID is %u does not exist.\n", vlunId);
        return 0;
    }
    if (INTF_UIL_GetFullConfig(stVlun.szWwn, stVlun.szArraySn, &stCfg) != MPI_RET_OK) {
        MPCLI_PrintInternalError();
        // From the successful start on, each return is preceded by this call; a new early exit
        // below needs it as well.
        INTF_UIL_GetVLunInfoEnd(&stVlun);
        return 0;
    }
    if (stVlun.ucVlunType == kTwinSitePairType) {
        UIL_TW_INFO_T stTw;
        (void)memset_s(&stTw, sizeof(stTw), 0, sizeof(stTw));
        // Without the pair's data the current primary is unknown, so the command stops with a
        // message and does not show the configured one in its place.
        if (INTF_UIL_GetTWInfoStart(vlunId, &stTw) != MPI_RET_OK) {
            PrintLine("The VLUN whose ID is %u does not exist.\n", vlunId);
            INTF_UIL_GetVLunInfoEnd(&stVlun);
            return 0;
        }
        /* The pair's current primary, whatever the configuration names. */
        if (memcpy_s(stCfg.szTwPrimary, sizeof(stCfg.szTwPrimary), stTw.szMasterArraySn,
                     UIL_FULL_CFG_PRIMARY_LEN - 1) != EOK) {
            UIL_LOG_CONDITION("(iErrno != EOK)");
            INTF_UIL_GetVLunInfoEnd(&stVlun);
            return 0;
        }
        // The copy above takes a fixed number of bytes, one less than UIL_FULL_CFG_PRIMARY_LEN,
        // whatever the length of the serial number, so the last byte is set by hand to end the
        // text.
        stCfg.szTwPrimary[UIL_FULL_CFG_PRIMARY_LEN - 1] = '\0';
        // The work mode is taken from the driver only when the configured mode is automatic. For
        // other modes the resolved value stays as it is.
        if (stCfg.iTwMode == UIL_TW_MODE_AUTO) {
            stCfg.iTwAutoWorkMode = static_cast<int32_t>(stTw.uiAutoWorkMode);
        }
    } else {
        // Makes the printer skip the TwinSite lines, even if the resolved configuration holds a
        // split size.
        stCfg.uiTwSplitSize = 0;
    }
    INTF_UIL_GetVLunInfoEnd(&stVlun);
    MPCLI_PrintVxConfigForArrayVLUN(&stCfg);
    return 1;
}

// Sends the keyword alone to the common view, and one key=value word to the array or vlun view.
// The handler's result is returned unchanged.
uint8_t MPCLI_ShowVxConfig(uint32_t argc, char **argv)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        Print(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    if (argc == 1) {
        return MPCLI_ShowCommonVxConfig();
    }
    char acKey[MPCLI_SCOPE_KEY_LEN] = {};
    char acValue[MPCLI_SCOPE_KEY_LEN] = {};
    // The word count is tested first, so argv[1] is read only when there is one.
    if (argc == 2 && argv[1] != nullptr &&
        MPCLI_ParseArrayOrVlunId(argv[1], acKey, sizeof(acKey), acValue, sizeof(acValue)) == MPI_RET_OK) {
        // The value is read as decimal: "array_id=12" gives the key "array_id" and the id 12, and
        // goes to the array view.
        const auto id = static_cast<uint32_t>(strtoul(acValue, nullptr, 10));
        if (strcmp(acKey, MPCLI_KEY_ARRAY_ID) == 0) {
            return MPCLI_ShowArrayVxConfig(id);
        }
        if (strcmp(acKey, MPCLI_KEY_VLUN_ID) == 0) {
            return MPCLI_ShowVlunVxConfig(id);
        }
    }
    // Reached by too many words, by a word that cannot be parsed and by a key that is neither of
    // the two.
    Print(MPCLI_SHOW_VXCONFIG_USAGE);
    return 0;
}

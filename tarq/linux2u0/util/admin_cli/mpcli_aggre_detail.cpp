// The detail blocks of TwinSite and migration vluns: the vlun heading with its suspension state
// and aggregation attributes, then each member disk with its controllers and paths.
#include "mpcli_aggre_detail.h"

#include <cstdio>
#include <cstring>

#include "mpcli_ctrl_name.h"
#include "mpcli_split_size.h"
#include "mpcli_util.h"
#include "mpcli_vlun_detail.h"
#include "mpcli_vlun_table.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

// Hold-on times come in milliseconds and are printed in whole seconds by integer division, so 3500
// is shown as 3.
constexpr uint32_t kMsPerSecond = 1000;
// The configured mode that defers to the driver: with this value the verbose block names the
// working mode from the TwinSite record instead of the one stored in the configuration.
constexpr uint32_t kTwModeAuto = 2;
constexpr uint32_t kMigrateTargetAttr = 0x1; /* the member is the migration's target device */
constexpr uint8_t kSharedIndent = 40;        /* shared-module path lines after four blanks */

// Writes the text as it stands through fputs, so a percent sign in it is not taken as a format.
// The flush pushes each piece out before the next helper prints.
void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void Missing(uint32_t vlunId)
{
    MPCLI_PrintDashLine(MPCLI_VLUN_DETAIL_WIDTH);
    (void)printf("\nThe vlun whose ID is %u does not exist.\n", vlunId);
    (void)fflush(stdout);
}

// Printed in place of the detail: both callers query the configuration before the heading, so no
// half-finished block stands above this message.
void ConfigFailed()
{
    MPCLI_PrintDashLine(MPCLI_VLUN_DETAIL_WIDTH);
    Print("\nGet config information failed.\n");
}

/* Labels of the heading lines, which the two details align differently. */
struct HEADING_LABELS_T {
    // This field, pcSuspendOn and pcType are printf formats. A changed label must keep its
    // conversions: one string here and in pcType, two integers in pcSuspendOn, timeout first and
    // remaining time second.
    const char *pcDisk;
    const char *pcSuspendOn;
    // Printed through "%s", so unlike its neighbours it takes no arguments.
    const char *pcSuspendOff;
    const char *pcType;
};

// The initialisers are positional and must follow the field order: disk, suspension on, suspension
// off, type.
constexpr HEADING_LABELS_T kTwLabels = {
    "Disk                     : %s\n",
    "Manual IO Suspension : On(timeout/remain : {%d} seconds/{%d} seconds)\n",
    "Manual IO Suspension     : Off\n", "Aggregation Type         : %s\n"};
constexpr HEADING_LABELS_T kMigrateLabels = {
    "Disk                  : %s\n",
    "Manual IO Suspension  : On(timeout/remain : {%d} seconds/{%d} seconds)\n",
    "Manual IO Suspension  : Off\n", "Aggregation Type      : %s\n"};

// Prints the title between two rules, then the lines common to both details. It returns false only
// when the title cannot be formatted, which is before anything is printed, so a caller can simply
// stop.
bool PrintHeading(const UIL_AGGRE_INFO_T *aggre, const UIL_VLUN_INFO_T *vlun,
                  const HEADING_LABELS_T &labels, const char *typeText)
{
    char acTitle[64] = {0};
    // The longest title, with an eleven-character negative number, is 28 characters, well inside
    // the 64-byte buffer.
    if (snprintf_s(acTitle, sizeof(acTitle), sizeof(acTitle) - 1, "VLUN#%d Information",
                   (int32_t)aggre->uiVlunId) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return false;
    }
    MPCLI_PrintEqualLine(MPCLI_VLUN_DETAIL_WIDTH);
    Print("\n");
    MPCLI_CoutStrInMiddleSpace(acTitle, MPCLI_VLUN_DETAIL_WIDTH);
    Print("\n");
    MPCLI_PrintEqualLine(MPCLI_VLUN_DETAIL_WIDTH);
    Print("\n");
    (void)printf(labels.pcDisk, aggre->szDeviceName);
    // The remaining time decides between On and Off, not the configured timeout. A timeout of
    // 30000 with 500 left prints On with 30 and 0 seconds; once the remainder is 0 the line says
    // Off, even if a timeout is still set.
    if (vlun->uiHoldOnRemain != 0) {
        (void)printf(labels.pcSuspendOn, (int32_t)(vlun->uiHoldOnTime / kMsPerSecond),
                     (int32_t)(vlun->uiHoldOnRemain / kMsPerSecond));
    } else {
        (void)printf("%s", labels.pcSuspendOff);
    }
    (void)printf(labels.pcType, typeText);
    (void)printf("Aggregation Specific Attribution\n");
    (void)fflush(stdout);
    return true;
}

// The type is handed through to each member block, where it decides whether a migration role is
// named. A reported count of 3 prints members 0 and 1, and a count of 0 prints none.
void PrintMembers(const UIL_AGGRE_INFO_T *aggre, uint8_t type)
{
    // The record holds two members at most, whatever count the driver reported.
    const uint32_t count = aggre->ucDiskCount < MPCLI_AGGRE_MEMBER_BLOCKS_MAX
                               ? aggre->ucDiskCount
                               : MPCLI_AGGRE_MEMBER_BLOCKS_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        (void)printf("Aggregation Member#%u Infomation\n", i);
        (void)fflush(stdout);
        MPCLI_PrintAggreEachMember(&aggre->astDiskInfo[i], type);
    }
}

/* The controller groups of a member: own paths under "Controller", shared-module paths after. */
void PrintMemberPaths(const UIL_DISK_INFO_T *disk)
{
    // Gathered over all groups, so the shared-module section is printed once per disk, after the
    // last controller.
    bool shared = false;
    const UIL_LIST_HEAD_T *groups = &disk->stTpgGroupList;
    // The lists are circular and end when the walk is back at the head. The null test also ends
    // the walk on a zeroed head that was never linked, which then counts as empty.
    for (const UIL_LIST_HEAD_T *g = groups->next; g != nullptr && g != groups; g = g->next) {
        // The link's address is taken as the address of the whole record, so the link must stay
        // the first member of the group record. The same holds for the path records below.
        const auto *group = reinterpret_cast<const UIL_DISK_TPG_T *>(g);
        const UIL_LIST_HEAD_T *paths = &group->stPathList;
        bool own = false;
        // A first pass only classifies the paths, because the controller line must be printed
        // before its paths and only if at least one of them is its own.
        for (const UIL_LIST_HEAD_T *p = paths->next; p != nullptr && p != paths; p = p->next) {
            if (reinterpret_cast<const UIL_PATH_INFO_T *>(p)->uiSharedCard == 1) {
                shared = true;
            } else {
                own = true;
            }
        }
        // A group that is empty or has nothing but shared-module paths gets no controller line;
        // its shared paths still appear in the section at the end.
        if (!own) {
            continue;
        }
        char acCtrl[MPCLI_CTRL_NAME_LEN] = {0};
        MPCLI_strFormatControllerId(disk->uiArrayId, group->uiTpgId, disk->uiArrayCapability,
                                    acCtrl, sizeof(acCtrl));
        (void)printf("    Controller %s\n", acCtrl);
        for (const UIL_LIST_HEAD_T *p = paths->next; p != nullptr && p != paths; p = p->next) {
            const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(p);
            // Shared-module paths are left out here because the closing section lists them;
            // without this test they would be printed twice.
            if (path->uiSharedCard != 1) {
                Print("    ");
                MPCLI_PrintPathInfo(path);
            }
        }
    }
    if (shared) {
        Print("    Shared Interface Modules\n");
        MPCLI_PrintDiskSharedCardPathInfo(disk, kSharedIndent);
    }
}

}  // namespace

// Fetches both records or holds nothing: when the TwinSite query fails, the aggregate already
// obtained is released here. The caller therefore calls INTF_UIL_GetAggreInfoEnd only after
// MPI_RET_OK, and otherwise gets the code of the query that failed.
int32_t MPCLI_GetTwVlunInfo(const UIL_VLUN_INFO_T *vlun, UIL_TW_INFO_T *tw, UIL_AGGRE_INFO_T *aggre)
{
    const int32_t ret = INTF_UIL_GetAggreInfoStart(vlun->uiVlunId, aggre);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    const int32_t twRet = INTF_UIL_GetTWInfoStart(vlun->uiVlunId, tw);
    if (twRet != MPI_RET_OK) {
        INTF_UIL_GetAggreInfoEnd(aggre);
    }
    return twRet;
}

// Collects everything first and prints afterwards, so a failed query leaves just its error message
// on the screen.
void MPCLI_ShowTwVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose)
{
    // Filled only when verbose is 1; otherwise it stays zeroed and is not read.
    UIL_FULL_CFG_T stCfg;
    (void)memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg));
    UIL_AGGRE_INFO_T stAggre;
    (void)memset_s(&stAggre, sizeof(stAggre), 0, sizeof(stAggre));
    UIL_TW_INFO_T stTw;
    (void)memset_s(&stTw, sizeof(stTw), 0, sizeof(stTw));
    if (MPCLI_GetTwVlunInfo(&vlun, &stTw, &stAggre) != MPI_RET_OK) {
        // No release here, since MPCLI_GetTwVlunInfo holds no aggregate when it fails.
        Missing(vlun.uiVlunId);
        return;
    }
    // The configuration is looked up by the WWN in the aggregate, so this query has to follow the
    // one above. The verbose test comes first and spares the plain form the query and its possible
    // failure.
    if (verbose == 1 && INTF_UIL_GetFullConfig(stAggre.szWwn, nullptr, &stCfg) != MPI_RET_OK) {
        ConfigFailed();
        INTF_UIL_GetAggreInfoEnd(&stAggre);
        return;
    }
    MPCLI_PrintTWDetailInfo(&stAggre, &stTw, &vlun);
    if (verbose == 1) {
        MPCLI_PrintTwVlunVerboseInfo(&stCfg, &stTw);
    }
    // The member blocks walk lists reached through the aggregate, so the release comes after the
    // last print.
    INTF_UIL_GetAggreInfoEnd(&stAggre);
}

// Same sequence as the TwinSite detail, but both queries are made here, so every exit after the
// first one succeeds has to release the aggregate itself.
void MPCLI_ShowMigrateVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose)
{
    UIL_FULL_CFG_T stCfg;
    (void)memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg));
    UIL_AGGRE_INFO_T stAggre;
    (void)memset_s(&stAggre, sizeof(stAggre), 0, sizeof(stAggre));
    UIL_MIGRATE_INFO_T stMig = {};
    if (INTF_UIL_GetAggreInfoStart(vlun.uiVlunId, &stAggre) != MPI_RET_OK) {
        Missing(vlun.uiVlunId);
        return;
    }
    if (INTF_UIL_GetMigrateInfoStart(vlun.uiVlunId, &stMig) != MPI_RET_OK) {
        // A vlun with an aggregate but no migration record gets the same message as an unknown id.
        Missing(vlun.uiVlunId);
        INTF_UIL_GetAggreInfoEnd(&stAggre);
        return;
    }
    if (verbose == 1 && INTF_UIL_GetFullConfig(stAggre.szWwn, nullptr, &stCfg) != MPI_RET_OK) {
        ConfigFailed();
        INTF_UIL_GetAggreInfoEnd(&stAggre);
        return;
    }
    MPCLI_PrintMigrateDetailInfo(&stAggre, &stMig, &vlun);
    if (verbose == 1) {
        MPCLI_PrintConfigForVLUN(&stCfg);
    }
    INTF_UIL_GetAggreInfoEnd(&stAggre);
}

// Also copes with an aggregate of another type: the attribution lines then read N/A and the
// TwinSite record's contents are not used.
void MPCLI_PrintTWDetailInfo(const UIL_AGGRE_INFO_T *aggre, const UIL_TW_INFO_T *tw,
                             const UIL_VLUN_INFO_T *vlun)
{
    if (aggre == nullptr || tw == nullptr || vlun == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    const bool isTw = aggre->ucVlunType == UIL_VLUN_TYPE_TW;
    if (!PrintHeading(aggre, vlun, kTwLabels, isTw ? "Twin Site" : "N/A")) {
        return;
    }
    (void)printf("    WorkingMode            : %s\n",
                 isTw ? UIL_ConvertTwModeToPrintName(tw->ucWorkMode, tw->uiAutoWorkMode) : "N/A");
    (void)printf("    Primary Array SN       : %s\n", isTw ? tw->szMasterArraySn : "N/A");
    (void)fflush(stdout);
    // With this type the member blocks print N/A as their attribution, since the source and target
    // roles belong to migration.
    PrintMembers(aggre, UIL_VLUN_TYPE_TW);
}

// The IO direction and rollback flags count as set only when equal to 1; other values read as
// Source and Disable.
void MPCLI_PrintMigrateDetailInfo(const UIL_AGGRE_INFO_T *aggre, const UIL_MIGRATE_INFO_T *mig,
                                  const UIL_VLUN_INFO_T *vlun)
{
    if (aggre == nullptr || mig == nullptr || vlun == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    if (!PrintHeading(aggre, vlun, kMigrateLabels, "Migration")) {
        return;
    }
    (void)printf("    IO Direction      : %s\n", mig->bDstIsPrior == 1 ? "Target" : "Source");
    (void)printf("    Rollback          : %s\n", mig->bRollBack == 1 ? "Enable" : "Disable");
    (void)fflush(stdout);
    // This type makes each member block name its disk as source or target device.
    PrintMembers(aggre, UIL_VLUN_TYPE_MIGRATE);
}

// The controller names and the capacity are formatted before the first line is printed, so a
// formatting failure that returns early leaves no partial block.
void MPCLI_PrintAggreEachMember(const UIL_DISK_INFO_T *disk, uint8_t type)
{
    if (disk == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    char acOwn[MPCLI_CTRL_NAME_LEN] = {0};
    char acWork[MPCLI_CTRL_NAME_LEN] = {0};
    // An array with this capability has no owning or working controller to name, so both lines
    // show "--" and the controller ids in the record are ignored.
    if ((disk->uiArrayCapability & MPCLI_ARRAY_NO_OWNERSHIP) != 0) {
        if (snprintf_s(acOwn, sizeof(acOwn), sizeof(acOwn) - 1, "%s", "--") == -1 ||
            snprintf_s(acWork, sizeof(acWork), sizeof(acWork) - 1, "%s", "--") == -1) {
            UIL_LOG_CONDITION("(iErrno == -1)");
            return;
        }
    } else {
        MPCLI_strFormatControllerId(disk->uiArrayId, disk->uiOwnerController,
                                    disk->uiArrayCapability, acOwn, sizeof(acOwn));
        MPCLI_strFormatControllerId(disk->uiArrayId, disk->uiWorkController,
                                    disk->uiArrayCapability, acWork, sizeof(acWork));
    }
    char acCapacity[64] = {0};
    MPCLI_PrintCapacity(acCapacity, sizeof(acCapacity), disk->ullCapacity);
    (void)printf("    Name              : %s\n", disk->szDiskAlias);
    (void)printf("    Status            : %s\n", disk->pcState != nullptr ? disk->pcState : "");
    (void)printf("    Capacity          : %s\n", acCapacity);
    // Only the lowest attribute bit counts: 0x3 is the target device, 0x2 the source device.
    if (type == UIL_VLUN_TYPE_MIGRATE) {
        (void)printf("    Aggregation Specific Attribution : %s\n",
                     (disk->uiSpecialLunAttr & kMigrateTargetAttr) != 0 ? "Target Device"
                                                                         : "Source Device");
    } else {
        (void)printf("    Aggregation Specific Attribution : N/A\n");
    }
    (void)printf("    LUN WWN           : %s\n", disk->szWwn);
    (void)printf("    Array Name        : %s\n", disk->szArrayName);
    (void)printf("    Array SN          : %s\n", disk->szArraySn);
    (void)printf("    Driver            : %s\n", disk->szVendorDriverName);
    (void)printf("    Product Name      : %s\n", disk->szProductId);
    (void)printf("    Vendor Name       : %s\n", disk->szVendorId);
    (void)printf("    Owning Controller : %s\n", acOwn);
    (void)printf("    Working Controller: %s\n", acWork);
    (void)printf("    Num of Paths      : %u\n", disk->uiPathCount);
    (void)fflush(stdout);
    // Comes last because the path list continues the block under the "Num of Paths" line.
    PrintMemberPaths(disk);
}

// Needs a configuration that was really fetched; MPCLI_ShowTwVlunDetail calls it only after that
// query succeeded.
void MPCLI_PrintTwVlunVerboseInfo(const UIL_FULL_CFG_T *cfg, const UIL_TW_INFO_T *tw)
{
    MPCLI_PrintConfigForVLUN(cfg);
    const uint32_t mode = (uint32_t)cfg->iTwMode;
    // With iTwMode 2 and uiAutoWorkMode 1 the name is looked up for the pair 2 and 1, whatever the
    // configuration's own automatic mode says. With any other iTwMode the second number is
    // iTwAutoWorkMode.
    const uint32_t effective = mode == kTwModeAuto ? tw->uiAutoWorkMode : (uint32_t)cfg->iTwAutoWorkMode;
    (void)printf("TwinSite Primary Array SN : %s\n", cfg->szTwPrimary);
    (void)printf("TwinSite WorkingMode : %s\n", UIL_ConvertTwModeToPrintName(mode, effective));
    char acSplit[65] = {0};
    // A failed conversion is only logged: the split size line and the load balance line after it
    // are still printed.
    if (!MPCLI_FormatSplitSize(cfg->uiTwSplitSize, acSplit, sizeof(acSplit))) {
        UIL_LOG(KLS_LOG_ERROR, "convert splite size from bool {%u} to string fail.",
                cfg->uiTwSplitSize);
    }
    (void)printf("TwinSite Split Size : %s\n", acSplit);
    (void)printf("TwinSite Load Balance Mode : %s\n", cfg->szTwLbMode);
    (void)fflush(stdout);
}

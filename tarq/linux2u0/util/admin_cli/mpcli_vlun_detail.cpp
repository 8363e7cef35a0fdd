// The detail block of a common vlun, its path lines and its configuration lines.
#include "mpcli_vlun_detail.h"

#include <cstdio>
#include <cstring>

#include "mpcli_cfg_lines.h"
#include "mpcli_ctrl_name.h"
#include "mpcli_util.h"
#include "mpcli_vlun_table.h"
#include "mpi_usr.h"
#include "util_bounded.h"

namespace {

// Prints a vlun's detail block to stdout, from a disk record fetched for the given id. The entry
// point fetches the record and, if verbose, the configuration, prints the general part, the
// controllers with their paths and the remaining lines, and then ends the query. Paths are reached
// through linked lists, groups first and then the paths of each group. The path and configuration
// printers can also be called on their own with data the caller holds.
void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void DashRule()
{
    MPCLI_PrintDashLine(MPCLI_VLUN_DETAIL_WIDTH);
    Print("\n");
}

void EqualRule()
{
    MPCLI_PrintEqualLine(MPCLI_VLUN_DETAIL_WIDTH);
    Print("\n");
}

// Calls fn for each path of each group, in list order. The lists are circular with a bare head
// that is no element, so reaching the head again ends a walk; the null test also ends it for a
// zeroed, never linked head. The casts rely on the list link being the first member of both
// structures. The next pointer is read after fn returns, so fn must not unlink or free the path.
template <typename Fn>
void ForEachPath(const UIL_DISK_INFO_T *disk, Fn fn)
{
    const UIL_LIST_HEAD_T *groups = &disk->stTpgGroupList;
    for (const UIL_LIST_HEAD_T *g = groups->next; g != nullptr && g != groups; g = g->next) {
        const auto *group = reinterpret_cast<const UIL_DISK_TPG_T *>(g);
        const UIL_LIST_HEAD_T *paths = &group->stPathList;
        for (const UIL_LIST_HEAD_T *p = paths->next; p != nullptr && p != paths; p = p->next) {
            fn(group, reinterpret_cast<const UIL_PATH_INFO_T *>(p));
        }
    }
}

void PrintControllerGroups(const UIL_DISK_INFO_T *disk)
{
    // Gathered over all groups, so the shared section is printed at most once, after the last
    // controller.
    bool shared = false;
    const UIL_LIST_HEAD_T *groups = &disk->stTpgGroupList;
    for (const UIL_LIST_HEAD_T *g = groups->next; g != nullptr && g != groups; g = g->next) {
        const auto *group = reinterpret_cast<const UIL_DISK_TPG_T *>(g);
        char acCtrl[MPCLI_CTRL_NAME_LEN] = {0};
        MPCLI_strFormatControllerId(disk->uiArrayId, group->uiTpgId, disk->uiArrayCapability,
                                    acCtrl, sizeof(acCtrl));
        // The first pass over the paths only sorts out whether this controller has any of its own.
        // Its heading must come before its paths, so this has to be known before anything is
        // printed.
        bool own = false;
        const UIL_LIST_HEAD_T *paths = &group->stPathList;
        for (const UIL_LIST_HEAD_T *p = paths->next; p != nullptr && p != paths; p = p->next) {
            if (reinterpret_cast<const UIL_PATH_INFO_T *>(p)->uiSharedCard == 1) {
                shared = true;
            } else {
                own = true;
            }
        }
        // A group that is empty or has only shared-module paths gets no heading; its shared paths
        // still appear in the section at the end.
        if (!own) {
            continue;
        }
        (void)printf("Controller %s\n", acCtrl);
        for (const UIL_LIST_HEAD_T *p = paths->next; p != nullptr && p != paths; p = p->next) {
            const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(p);
            if (path->uiSharedCard != 1) {
                MPCLI_PrintPathInfo(path);
            }
        }
    }
    if (shared) {
        (void)printf("%s\n", "Shared Interface Modules");
        MPCLI_PrintDiskSharedCardPathInfo(disk, MPCLI_NO_INDENT);
    }
    (void)fflush(stdout);
}

}  // namespace

void MPCLI_PrintCommonVlunDetailInfo(int32_t diskId, UIL_VLUN_INFO_T vlun, uint8_t verbose)
{
    UIL_FULL_CFG_T stCfg;
    (void)memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg));
    UIL_DISK_INFO_T stDisk;
    (void)memset_s(&stDisk, sizeof(stDisk), 0, sizeof(stDisk));
    // A successful start must be matched by INTF_UIL_GetDiskDetailInfoEnd on every way out, as
    // both later exits do. A failed start returns without it.
    if (INTF_UIL_GetDiskDetailInfoStart((uint32_t)diskId, &stDisk) != MPI_RET_OK) {
        DashRule();
        (void)printf("The disk whose ID is %u does not exist.\n", (uint32_t)diskId);
        (void)fflush(stdout);
        return;
    }
    // The configuration is fetched before the first detail line, so a failure gives one message
    // instead of a half-printed block. The lookup needs the WWN and array serial number that the
    // disk query has just filled in.
    if (verbose == 1 && INTF_UIL_GetFullConfig(stDisk.szWwn, stDisk.szArraySn, &stCfg) != MPI_RET_OK) {
        DashRule();
        Print("Get config information failed.\n");
        INTF_UIL_GetDiskDetailInfoEnd(&stDisk);
        return;
    }
    MPCLI_PrintDiskDetailInfo(&stDisk);
    if (verbose == 1) {
        MPCLI_PrintConfigForVLUN(&stCfg);
    }
    // An id that isn't valid is shown as "--", so it can't be mistaken for LUN 0.
    if (stDisk.bDevLunIdValid != 0) {
        (void)printf("Dev Lun ID            : %u\n", stDisk.uiDevLunId);
    } else {
        (void)printf("Dev Lun ID            : %s\n", "--");
    }
    // The remaining time alone decides between On and Off. Both times are divided by 1000 for the
    // seconds shown, dropping the rest: a remainder of 900 still prints On, with 0 seconds.
    if (vlun.uiHoldOnRemain != 0) {
        (void)printf("Manual IO Suspension  : On(timeout/remain : {%u} seconds/{%u} seconds)\n",
                     vlun.uiHoldOnTime / 1000, vlun.uiHoldOnRemain / 1000);
    } else {
        (void)printf("Manual IO Suspension  : Off\n");
    }
    if ((stDisk.uiSpecialLun & MPCLI_SPECIAL_LUN_PE) != 0) {
        (void)printf("Device Type       : %s\n", "PE LUN");
    }
    (void)fflush(stdout);
    // Comes after the last read of stDisk, whose lists and state text the printers above follow
    // through pointers.
    INTF_UIL_GetDiskDetailInfoEnd(&stDisk);
}

void MPCLI_PrintDiskDetailInfo(const UIL_DISK_INFO_T *disk)
{
    if (disk == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    char acTitle[256] = {0};
    char acOwn[MPCLI_CTRL_NAME_LEN] = {0};
    char acWork[MPCLI_CTRL_NAME_LEN] = {0};
    // All the text that can fail to format is built before the first rule line, so an early return
    // leaves no partial block on the screen.
    if (snprintf_s(acTitle, sizeof(acTitle), sizeof(acTitle) - 1, "VLUN#%u Information",
                   disk->uiVlunId) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return;
    }
    // Arrays with this capability bit show "--" for both controllers, and the controller ids in
    // the record are not read.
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
    EqualRule();
    // For vlun 5 the title has 18 characters, leaving 37 of the 55 columns: 18 blanks before it
    // and 19 after.
    MPCLI_CoutStrInMiddleSpace(acTitle, MPCLI_VLUN_DETAIL_WIDTH);
    Print("\n");
    EqualRule();
    (void)printf("Disk                  : %s\n", disk->szDeviceName);
    (void)printf("Name                  : %s\n", disk->szDiskAlias);
    (void)printf("Status                : %s\n", disk->pcState != nullptr ? disk->pcState : "");
    (void)printf("Capacity              : %s\n", acCapacity);
    (void)printf("Driver                : %s\n", disk->szVendorDriverName);
    (void)printf("Product Name          : %s\n", disk->szProductId);
    (void)printf("Vendor Name           : %s\n", disk->szVendorId);
    (void)printf("Owning Controller     : %s\n", acOwn);
    (void)printf("Working Controller    : %s\n", acWork);
    (void)printf("Num of Paths          : %u\n", disk->uiPathCount);
    (void)printf("LUN WWN               : %s\n", disk->szWwn);
    (void)printf("Array Name            : %s\n", disk->szArrayName);
    (void)fflush(stdout);
    PrintControllerGroups(disk);
}

void MPCLI_PrintPathInfo(const UIL_PATH_INFO_T *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. PathInfo is NULL");
        return;
    }
    char acText[256] = {0};
    if (sprintf_s(acText, sizeof(acText), "Path %u [%u:%u:%u:%llu] (%s)", path->uiPathId,
                  path->uiHostId, path->uiChannelId, path->uiTargetId,
                  (unsigned long long)path->ullLunId, path->szDevName) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return;
    }
    acText[sizeof(acText) - 1] = '\0';
    MPCLI_CoutStrInMiddleSpace(acText, 16);
    (void)printf("  : %s\n", path->pcStateText != nullptr ? path->pcStateText : "");
    (void)fflush(stdout);
}

// Walks all groups but prints only shared-module paths, without naming the controller. Any indent
// other than MPCLI_NO_INDENT, 0 included, puts four blanks before each line.
void MPCLI_PrintDiskSharedCardPathInfo(const UIL_DISK_INFO_T *disk, uint8_t indent)
{
    if (disk == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    ForEachPath(disk, [indent](const UIL_DISK_TPG_T *, const UIL_PATH_INFO_T *path) {
        if (path->uiSharedCard != 1) {
            return;
        }
        if (indent != MPCLI_NO_INDENT) {
            (void)fputs("    ", stdout);
        }
        MPCLI_PrintPathInfo(path);
    });
}

void MPCLI_PrintConfigForVLUN(const UIL_FULL_CFG_T *cfg)
{
    // Only the label texts belong to this block; the lines themselves come from the common
    // configuration printer.
    static const MPCLI_CFG_LABELS_T kLabels = {"Working Mode      : ", "LUN Trespass      : ",
                                               "LoadBalance Mode  : "};
    MPCLI_PrintConfigLines(cfg, &kLabels);
}

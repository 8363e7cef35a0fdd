// Aggregated vluns: the aggregate record with its member disks, the TwinSite pair record, the
// migration state and the migration start.
#include "uil_aggre_query.h"

#include <cstring>

#include "uil_vlun_ctrl.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

constexpr uint8_t kMaxMembers = UIL_AGGRE_MAX_MEMBERS;

struct TwModeRow {
    uint32_t mode;
    const char *text;
};

const TwModeRow g_uilTwConfigModes[] = {
    {0, "read write between both arrays"},
    {1, "read write within primary array"},
};
// Consulted only when the configured mode is kTwModeAuto; the row is then chosen by the automatic
// mode, not the configured one.
const TwModeRow g_uilTwAutoModes[] = {
    {9, "read write between both arrays (auto)"},
    {10, "read write within primary array (auto)"},
    {8, "read write within primary array"},
};
constexpr uint32_t kTwModeAuto = 2;

/* The migration query is answered from the first 12 bytes, but its code carries 68: the record
 * is sent at that size so that the transport lets it through. */
union MigrateQuery {
    VXIOC_DATA_MIGRATE_INFO_ST stRec;
    // Takes its length from the command code itself, so sizeof the union follows the code if its
    // size changes.
    uint8_t aucBytes[VXIOC_CODE_SIZE(VXIOC_CMD_GET_MIGRATE_INFO)];
};

/* The driver never reports more than two members; a larger count must not reach past them. */
uint8_t MemberCount(uint8_t count)
{
    return count < kMaxMembers ? count : kMaxMembers;
}

/* Sends a zero-filled record of one vlun and converts the answer: 1024; 1030; 1 when the driver
 * refuses (the caller's record then untouched). */
template <typename Rec, typename Info>
int32_t QueryVlun(uint32_t code, uint32_t vlunId, Info *info, int32_t (*trans)(Info *, const Rec *),
                  const char *transFailText)
{
    // Lives on the stack, so it is cleared before use: request fields that are not set here must
    // reach the driver as 0. Rec can be any record type with a uiVlunId.
    Rec rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    rec.uiVlunId = vlunId;
    // The same record carries the request out and the answer back, so the conversion below reads
    // what the driver wrote over it.
    if (INTF_UIA_Ioctl(code, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry tw info by ioctl fail, vlun id {%u}.", vlunId);
        return UIL_VLUN_REQUEST_FAIL;
    }
    if (trans(info, &rec) != MPI_RET_OK) {
        // The text serves as the format string, so a new caller must pass one with exactly one %u
        // for the vlun id.
        UIL_LOG(KLS_LOG_ERROR, transFailText, vlunId);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

}  // namespace

// Clamps the member count, copies the ids and fetches each member's detail record. A member whose
// detail cannot be read only logs a warning, so success does not promise that each member record
// is filled.
int32_t UIL_TransAggreInfo(UIL_AGGRE_INFO_T *info, const VXIOC_DATA_AGGRE_INFO_ST *rec)
{
    if (info == nullptr || rec == nullptr) {
        return MPI_RET_FAIL;
    }
    // Clears the member records as well. Paths still held from an earlier query would be lost
    // here, so INTF_UIL_GetAggreInfoEnd has to run before a record is used again.
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    info->uiVlunId = rec->uiVlunId;
    info->ucVlunType = rec->ucVlunType;
    info->ucDiskCount = MemberCount(rec->ucDiskCount);
    // Copies the driver's whole id array, not just the counted entries; memcpy_s refuses it if it
    // is larger than the destination.
    if (memcpy_s(info->uiDiskId, sizeof(info->uiDiskId), rec->auiDiskId, sizeof(rec->auiDiskId)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    for (uint8_t i = 0; i < info->ucDiskCount; ++i) {
        if (INTF_UIL_GetDiskDetailInfoStart(info->uiDiskId[i], &info->astDiskInfo[i]) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get disk info fail, disk id {%u}.", info->uiDiskId[i]);
        }
    }
    // The vlun takes its WWN, device name and capacity from member 0. With a count of 0 that
    // member is still all zero, which gives empty texts and capacity 0.
    const UIL_DISK_INFO_T &first = info->astDiskInfo[0];
    // The source's last byte is left out, and the zero from the memset above remains as the
    // terminator.
    if (memcpy_s(info->szWwn, sizeof(info->szWwn), first.szWwn, sizeof(first.szWwn) - 1) != EOK ||
        memcpy_s(info->szDeviceName, sizeof(info->szDeviceName), first.szDeviceName,
                 sizeof(first.szDeviceName)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    info->ullCapacity = first.ullCapacity;
    return MPI_RET_OK;
}

// A successful call leaves the member records holding their paths, so the caller must finish with
// INTF_UIL_GetAggreInfoEnd.
int32_t INTF_UIL_GetAggreInfoStart(uint32_t vlunId, UIL_AGGRE_INFO_T *info)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of aggre info is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    return QueryVlun<VXIOC_DATA_AGGRE_INFO_ST>(VXIOC_CMD_GET_AGGRE_INFO, vlunId, info, UIL_TransAggreInfo,
                                               "Trans aggre info fail, vlun id {%u}.");
}

void INTF_UIL_GetAggreInfoEnd(UIL_AGGRE_INFO_T *info)
{
    if (info == nullptr) {
        return;
    }
    // The count is clamped again because the record comes from the caller: a count of 7 would
    // otherwise walk past astDiskInfo[1].
    for (uint8_t i = 0; i < MemberCount(info->ucDiskCount); ++i) {
        INTF_UIL_GetDiskDetailInfoEnd(&info->astDiskInfo[i]);
    }
}

// Copies the automatic mode whatever the configured mode is; it has a meaning for the printed text
// only when ucWorkMode is 2.
int32_t UIL_TransTWInfo(UIL_TW_INFO_T *info, const VXIOC_DATA_TW_INFO_ST *rec)
{
    if (info == nullptr || rec == nullptr) {
        return MPI_RET_FAIL;
    }
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    info->uiVlunId = rec->uiVlunId;
    info->ucWorkMode = rec->ucWorkMode;
    info->uiAutoWorkMode = rec->uiAutoWorkMode;
    /* The name and its terminator lie within bytes 5 to 37; a name that fills them is too long. */
    const size_t len = strnlen(rec->szLbMode, sizeof(rec->szLbMode));
    // A name of 32 characters is the longest accepted: len + 1 copies 33 bytes with the
    // terminator. Without a terminator strnlen returns the full field size, and the record is
    // refused before any copy of the name.
    if (len >= sizeof(rec->szLbMode) ||
        memcpy_s(info->szLbMode, sizeof(info->szLbMode), rec->szLbMode, len + 1) != EOK ||
        memcpy_s(info->szMasterArraySn, sizeof(info->szMasterArraySn), rec->szMasterSn,
                 sizeof(rec->szMasterSn)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_GetTWInfoStart(uint32_t vlunId, UIL_TW_INFO_T *info)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of tw info is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    /* The flags word stays 0: the pair of this vlun, not the driver's defaults. */
    return QueryVlun<VXIOC_DATA_TW_INFO_ST>(VXIOC_CMD_GET_TW_INFO, vlunId, info, UIL_TransTWInfo,
                                            "Trans tw info fail, vlun id {%u}.");
}

// Mode 2 with automatic mode 9 gives the "both arrays (auto)" text, while mode 1 ignores autoMode.
// Unknown values give "" rather than null, so the result can be printed directly; it is constant
// and must not be freed.
const char *UIL_ConvertTwModeToPrintName(uint32_t mode, uint32_t autoMode)
{
    if (mode == kTwModeAuto) {
        for (const TwModeRow &row : g_uilTwAutoModes) {
            if (row.mode == autoMode) {
                return row.text;
            }
        }
        return "";
    }
    for (const TwModeRow &row : g_uilTwConfigModes) {
        if (row.mode == mode) {
            return row.text;
        }
    }
    return "";
}

// Does not use QueryVlun, since the request must go out at the padded size of the union. The
// caller's record is written only after the driver has answered.
int32_t INTF_UIL_GetMigrateInfoStart(uint32_t vlunId, UIL_MIGRATE_INFO_T *info)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of migrate info is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    MigrateQuery query;
    if (memset_s(&query, sizeof(query), 0, sizeof(query)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    query.stRec.uiVlunId = vlunId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_MIGRATE_INFO, &query, sizeof(query)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry migrate info by ioctl fail, vlun id {%u}.", vlunId);
        return UIL_VLUN_REQUEST_FAIL;
    }
    info->bDstIsPrior = query.stRec.bDstIsPrior;
    info->bRollBack = query.stRec.bRollBack;
    return MPI_RET_OK;
}

int32_t INTF_UIL_StartMigration(uint32_t vlunId, uint8_t bDstIsPrior, uint8_t bRollBack)
{
    VXIOC_DATA_START_MIGRATION_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    rec.uiVlunId = vlunId;
    rec.bDstIsPrior = bDstIsPrior;
    rec.bRollBack = bRollBack;
    // Preset so that the test after the call finds MPI_RET_NO_USABLE_PATH only if the driver put
    // it there.
    rec.uiResult = MPI_RET_OK;
    int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_START_MIGRATION, &rec, sizeof(rec));
    /* The driver answers a chosen side without an active path with the record, 1042 in its word. */
    if (rec.uiResult == MPI_RET_NO_USABLE_PATH) {
        ret = MPI_RET_NO_USABLE_PATH;
    }
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR,
                "IOCTL start migration for vlun {%u} fail. bDstIsPrior {%d}, bRollBack {%d}, ret {%d}.",
                vlunId, bDstIsPrior, bRollBack, ret);
    }
    return ret;
}

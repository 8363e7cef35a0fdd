// The identity of a SCSI path read from its array before the attach joins it to a TPG, a disk
// and an array: inquiry pages with retries, vendor page C0, owner TPG id, array WWN, shared card.
#include "lpm_path_basic_info.h"

#include <cstring>

#include "kls_print.h"
#include "vds_driver.h"
#include "vds_scsi_inquiry.h"

// Fills in a path's identity by asking the device and the vendor driver in a fixed order, and
// stops at the first step that fails. LPM_INTF_PMPathGetBasicInfo drives the sequence: inquiry
// pages, vendor information, TPG id, array WWN and, for newer arrays, the shared card query.
// Results go straight into the path, so a failed run can leave the fields of earlier steps filled.
// A missing vendor driver or callback counts as a failure of its step.
#define LPM_BASIC_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_C4_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 63, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The debug class of the identity line.
constexpr uint32_t LPM_BASIC_INFO_DEBUG_MASK = 128;

// Interface version later than 2.6: the array reports the shared card flag on page C4.
bool VersionHasSharedCard(const LPM_PATH_T *pstPath)
{
    // The bytes are plain numbers: 2 and 6 gives false, 2 and 7 gives true, 3 and 0 gives true.
    // They must have been read from the array before this is called.
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    return ucMajor > 2 || (ucMajor == 2 && ucMinor > 6);
}

VDS_DRIVER_T *DriverOf(const LPM_PATH_T *pstPath)
{
    return pstPath->pstVendorDriver;
}

}  // namespace

// Calls one page reader until it succeeds, at most iAttempts times, and returns the last result.
// With three attempts that all fail, the log gets three retry lines and one final line. With
// iAttempts of zero or less the reader is not called and the result is MPI_RET_OK.
MPI_RESULT_E LPM_PathInquiryPageInfo(LPM_PATH_T *pstPath, int32_t iAttempts, LPM_PATH_PAGE_READER_PF pfnReader)
{
    MPI_RESULT_E eRet = MPI_RET_OK;
    for (int32_t i = 1; i <= iAttempts; ++i) {
        eRet = pfnReader(pstPath);
        if (eRet == MPI_RET_OK) {
            return MPI_RET_OK;
        }
        // This result ends the loop at once, since it is not treated as worth a retry, but it is
        // still returned to the caller as a non-OK result.
        if (eRet == MPI_RET_NOTHING_DONE) {
            break;
        }
        LPM_BASIC_LOG(KLS_LOG_WARN, "Query standard page fail, retry {%d} times.", i);
    }
    if (iAttempts >= 1) {
        LPM_BASIC_LOG(KLS_LOG_WARN, "Query standard page fail, error is {%d}.", static_cast<int32_t>(eRet));
    }
    return eRet;
}

MPI_RESULT_E LPM_INTF_PathInquiryPageInfo(LPM_PATH_T *pstPath)
{
    static const LPM_PATH_PAGE_READER_PF s_apfnReaders[] = {
        LPM_INTF_ScsiStandardPageInquiry,
        LPM_INTF_Scsi80PageInquiry,
        LPM_INTF_Scsi83PageInquiry,
    };
    // Each page gets its own full number of attempts. A page that still fails ends the sequence,
    // and the later pages are not asked for.
    for (LPM_PATH_PAGE_READER_PF pfnReader : s_apfnReaders) {
        const MPI_RESULT_E eRet = LPM_PathInquiryPageInfo(pstPath, LPM_PATH_INQUIRY_ATTEMPTS, pfnReader);
        if (eRet != MPI_RET_OK) {
            return eRet;
        }
    }
    return MPI_RET_OK;
}

// Writes *puiTpgId and pcTpgName on success only. pcTpgName may be null; otherwise it needs room
// for LPM_TPG_NAME_LEN + 1 characters.
MPI_RESULT_E LPM_PMPathGetTpgId(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName)
{
    VDS_DRIVER_T *pstVds = DriverOf(pstPath);
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    uint32_t uiTpgId = pstPath->uiTpgId;
    char acName[LPM_TPG_NAME_LEN + 1] = {};
    if (pstVds != nullptr && pstVds->ReportTpgId != nullptr) {
        for (uint32_t i = 0; i < LPM_TPG_ID_ATTEMPTS; ++i) {
            // The driver gets the id and name as in/out values, so both are reset from the path
            // for each attempt; otherwise a failed attempt could leave its changes as input for
            // the next one.
            uiTpgId = pstPath->uiTpgId;
            std::memcpy(acName, pstPath->aucTpgName, LPM_TPG_NAME_LEN);
            acName[LPM_TPG_NAME_LEN] = '\0';
            eRet = pstVds->ReportTpgId(pstPath, &uiTpgId, acName);
            // MPI_RET_NOTHING_DONE stops the retries, but the check after the loop still takes it
            // as a failure.
            if (eRet == MPI_RET_OK || eRet == MPI_RET_NOTHING_DONE) {
                break;
            }
        }
    }
    if (eRet != MPI_RET_OK) {
        LPM_BASIC_LOG(KLS_LOG_ERROR, "get tpg id for path {0x%p} fail.", static_cast<void *>(pstPath));
        return eRet;
    }
    // The path follows the id its array reports, so that it never disagrees with its TPG.
    pstPath->uiTpgId = uiTpgId;
    *puiTpgId = uiTpgId;
    if (pcTpgName != nullptr) {
        // The driver may have written the whole buffer, so the terminator is set again before the
        // name is copied and tested.
        acName[LPM_TPG_NAME_LEN] = '\0';
        std::memcpy(pcTpgName, acName, LPM_TPG_NAME_LEN + 1);
        // The path keeps the name the array gave, for the physical path and the array's table.
        if (acName[0] != '\0') {
            // Skipped for an empty name, so a name the path already has is kept.
            std::memcpy(pstPath->aucTpgName, acName, LPM_TPG_NAME_LEN + 1);
        }
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_PMPathGetOwnerTpgId(LPM_PATH_T *pstPath)
{
    uint32_t uiTpgId = LPM_INVALID_ID;
    char acName[LPM_TPG_NAME_LEN + 1] = {};
    // The local name is not used afterwards. It is passed because LPM_PMPathGetTpgId updates the
    // path's own name only when it is given a name buffer.
    const MPI_RESULT_E eRet = LPM_PMPathGetTpgId(pstPath, &uiTpgId, acName);
    if (eRet != MPI_RET_OK) {
        LPM_BASIC_LOG(KLS_LOG_ERROR, "get tpg id for path {0x%p} fail.", static_cast<void *>(pstPath));
        return eRet;
    }
    pstPath->uiTpgId = uiTpgId;
    return MPI_RET_OK;
}

// The driver writes the WWN directly into the path. A missing driver, a missing callback and a
// failed call all end in MPI_RET_FAIL, so the log line is the same for the three.
MPI_RESULT_E LPM_INTF_PMPathGetArrayWWN(LPM_PATH_T *pstPath)
{
    VDS_DRIVER_T *pstVds = DriverOf(pstPath);
    if (pstVds == nullptr || pstVds->ReportArrayUUID == nullptr ||
        pstVds->ReportArrayUUID(pstPath, pstPath->aucArrayWWN) != MPI_RET_OK) {
        LPM_BASIC_LOG(KLS_LOG_ERROR, "attach path{0x%p} get array WWN fail.", static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The driver's error code is passed on unchanged; without a driver or callback it stays
// MPI_RET_FAIL.
MPI_RESULT_E LPM_GetSharedCardFlagFromC4(LPM_PATH_T *pstPath)
{
    VDS_DRIVER_T *pstVds = DriverOf(pstPath);
    uint32_t uiOut = 0;
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (pstVds != nullptr && pstVds->ReportPhypathSpecialAttr != nullptr) {
        eRet = pstVds->ReportPhypathSpecialAttr(pstPath, &uiOut);
    }
    if (eRet != MPI_RET_OK) {
        LPM_C4_LOG(KLS_LOG_ERROR, "get shared card flag for path {0x%p} fail.", static_cast<void *>(pstPath));
    }
    return eRet;
}

MPI_RESULT_E LPM_INTF_PMPathGetBasicInfo(LPM_PATH_T *pstPath)
{
    if (LPM_INTF_PathInquiryPageInfo(pstPath) != MPI_RET_OK) {
        LPM_BASIC_LOG(KLS_LOG_ERROR, "Query information for path {0x%p} fail, attach path fail.",
                      static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    // The precision in formats such as %-8.8s limits how much is read, so these fixed-length
    // fields need no terminator.
    LPM_BASIC_LOG(LPM_BASIC_INFO_DEBUG_MASK, "path{0x%p},VI{%-8.8s},PI{%-16.16s},RI{%-4.4s},SN{%-32.32s},auf{%u}.",
                  static_cast<void *>(pstPath), pstPath->aucVendorId, pstPath->aucProductId, pstPath->aucRevisionId,
                  pstPath->aucSn, pstPath->ucAluaFlag);

    VDS_DRIVER_T *pstVds = DriverOf(pstPath);
    MPI_RESULT_E eRet = (pstVds != nullptr && pstVds->ReportPathSundryInfo != nullptr)
                            ? pstVds->ReportPathSundryInfo(pstPath)
                            : MPI_RET_FAIL;
    // The driver's own code is returned here and for the TPG id, while inquiry and WWN failures
    // are reported as MPI_RET_FAIL.
    if (eRet != MPI_RET_OK) {
        LPM_BASIC_LOG(KLS_LOG_WARN, "process C0 page of path {0x%p} fail.", static_cast<void *>(pstPath));
        return eRet;
    }
    eRet = LPM_PMPathGetOwnerTpgId(pstPath);
    if (eRet != MPI_RET_OK) {
        LPM_BASIC_LOG(KLS_LOG_WARN, "get owner tpg id of path {0x%p} fail.", static_cast<void *>(pstPath));
        return eRet;
    }
    if (LPM_INTF_PMPathGetArrayWWN(pstPath) != MPI_RET_OK) {
        LPM_BASIC_LOG(KLS_LOG_WARN, "get array wwn of path {0x%p} fail.", static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    // Comes last, and its failure fails the whole call. Arrays at version 2.6 or lower are not
    // asked and succeed without it.
    if (VersionHasSharedCard(pstPath)) {
        return LPM_GetSharedCardFlagFromC4(pstPath);
    }
    return MPI_RET_OK;
}

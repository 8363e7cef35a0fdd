// One logical or physical path's performance record from the driver: the request and the copy of
// its answer into the library's record.
#include <cstring>

#include "uil_path_perf.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

/* The driver's eight totals; the interval values stay 0 and the retries are the caller's. */
void CopyTotals(UIL_IO_PERF_T *out, const VXIOC_PERF_BLOCK_ST *in)
{
    // Copied by name because the driver's block also holds retries and extremes, which are taken
    // over only under the callers' own conditions.
    out->ullNumOfReadsSuccess = in->ullNumOfReadsSuccess;
    out->ullNumOfWritesSuccess = in->ullNumOfWritesSuccess;
    out->ullNumOfReadErrors = in->ullNumOfReadErrors;
    out->ullNumOfWriteErrors = in->ullNumOfWriteErrors;
    out->ullBytesOfReadsSuccess = in->ullBytesOfReadsSuccess;
    out->ullBytesOfWritesSuccess = in->ullBytesOfWritesSuccess;
    out->ullTotalResonseTimeOfReads = in->ullTotalResonseTimeOfReads;
    out->ullTotalResonseTimeOfWrites = in->ullTotalResonseTimeOfWrites;
}

void CopyExtremes(UIL_IO_PERF_EXTREMES_T *out, const VXIOC_PERF_EXTREMES_ST *in)
{
    out->ullStatTime = in->ullStatTime;
    out->ullMaxIops = in->ullMaxIops;
    out->ullMinIops = in->ullMinIops;
    out->ullMaxBandwidth = in->ullMaxBandwidth;
    out->ullMinBandwidth = in->ullMinBandwidth;
    out->ullMaxResponseTime = in->ullMaxResponseTime;
    out->ullMinResponseTime = in->ullMinResponseTime;
}

/* A driver text field read within its width and always terminated in the record. */
template <size_t OUT, size_t IN>
void CopyText(char (&out)[OUT], const char (&in)[IN])
{
    // Leaves room for the terminator in either case. With IN 128 and OUT 129 all 128 bytes are
    // copied and out[128] is the zero; with both at 129 the copy also stops at 128 and the last
    // source byte is dropped.
    constexpr size_t n = IN < OUT ? IN : OUT - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

}  // namespace

void UIL_TransPathPerfInfo(UIL_PATH_PERF_INFO_T *info, const VXIOC_DATA_PATH_PERF_ST *rec)
{
    if (info == nullptr || rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return;
    }
    // Clears the list links and the vlun type as well, neither of which comes from the driver. A
    // caller sets the type and links the node after this call.
    std::memset(info, 0, sizeof(*info));
    info->uiVlunId = rec->uiVlunId;
    info->uiDiskId = rec->uiDiskId;
    info->uiArrayId = rec->uiArrayId;
    info->uiTpgId = rec->uiTpgId;
    info->uiPathId = rec->uiPathId;
    CopyText(info->szVenDriverName, rec->szVenDriverName);
    CopyText(info->aucArraySn, rec->aucArraySn);
    info->uiCapability = rec->uiCapability;
    CopyTotals(&info->stPerf, &rec->stPerf);
    // The type is read from the answered record, not from a parameter. Every type but the plain
    // one takes the extremes; for a plain query they stay 0 from the fill above.
    if (rec->uiQueryType != VXIOC_PERF_QUERY_PLAIN) {
        CopyExtremes(&info->stExtremes, &rec->stPerf.stExtremes);
    }
    info->uiSharedCard = rec->uiSharedCard;
}

int32_t INTF_UIL_GetPathIoStatisticInfo(uint32_t diskId, uint32_t pathId, uint32_t queryType,
                                        UIL_PATH_PERF_INFO_T *info)
{
    VXIOC_DATA_PATH_PERF_ST rec;
    // One record carries the request out and the answer back. Clearing it first means that fields
    // not set below reach the driver as 0 and not as stack contents.
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    rec.uiDiskId = diskId;
    rec.uiPathId = pathId;
    rec.uiQueryType = queryType;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_PATH_PERF, &rec, sizeof(rec));
    // On failure info is not written, so a caller must not use a fresh record after any result but
    // MPI_RET_OK.
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Query path performance info by ioctl fail, disk id {%u}, path id {%u}.",
                diskId, pathId);
        return ret;
    }
    UIL_TransPathPerfInfo(info, &rec);
    return MPI_RET_OK;
}

void UIL_TrasPhyPathPerfInfo(UIL_PHY_PATH_PERF_INFO_T *info, const VXIOC_DATA_PHYPATH_PERF_ST *rec)
{
    if (info == nullptr || rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return;
    }
    // The links are cleared too, so a node that is already in a list must not be passed.
    std::memset(info, 0, sizeof(*info));
    info->uiPhyPathId = rec->uiPhyPathId;
    CopyText(info->szVenDriverName, rec->szVenDriverName);
    info->uiCapability = rec->uiCapability;
    CopyTotals(&info->stPerf, &rec->stPerf);
    // The shared copy of the totals leaves the retries out; only the physical path's record takes
    // them over.
    info->stPerf.ullRetrytimes = rec->stPerf.ullRetrytimes;
    info->uiSharedCard = rec->uiSharedCard;
    // Here the extremes are taken for this one type only, whereas the logical path takes them for
    // every type but the plain one.
    if (rec->ucQueryType == VXIOC_PHYPATH_PERF_QUERY_EXTREMES) {
        CopyExtremes(&info->stExtremes, &rec->stPerf.stExtremes);
    }
    static_assert(sizeof(info->szInitiatorWWN) == sizeof(rec->szInitiatorWWN) &&
                      sizeof(info->szTargetWWN) == sizeof(rec->szTargetWWN),
                  "port names are copied whole");
    // The whole field is copied, including bytes behind a first zero, instead of stopping at the
    // text's end. This keeps port fields that carry binary data after the name.
    std::memcpy(info->szInitiatorWWN, rec->szInitiatorWWN, sizeof(info->szInitiatorWWN));
    std::memcpy(info->szTargetWWN, rec->szTargetWWN, sizeof(info->szTargetWWN));
    // A field filled to its full width has no terminator of its own. Its last byte is given up for
    // one, so of 282 bytes 281 remain.
    info->szInitiatorWWN[sizeof(info->szInitiatorWWN) - 1] = '\0';
    info->szTargetWWN[sizeof(info->szTargetWWN) - 1] = '\0';
    info->uiTpgId = rec->uiTpgId;
    info->uiArrayId = rec->uiArrayId;
}

int32_t UIL_GetPhyPathPerfInfo(uint32_t phyPathId, uint8_t queryType, UIL_PHY_PATH_PERF_INFO_T *info)
{
    VXIOC_DATA_PHYPATH_PERF_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    // Only the id and the query type are set; the remaining fields go out as 0.
    rec.uiPhyPathId = phyPathId;
    rec.ucQueryType = queryType;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_PHYPATH_PERF, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Query physical path performance info by ioctl fail, physical path id {%u}.",
                phyPathId);
        // The transport's result is handed on unchanged and info keeps its former content.
        return ret;
    }
    UIL_TrasPhyPathPerfInfo(info, &rec);
    return MPI_RET_OK;
}

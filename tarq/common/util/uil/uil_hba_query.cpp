// HBA queries: ids of all HBAs, one HBA by WWN or by id, and the physical paths of one HBA.
#include "uil_hba_query.h"

#include <cstdlib>

#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

void LogText(const char *text)
{
    UIL_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(text));
}

/* A query by WWN or by id: the request record with the result word preset to 1030 and the key
 * set by the caller's fill, then the answer read back into the record. 1024; 1030; 1037; the
 * request's result. */
int32_t QueryHba(uint32_t code, UIL_HBA_INFO_T *info, bool byWwn)
{
    if (info == nullptr) {
        LogText("Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    auto *req = static_cast<VXIOC_DATA_HBA_INFO_ST *>(UIL_ZMalloc(sizeof(VXIOC_DATA_HBA_INFO_ST)));
    if (req == nullptr) {
        LogText("Allocate memory for ioctl path ids fail");
        return MPI_RET_NO_MEMORY;
    }
    if (byWwn && strncpy_s(req->szInitiatorWwn, sizeof(req->szInitiatorWwn), info->szInitiatorWwn,
                           sizeof(req->szInitiatorWwn) - 1) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        free(req);
        return MPI_RET_FAIL;
    }
    if (!byWwn) {
        req->uiHbaId = info->uiHbaId;
    }
    req->uiResult = MPI_RET_FAIL;
    const int32_t ret = INTF_UIA_Ioctl(code, req, sizeof(*req));
    if (ret != MPI_RET_OK) {
        LogText("Query hba info by ioctl fail");
        free(req);
        return ret;
    }
    /* By id the WWN comes back; by WWN the id (a failed copy of the WWN is not logged). */
    if (!byWwn && strncpy_s(info->szInitiatorWwn, sizeof(info->szInitiatorWwn), req->szInitiatorWwn,
                            sizeof(info->szInitiatorWwn) - 1) != EOK) {
        free(req);
        return MPI_RET_FAIL;
    }
    if (byWwn) {
        info->uiHbaId = req->uiHbaId;
    }
    info->ucHbaState = req->ucHbaState;
    info->uiHbaWord = req->uiHbaWord;
    free(req);
    return MPI_RET_OK;
}

}  // namespace

int32_t INTF_UIL_GetAllHbaIds(uint32_t *ids, uint32_t length)
{
    if (ids == nullptr) {
        LogText("Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    /* The driver writes up to the capacity word: it must not pass the caller's buffer. */
    const uint32_t room = length / sizeof(uint32_t) >= UIL_HBA_IDS_HEADER_WORDS
                              ? length / sizeof(uint32_t) - UIL_HBA_IDS_HEADER_WORDS
                              : 0;
    if (length / sizeof(uint32_t) < UIL_HBA_IDS_HEADER_WORDS || ids[0] > room) {
        UIL_LOG(KLS_LOG_ERROR, "HBA id buffer of %u bytes cannot hold its capacity.", length);
        return MPI_RET_FAIL;
    }
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_HBA_IDS, ids, static_cast<int32_t>(length)) != MPI_RET_OK) {
        LogText("Query hba ids by ioctl fail");
        return MPI_RET_FAIL;
    }
    const uint32_t count = ids[1];
    if (count == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "There is No Hba in the HBA list.");
        return MPI_RET_FAIL;
    }
    uint32_t max = UIL_HBA_IDS_MAX;
    if (ids[0] < max) {
        max = ids[0];
    }
    if (room < max) {
        max = room;
    }
    if (count > max) {
        UIL_LOG(KLS_LOG_ERROR, "HBA id's num {%u} is over max {%d} supported by Varnex.", count,
                static_cast<int32_t>(max));
        return MPI_RET_FAIL;
    }
    UIL_BubbleSort(ids + UIL_HBA_IDS_HEADER_WORDS, count);
    return MPI_RET_OK;
}

int32_t INTF_UIL_GetHbaInfoByWwn(UIL_HBA_INFO_T *info)
{
    return QueryHba(VXIOC_CMD_GET_HBA_INFO_BY_WWN, info, true);
}

int32_t INTF_UIL_GetHbaInfoById(UIL_HBA_INFO_T *info)
{
    return QueryHba(VXIOC_CMD_GET_HBA_INFO_BY_ID, info, false);
}

int32_t INTF_UIL_GetPhyPathIdsByHbaId(uint32_t length, uint32_t **record)
{
    const uint32_t words = length / sizeof(uint32_t);
    if (record == nullptr || *record == nullptr || words < UIL_HBA_PHYPATH_IDS_HEADER_WORDS) {
        LogText("Para pointer can't be null");
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t *rec = *record;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_HBA_PHYPATH_IDS, rec, static_cast<int32_t>(length)) !=
        MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry physical path ids by ioctl fail, hba id {%u}.", rec[3]);
        return UIL_HBA_PHYPATH_IDS_FAIL;
    }
    uint32_t max = VXIOC_MAX_PHYPATH_IDS;
    if (words - UIL_HBA_PHYPATH_IDS_HEADER_WORDS < max) {
        max = words - UIL_HBA_PHYPATH_IDS_HEADER_WORDS;
    }
    const uint32_t count = rec[2];
    if (count > max) {
        UIL_LOG(KLS_LOG_ERROR, "Phy path id's num {%u} is over max {%d} supported by Varnex.", count,
                static_cast<int32_t>(max));
        return MPI_RET_OVER_MAX;
    }
    UIL_BubbleSort(rec + UIL_HBA_PHYPATH_IDS_HEADER_WORDS, count);
    return MPI_RET_OK;
}

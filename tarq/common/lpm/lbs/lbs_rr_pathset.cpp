// "rr-pathset": for a command that a timeout or busy retry marked, the member of the disk's
// round-robin list that follows the current path. Not registered; reached directly.
#include "lbs_policy.h"

uint8_t LBS_RR_SelectInRRPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx)
{
    USI_LIST_T *pstHead = &pstDisk->stRRPathSetList;
    if (USI_ListIsEmpty(pstHead)) {
        return LPM_PATH_KIND_NONE;
    }
    LPM_PATH_T *pstCurrent = LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed);
    USI_LIST_T *pstNext = pstHead->pstNext;
    if (pstCurrent != nullptr) {
        // A node linked to itself is on no list; a linked one is on this disk's list.
        USI_LIST_T *pstNode = &pstCurrent->stPathSetList;
        if (pstNode->pstNext != pstNode && pstNode->pstNext != nullptr && pstNode->pstNext != pstHead) {
            pstNext = pstNode->pstNext;
        }
    }
    LPM_PATH_T *pstPath = USI_LIST_ENTRY(pstNext, LPM_PATH_T, stPathSetList);
    pstCtx->pstPath = pstPath;
    pstCtx->ucPathKind = pstPath->pstPhyPath != nullptr ? LPM_PATH_KIND_PHY : LPM_PATH_KIND_LOGIC;
    return pstCtx->ucPathKind;
}

static void LBS_RR_SelectInRRPathSetSlot(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx,
                                         LBS_PATH_FILTER_T)
{
    (void)LBS_RR_SelectInRRPathSet(pstDisk, pstCtx);
}

LBS_DRIVER_T g_lbsRrPathSet = {
    .uiId = LBS_ID_RR_PATHSET,
    .acName = "rr-pathset",
    .pfnPathAttach = LBS_RR_PathAttach,
    .pfnPathDetach = LBS_RR_PathDetach,
    .pfnTpgAttach = LBS_RR_TpgAttach,
    .pfnTpgDetach = LBS_RR_TpgDetach,
    .pfnDiskAttach = LBS_RR_DiskAttach,
    .pfnDiskDetach = LBS_RR_DiskDetach,
    .pfnSelect = LBS_RR_SelectInRRPathSetSlot,
    .pfnCmdConstructor = LBS_RR_CmdConstructor,
    .pfnCmdDestructor = LBS_RR_CmdDestructor,
    .stList = {nullptr, nullptr},
    .uiCountFlag = 0,
};

LBS_DRIVER_T *INTF_LBS_GetRrPathSetLoadBalance() { return &g_lbsRrPathSet; }

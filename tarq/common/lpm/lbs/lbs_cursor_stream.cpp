// Streams kept per processor on the lock-free road: a stream's commands count down in the
// processor's cursor line of the published path set, so they write nothing other processors read;
// the disk's shared stream count and current path change only when a stream starts or ends.
#include "lbs_policy.h"

namespace {

std::atomic_ref<uint64_t> LBS_CursorRemain(LBS_SNAP_CURSOR_T *pstCursor)
{
    return std::atomic_ref<uint64_t>(pstCursor->ullStreamRemain);
}

std::atomic_ref<uint32_t> LBS_CursorStreamIndex(LBS_SNAP_CURSOR_T *pstCursor)
{
    return std::atomic_ref<uint32_t>(pstCursor->uiStreamIndex);
}

// The disk's stream count back to 0 (no stream), stored only on a change.
void LBS_EndDiskStream(LPM_DISK_T *pstDisk)
{
    if (LBS_Counter(pstDisk->stLBStreamCount).load(std::memory_order_relaxed) != 0) {
        LBS_Counter(pstDisk->stLBStreamCount).store(0, std::memory_order_relaxed);
    }
}

}  // namespace

bool LBS_CursorStreamGoesOn(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, LBS_SNAP_CURSOR_T *pstCursor,
                            MPI_REF_T *pstRef)
{
    // Two selectors that share a cursor (preempted between reading the processor and using it)
    // may both take one command of the budget; that only lengthens one stream by a command.
    uint64_t ullRemain = LBS_CursorRemain(pstCursor).load(std::memory_order_relaxed);
    if (ullRemain == 0) {
        return false;
    }
    const LBS_PATH_SNAP_T *pstSnap = pstCtx->pstPathSnap;
    uint32_t uiIndex = LBS_CursorStreamIndex(pstCursor).load(std::memory_order_relaxed);
    // A threshold lowered below what the stream has left ends it, as it ends the disk's stream.
    LPM_PATH_T *pstPath = nullptr;
    if (ullRemain < pstDisk->ulLBStreamThreshold && uiIndex < pstSnap->uiNum) {
        pstPath = LBS_SnapPaths(pstSnap)[uiIndex];
    }
    if (pstPath == nullptr || !LBS_EnterPath(pstPath, pstRef)) {
        LBS_CursorRemain(pstCursor).store(0, std::memory_order_relaxed);
        return false;
    }
    LBS_CursorRemain(pstCursor).store(ullRemain - 1, std::memory_order_relaxed);
    if (ullRemain == 1) {
        // The last command of the stream: the next one is the policy's again, on this processor
        // and for the readers of the disk's count.
        LBS_EndDiskStream(pstDisk);
    }
    pstCtx->pstPath = pstPath;
    return true;
}

void LBS_CursorStreamStart(const LBS_PATH_SNAP_T *pstSnap, LPM_DISK_T *pstDisk, LBS_SNAP_CURSOR_T *pstCursor,
                           LPM_PATH_T *pstPath)
{
    uint64_t ullThreshold = pstDisk->ulLBStreamThreshold;
    if (ullThreshold <= 1) {
        return;
    }
    uint32_t uiIndex = LBS_ViewIndexOf({LBS_SnapPaths(pstSnap), pstSnap->uiNum}, pstPath);
    if (uiIndex == LPM_PATH_NOT_IN_SET) {
        return;
    }
    LBS_CursorStreamIndex(pstCursor).store(uiIndex, std::memory_order_relaxed);
    LBS_CursorRemain(pstCursor).store(ullThreshold - 1, std::memory_order_relaxed);
    // The disk's current path names the stream that started last, as the locked road's readers of
    // the stream expect; this processor has seen it, so its own next start walks on from its choice.
    std::atomic_ref<LPM_PATH_T *>(pstCursor->pstDiskSeen).store(pstPath, std::memory_order_relaxed);
    LBS_SetCurrentPath(pstDisk, pstPath);
}

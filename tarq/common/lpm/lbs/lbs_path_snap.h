// The disk's path set as selectors read it without the disk's lock: a copy made by the rebuild
// under the write lock and published by swapping one pointer. A selector reads it inside the
// selectors' gate; the copy it replaced is freed, and the paths only it named may go away, once
// every selector that could still hold it has left the gate.
#ifndef LBS_PATH_SNAP_H
#define LBS_PATH_SNAP_H

#include <atomic>
#include <cstdint>

#include "lpm_topology.h"

struct LBS_PATH_SNAP_T {
    uint32_t uiNum;
    uint32_t uiBytes;  // of the whole allocation, members and cursors included
    // uiNum member pointers follow, in path-set order, then the processors' cursors from the
    // next 64-byte boundary, then each processor's block of other processors' counts.
};

// One processor's place in the path set: the previous choice of selections on that processor, so
// that round-robin and the tie-breaks of the queue-depth policies walk on without every selection
// storing the disk's current path. Anything else that names the disk's current path (the rebuild,
// a locked selection, a path's removal, another processor's stream start) is followed: a cursor
// whose pstDiskSeen differs from the disk's current path starts after the latter.
//
// With a stream threshold above 1 each processor keeps its own stream: the member it runs on and
// the commands it may still send there, so the commands of a stream write only this line. The
// disk's shared stream count and current path are written when a stream starts or ends, and a
// rebuild ends every stream, since the copy it publishes starts with zeroed cursors.
//
// The queue-depth policies read the other processors' in-flight counts as this processor last
// summed them (its block, LBS_SnapOthers), and sum them again every LBS_SNAP_REFRESH_EVERY of its
// selections (uiSinceRefresh).
struct LBS_SNAP_CURSOR_T {
    LPM_PATH_T *pstPrev;
    LPM_PATH_T *pstDiskSeen;
    uint64_t ullStreamRemain;  // commands the stream still keeps on its member; 0: none running
    uint32_t uiStreamIndex;    // the stream's member, as its place in this copy
    uint32_t uiSinceRefresh;   // 0: sum at the next selection
    uint8_t aucPad[32];
};
constexpr uint32_t LBS_SNAP_REFRESH_EVERY = 256;
static_assert(sizeof(LBS_SNAP_CURSOR_T) == 64);

inline LPM_PATH_T *const *LBS_SnapPaths(const LBS_PATH_SNAP_T *pstSnap)
{
    return reinterpret_cast<LPM_PATH_T *const *>(pstSnap + 1);
}

// The cursor of processor slot uiSlot (modulo MPI_PERCPU_SLOTS). The cursors are the selectors'
// own lines, written without the disk's lock even though the copy is otherwise read-only.
inline LBS_SNAP_CURSOR_T *LBS_SnapCursor(const LBS_PATH_SNAP_T *pstSnap, uint32_t uiSlot)
{
    auto ullBase = reinterpret_cast<uintptr_t>(LBS_SnapPaths(pstSnap) + pstSnap->uiNum);
    ullBase = (ullBase + sizeof(LBS_SNAP_CURSOR_T) - 1) & ~(uintptr_t{sizeof(LBS_SNAP_CURSOR_T)} - 1);
    return reinterpret_cast<LBS_SNAP_CURSOR_T *>(ullBase) + uiSlot % MPI_PERCPU_SLOTS;
}

// Words of one processor's block: an in-flight word of the physical path and one of the path per
// member, in whole lines, so that a processor's block shares no line with another's.
constexpr uint32_t LBS_SnapOthersWords(uint32_t uiNum)
{
    return (2 * uiNum + 7) & ~7u;
}

// The block of processor slot uiSlot: the other processors' in-flight words of member i's physical
// path at 2 * i and of its path at 2 * i + 1, as this processor last summed them. Only its own
// processor reads or writes it, so the selection reads them from one or two lines that no other
// processor takes away.
inline uint64_t *LBS_SnapOthers(const LBS_PATH_SNAP_T *pstSnap, uint32_t uiSlot)
{
    auto *pullBase = reinterpret_cast<uint64_t *>(LBS_SnapCursor(pstSnap, 0) + MPI_PERCPU_SLOTS);
    return pullBase + (uiSlot % MPI_PERCPU_SLOTS) * LBS_SnapOthersWords(pstSnap->uiNum);
}

inline std::atomic_ref<LBS_PATH_SNAP_T *> LBS_DiskSnap(LPM_DISK_T *pstDisk)
{
    return std::atomic_ref<LBS_PATH_SNAP_T *>(pstDisk->pstPathSnap);
}

// Under the disk's write lock: publishes a copy of the path set as it stands and returns the copy
// it replaced (null when there was none). Without memory the disk gets no copy and its selectors
// take the lock.
LBS_PATH_SNAP_T *LBS_PathSnapPublish(LPM_DISK_T *pstDisk);
// Outside the disk's lock, after a publish: waits until no selector can hold pstOld, then puts
// right a current path that is no longer in the set and frees pstOld.
void LBS_PathSnapRetire(LPM_DISK_T *pstDisk, LBS_PATH_SNAP_T *pstOld);
// Publishes the path set as it stands (taking the write lock) and retires the old copy.
void LBS_PathSnapRefresh(LPM_DISK_T *pstDisk);

#endif

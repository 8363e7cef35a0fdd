// In-flight counts of paths and physical paths as their readers see them: the driver-command
// road's shared counts plus the direct road's per-processor slots. The direct road writes only
// its own processor's slot, so selectors on different processors stop taking one line from each
// other; a reader sums the slots that ever counted.
#ifndef LPM_INFLIGHT_H
#define LPM_INFLIGHT_H

#include <atomic>
#include <cstdint>

#include "lpm_topology.h"

inline LPM_INFLIGHT_SLOT_T *LPM_InFlightSlot(LPM_INFLIGHT_T *pstInFlight, uint32_t uiSlot)
{
    auto ullBase = reinterpret_cast<uintptr_t>(pstInFlight->aucSlots);
    ullBase = (ullBase + sizeof(LPM_INFLIGHT_SLOT_T) - 1) & ~(uintptr_t{sizeof(LPM_INFLIGHT_SLOT_T)} - 1);
    return reinterpret_cast<LPM_INFLIGHT_SLOT_T *>(ullBase) + uiSlot % LPM_INFLIGHT_SLOTS;
}

inline const LPM_INFLIGHT_SLOT_T *LPM_InFlightSlot(const LPM_INFLIGHT_T *pstInFlight, uint32_t uiSlot)
{
    return LPM_InFlightSlot(const_cast<LPM_INFLIGHT_T *>(pstInFlight), uiSlot);
}

inline uint32_t LPM_InFlightUsed(const LPM_INFLIGHT_T *pstInFlight)
{
    return std::atomic_ref<uint32_t>(const_cast<LPM_INFLIGHT_T *>(pstInFlight)->uiUsed)
        .load(std::memory_order_relaxed);
}

inline std::atomic_ref<uint64_t> LPM_SlotIoBytes(const LPM_INFLIGHT_SLOT_T *pstSlot)
{
    return std::atomic_ref<uint64_t>(const_cast<LPM_INFLIGHT_SLOT_T *>(pstSlot)->ullIoBytes);
}

// The word a command of uiLen bytes adds at its start and takes away at its end.
constexpr uint64_t LPM_InFlightWord(uint32_t uiLen)
{
    return (static_cast<uint64_t>(uiLen) << LPM_INFLIGHT_IO_BITS) + 1;
}

inline std::atomic_ref<uint64_t> LPM_SlotBusySince(const LPM_INFLIGHT_SLOT_T *pstSlot)
{
    return std::atomic_ref<uint64_t>(const_cast<LPM_INFLIGHT_SLOT_T *>(pstSlot)->ullBusySince);
}

// Calls fnVisit with every slot that ever counted.
template <typename F>
void LPM_InFlightForEachUsed(const LPM_INFLIGHT_T *pstInFlight, F &&fnVisit)
{
    for (uint32_t uiUsed = LPM_InFlightUsed(pstInFlight); uiUsed != 0; uiUsed &= uiUsed - 1) {
        fnVisit(LPM_InFlightSlot(pstInFlight, static_cast<uint32_t>(__builtin_ctz(uiUsed))));
    }
}

inline int32_t LPM_InFlightIo(const LPM_INFLIGHT_T *pstInFlight)
{
    int32_t iSum = 0;
    LPM_InFlightForEachUsed(pstInFlight, [&](const LPM_INFLIGHT_SLOT_T *pstSlot) {
        iSum += static_cast<int32_t>(LPM_SlotIoBytes(pstSlot).load(std::memory_order_relaxed) & LPM_INFLIGHT_IO_MASK);
    });
    return iSum;
}

inline int64_t LPM_InFlightBytes(const LPM_INFLIGHT_T *pstInFlight)
{
    int64_t llSum = 0;
    LPM_InFlightForEachUsed(pstInFlight, [&](const LPM_INFLIGHT_SLOT_T *pstSlot) {
        llSum += static_cast<int64_t>(LPM_SlotIoBytes(pstSlot).load(std::memory_order_relaxed) >> LPM_INFLIGHT_IO_BITS);
    });
    return llSum;
}

// The words of every used slot but uiSlot, summed.
inline uint64_t LPM_InFlightOthers(const LPM_INFLIGHT_T *pstInFlight, uint32_t uiSlot)
{
    const LPM_INFLIGHT_SLOT_T *pstOwn = LPM_InFlightSlot(pstInFlight, uiSlot);
    uint64_t ullSum = 0;
    LPM_InFlightForEachUsed(pstInFlight, [&](const LPM_INFLIGHT_SLOT_T *pstSlot) {
        if (pstSlot != pstOwn) {
            ullSum += LPM_SlotIoBytes(pstSlot).load(std::memory_order_relaxed);
        }
    });
    return ullSum;
}

// ---- totals -------------------------------------------------------------------------------------------

// The driver-command road's shared count of a path's or physical path's LBS data plus the direct
// road's slots.
template <typename LBS_DATA_T>
int32_t LPM_TotalInFlightIo(const LBS_DATA_T &stData, const LPM_INFLIGHT_T *pstInFlight)
{
    auto &stMut = const_cast<LBS_DATA_T &>(stData);
    return std::atomic_ref<int32_t>(stMut.stCmdIoCount.iValue).load(std::memory_order_relaxed) +
           LPM_InFlightIo(pstInFlight);
}

template <typename LBS_DATA_T>
int64_t LPM_TotalInFlightBytes(const LBS_DATA_T &stData, const LPM_INFLIGHT_T *pstInFlight)
{
    auto &stMut = const_cast<LBS_DATA_T &>(stData);
    return std::atomic_ref<int64_t>(stMut.stCmdBlockSize).load(std::memory_order_relaxed) +
           LPM_InFlightBytes(pstInFlight);
}

inline int32_t LPM_PathInFlightIo(const LPM_PATH_T *pstPath)
{
    return LPM_TotalInFlightIo(pstPath->stPathLBSData, &pstPath->stInFlight);
}

inline int64_t LPM_PathInFlightBytes(const LPM_PATH_T *pstPath)
{
    return LPM_TotalInFlightBytes(pstPath->stPathLBSData, &pstPath->stInFlight);
}

inline int32_t LPM_PhyPathInFlightIo(const LPM_PHYPATH_T *pstPhy)
{
    return LPM_TotalInFlightIo(pstPhy->stPhyPathLBSData, &pstPhy->stInFlight);
}

inline int64_t LPM_PhyPathInFlightBytes(const LPM_PHYPATH_T *pstPhy)
{
    return LPM_TotalInFlightBytes(pstPhy->stPhyPathLBSData, &pstPhy->stInFlight);
}

// Commands of the path that the sensitive-delay check waits on: the driver-command road's marked
// commands and the direct road's commands.
inline int32_t LPM_PathSDIoCount(const LPM_PATH_T *pstPath)
{
    auto *pstMut = const_cast<LPM_PATH_T *>(pstPath);
    return std::atomic_ref<int32_t>(pstMut->stSDIoCount.iValue).load(std::memory_order_relaxed) +
           LPM_InFlightIo(&pstPath->stInFlight);
}

// Since when the path has had commands in flight without a break, as far as that can be told
// without a shared clock: the earliest start among the parts that are busy now (the driver-command
// road's marker and each busy slot). Never earlier than the start of the path's busy period, so a
// check never reports a delay that did not happen. All ones (no delay) when nothing is in flight,
// so a check that raced with the last end sees none.
inline uint64_t LPM_PathSDStart(const LPM_PATH_T *pstPath)
{
    auto *pstMut = const_cast<LPM_PATH_T *>(pstPath);
    uint64_t ullSince = UINT64_MAX;
    if (std::atomic_ref<int32_t>(pstMut->stSDIoCount.iValue).load(std::memory_order_relaxed) != 0) {
        ullSince = std::atomic_ref<uint64_t>(pstMut->ulSDIoStartTime).load(std::memory_order_relaxed);
    }
    LPM_InFlightForEachUsed(&pstPath->stInFlight, [&](const LPM_INFLIGHT_SLOT_T *pstSlot) {
        if ((LPM_SlotIoBytes(pstSlot).load(std::memory_order_acquire) & LPM_INFLIGHT_IO_MASK) != 0) {
            uint64_t ullSlot = LPM_SlotBusySince(pstSlot).load(std::memory_order_relaxed);
            ullSince = ullSlot < ullSince ? ullSlot : ullSince;
        }
    });
    return ullSince;
}

#endif

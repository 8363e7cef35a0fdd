// Driver slots: every call the base module makes into a driver module goes through a slot
// routine read atomically and is counted while it runs, so that a driver leaving its slot can
// wait until no call is inside its code any more.
#ifndef OU_SLOT_H
#define OU_SLOT_H

#include <atomic>
#include <cstdint>
#include <utility>

#include "base_intf.h"

// Calls in flight into slot uiIndex (0 or 1) through the SHELL, VHBA and OU records. The count
// includes the dispatches counted against the index as work calls (OU_WorkCallEnter), which
// enter the slot without a count of their own.
void OU_SlotCallEnter(uint32_t uiIndex);
void OU_SlotCallLeave(uint32_t uiIndex);
uint32_t OU_SlotCallCount(uint32_t uiIndex);

// Runs routine(args...) when the slot holds one; false (and nothing run) when it is empty.
template <class R, class... P, class... A>
bool OU_SlotInvoke(uint32_t uiIndex, const std::atomic<R (*)(P...)> &routine, R *pResult,
                   A &&...args)
{
    OU_SlotCallEnter(uiIndex);
    R (*pfn)(P...) = routine.load();
    if (pfn != nullptr) {
        *pResult = pfn(std::forward<A>(args)...);
    }
    OU_SlotCallLeave(uiIndex);
    return pfn != nullptr;
}

// OU_SlotInvoke for a caller holding a work call on uiIndex: that call already counts in the
// slot's calls, so the slot is entered without a second count.
template <class R, class... P, class... A>
bool OU_SlotInvokeAsWorkCall(const std::atomic<R (*)(P...)> &routine, R *pResult, A &&...args)
{
    R (*pfn)(P...) = routine.load();
    if (pfn != nullptr) {
        *pResult = pfn(std::forward<A>(args)...);
    }
    return pfn != nullptr;
}

template <class... P, class... A>
bool OU_SlotInvokeVoid(uint32_t uiIndex, const std::atomic<void (*)(P...)> &routine, A &&...args)
{
    OU_SlotCallEnter(uiIndex);
    void (*pfn)(P...) = routine.load();
    if (pfn != nullptr) {
        pfn(std::forward<A>(args)...);
    }
    OU_SlotCallLeave(uiIndex);
    return pfn != nullptr;
}

// The online-upgrade routines of one slot, published one by one.
struct OU_EXT_MOD_FUNC_T {
    char acModName[OU_EXT_MOD_NAME_LEN];  // under the registration lock
    std::atomic<void (*)()> pfnClearAllPath;
    std::atomic<MPI_RESULT_E (*)()> pfnPostModStartSyncData;
    std::atomic<uint8_t (*)()> pfnCheckIoZero;
    std::atomic<MPI_RESULT_E (*)()> pfnPreModProcessBarrierList;
    std::atomic<MPI_RESULT_E (*)(uint64_t *)> pfnGetAllPathInfo;
    std::atomic<MPI_RESULT_E (*)(const char *, uint32_t, void *)> pfnPreModGetSyncData;
    std::atomic<MPI_RESULT_E (*)(void *, void *)> pfnPostModFlushBarrierList;
};

extern OU_EXT_MOD_FUNC_T g_ouExtModFunc[OU_EXT_MOD_COUNT];

// The slot's module name (at most OU_EXT_MOD_NAME_LEN - 1 characters and a NUL).
void OU_GetExtModName(uint32_t uiIndex, char *pcName, uint32_t uiSize);

#endif

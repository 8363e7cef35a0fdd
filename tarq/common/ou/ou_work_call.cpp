// Dispatches counted against the working index they go to, and the wait of an upgrade's switch
// for those that read the old index.
#include "ou_work_call.h"

#include <thread>

#include "mpi_percpu.h"
#include "ou_base.h"
#include "ou_internal.h"

namespace {

MPI_PERCPU_COUNT_T g_ouWorkCalls[OU_EXT_MOD_COUNT];

constexpr uint32_t OU_DRAIN_YIELDS = 1000;
constexpr uint32_t OU_DRAIN_SLEEP_MS = 1;

}  // namespace

uint32_t OU_WorkCallEnter()
{
    // The count is raised before the index is read again; the switch stores the new index before
    // it reads the count. Either the switch sees this dispatch and waits for it, or the dispatch
    // sees the new index and goes there.
    uint32_t uiIndex = g_ouWorkModIndex.load();
    for (;;) {
        if (uiIndex >= OU_EXT_MOD_COUNT) {
            return uiIndex;
        }
        MPI_PercpuInc(&g_ouWorkCalls[uiIndex]);
        const uint32_t uiNow = g_ouWorkModIndex.load();
        if (uiNow == uiIndex) {
            return uiIndex;
        }
        MPI_PercpuDec(&g_ouWorkCalls[uiIndex]);
        uiIndex = uiNow;
    }
}

void OU_WorkCallLeave(uint32_t uiIndex)
{
    if (uiIndex < OU_EXT_MOD_COUNT) {
        MPI_PercpuDec(&g_ouWorkCalls[uiIndex]);
    }
}

uint32_t OU_WorkCallCount(uint32_t uiIndex)
{
    return uiIndex < OU_EXT_MOD_COUNT ? static_cast<uint32_t>(MPI_PercpuRead(&g_ouWorkCalls[uiIndex])) : 0;
}

void OU_WorkCallsDrain(uint32_t uiIndex)
{
    // A dispatch only hands its request to the driver and returns: the wait is short, unless the
    // dispatching thread was preempted on its way.
    uint32_t uiRounds = 0;
    while (OU_WorkCallCount(uiIndex) != 0) {
        if (++uiRounds < OU_DRAIN_YIELDS) {
            std::this_thread::yield();
        } else {
            MPI_Sleep(OU_DRAIN_SLEEP_MS);
        }
    }
}

// The gate that path selectors pass while they read a disk's published path set without the
// disk's lock. Entering and leaving count on the caller's processor line only, so selectors on
// different processors write nothing in common; a writer that replaced a path set waits in
// LBS_GateSynchronize until every selector that might still read the old one has left, and only
// then frees it (or lets the paths it named go away).
#ifndef LBS_SELECT_GATE_H
#define LBS_SELECT_GATE_H

#include <atomic>
#include <cstdint>

// One processor's line: selectors in and out, for each of the two phases.
struct alignas(64) LBS_GATE_SLOT_T {
    std::atomic<uint64_t> aullIn[2];
    std::atomic<uint64_t> aullOut[2];
};
static_assert(sizeof(LBS_GATE_SLOT_T) == 64);

struct LBS_GATE_TICKET_T {
    LBS_GATE_SLOT_T *pstSlot;
    uint32_t uiPhase;
};

LBS_GATE_TICKET_T LBS_GateEnter();
inline void LBS_GateLeave(LBS_GATE_TICKET_T stTicket)
{
    stTicket.pstSlot->aullOut[stTicket.uiPhase].fetch_add(1, std::memory_order_release);
}
// Returns once every selector that entered before the call has left. Never call it inside the
// gate; it may yield while a selector is descheduled inside.
void LBS_GateSynchronize();

#endif

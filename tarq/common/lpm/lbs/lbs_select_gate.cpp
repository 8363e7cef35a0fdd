// The selectors' gate: per-processor in/out counts in two phases. A writer moves the phase on
// and waits for the old phase's counts to meet, twice: a selector that read the phase just before
// the first move and counted itself in late is caught by the second wait.
#include "lbs_select_gate.h"

#include "khost/context.h"
#include "khost/sched.h"
#include "mpi_percpu.h"

namespace {

LBS_GATE_SLOT_T g_astGateSlot[MPI_PERCPU_SLOTS];
std::atomic<uint32_t> g_uiGatePhase{0};
// Writers move the phase one at a time.
std::atomic<bool> g_bGateWriter{false};

bool LBS_GatePhaseDrained(uint32_t uiPhase)
{
    // Outs before ins: an out counted here had its in before it, so equal sums mean nobody of
    // this phase was inside between the two reads.
    uint64_t ullOut = 0;
    for (const LBS_GATE_SLOT_T &stSlot : g_astGateSlot) {
        ullOut += stSlot.aullOut[uiPhase].load(std::memory_order_seq_cst);
    }
    uint64_t ullIn = 0;
    for (const LBS_GATE_SLOT_T &stSlot : g_astGateSlot) {
        ullIn += stSlot.aullIn[uiPhase].load(std::memory_order_seq_cst);
    }
    return ullIn == ullOut;
}

}  // namespace

LBS_GATE_TICKET_T LBS_GateEnter()
{
    LBS_GATE_TICKET_T stTicket{&g_astGateSlot[kh::smp_processor_id() % MPI_PERCPU_SLOTS],
                               g_uiGatePhase.load(std::memory_order_relaxed) & 1u};
    // A full barrier: the path set is read after the count is visible to a waiting writer.
    stTicket.pstSlot->aullIn[stTicket.uiPhase].fetch_add(1, std::memory_order_seq_cst);
    return stTicket;
}

void LBS_GateSynchronize()
{
    while (g_bGateWriter.exchange(true, std::memory_order_acquire)) {
        kh::cond_resched();
    }
    for (int iRound = 0; iRound < 2; ++iRound) {
        uint32_t uiOld = g_uiGatePhase.fetch_add(1, std::memory_order_seq_cst) & 1u;
        while (!LBS_GatePhaseDrained(uiOld)) {
            kh::cond_resched();
        }
    }
    g_bGateWriter.store(false, std::memory_order_release);
}

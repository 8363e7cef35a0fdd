// Shared state of the online-upgrade sources: the state, indexes and flags, the registration
// lock, and the closing and reopening of the synchronisation barrier.
#ifndef OU_INTERNAL_H
#define OU_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "mpi.h"
#include "ou_base.h"

// Read without a lock by the request and I/O roads.
extern std::atomic<uint32_t> g_ouState;
extern std::atomic<uint32_t> g_ouWorkModIndex;
extern std::atomic<uint32_t> g_ouPreUpgradeIndex;
extern std::atomic<uint32_t> g_ouPostUpgradeIndex;
extern std::atomic<uint32_t> g_ouIoCtlMod;
extern std::atomic<bool> g_ouNeedProbeForPreMod;

// Guards the count of registered drivers, the choice of an index and the slots' module names.
extern MPI_SPINLOCK_T g_ouModCountLock;

MPI_RESULT_E OU_BarrierInit();
void OU_BarrierFini();
// Closes the barrier once no caller is inside; false when that did not happen within 60 s.
bool OU_SyncDataAvalible();
void OU_SyncDataReopen();

// Clears the slot records of registration (at start).
void OU_SlotReset();

// Makes the lock that runs the online-upgrade request's sub-commands one at a time (at start).
MPI_RESULT_E OU_IoctlInit();

#endif

// Remove lock of objects that I/O can reach while they are removed, and the reference and
// command trace hooks that lookups call.
#ifndef MPI_REMOVE_LOCK_H
#define MPI_REMOVE_LOCK_H

#include <cstdint>

#include "mpi_base.h"
#include "mpi_lock.h"

constexpr uint32_t MPI_REMOVE_LOCK_MAGIC = 0xAABBCCDD;
constexpr uint32_t MPI_REMOVE_LOCK_MAGIC_DESTROYED = 0x55443322;
// Each round of the remover's wait; a lost wake-up costs at most this long.
constexpr uint32_t MPI_REMOVE_LOCK_WAIT_MS = 100;

struct MPI_PERCPU_REMOVE_LOCK_T;

struct MPI_DIY_REMOVE_LOCK_T {
    uint32_t uiMagic;
    MPI_ATOMIC_T stCount;  // 1 for the object itself, plus one per holder
    MPI_ATOMIC_T stLeaving;  // holders inside a release, which may still touch the lock
    uint8_t ucRemoving;
    MPI_EVENT_T stRemoveEvent;
    MPI_SEMAPHORE_T stWaitSem;
    MPI_SITE_T stSite;
    // Set for objects that every I/O enters: the routines below then count on the caller's
    // processor in this lock instead of the shared counts above.
    MPI_PERCPU_REMOVE_LOCK_T *pstPercpu;
};

MPI_RESULT_E MPI_DiyRemoveLockInitialize(MPI_DIY_REMOVE_LOCK_T *pstLock, const char *pcFile,
                                         const char *pcFunc, uint32_t uiLine);
#define MPI_DiyRemoveLockInit(l) MPI_DiyRemoveLockInitialize((l), MPI_SITE)

// As the plain initialisation, but entries and exits are counted per processor (about 1.1 KiB
// more, freed by MPI_DiyRemoveLockDestroy).
MPI_RESULT_E MPI_DiyRemoveLockInitializePercpu(MPI_DIY_REMOVE_LOCK_T *pstLock, const char *pcFile,
                                               const char *pcFunc, uint32_t uiLine);
#define MPI_DiyRemoveLockInitPercpu(l) MPI_DiyRemoveLockInitializePercpu((l), MPI_SITE)

// Opens again, for a new life of the same object, a lock whose removal has ended.
// A per-processor lock keeps its counts (a refused entry may still be giving itself back), and
// one that is still open is left as it is.
MPI_RESULT_E MPI_DiyRemoveLockReopen(MPI_DIY_REMOVE_LOCK_T *pstLock);

// 1 when the caller has entered, 0 once the removal has begun.
uint8_t MPI_DiyRemoveLockAcquire(MPI_DIY_REMOVE_LOCK_T *pstLock);

// A holder leaves; the last one out wakes the remover. The remover returns (and the object may
// be freed) only once no holder is still inside this routine, so the wake-up never touches a
// freed object.
void MPI_DiyRemoveLockRelease(MPI_DIY_REMOVE_LOCK_T *pstLock);

// Called by the remover, who holds one entry: refuses new entries and returns once every other
// holder has left (1024). When another removal had already begun, the caller's entry is given
// back and 1047 is returned: that removal owns the object and the caller must not destroy it.
MPI_RESULT_E MPI_DiyRemoveLockReleaseAndWait(MPI_DIY_REMOVE_LOCK_T *pstLock);

// The remover's whole sequence: enter, then release and wait. 1024 when the caller may destroy
// the lock and free the object; 1047 (nothing changed) when a removal had already begun.
MPI_RESULT_E MPI_DiyRemoveLockRemove(MPI_DIY_REMOVE_LOCK_T *pstLock);

// After the drain, by the owner.
void MPI_DiyRemoveLockDestroy(MPI_DIY_REMOVE_LOCK_T *pstLock);

// Entries held, the object's own included while the lock is open.
int64_t MPI_DiyRemoveLockCount(const MPI_DIY_REMOVE_LOCK_T *pstLock);

// Reference record of a lookup's caller.
struct MPI_REF_T {
    char acLocation[64];
    uint32_t uiLine;
    uint32_t uiSno;
};

struct MPI_REF_TRACE_T {
    uint32_t uiLine;
    char acLocation[64];
    uint8_t ucUsed;
};

struct MPI_CMD_TRACE_T {
    uint32_t uiDiskId;
    uint32_t uiPathId;
    uint8_t ucOpcode;
    uint8_t ucPageCode;
    uint8_t ucUsed;
    uint32_t uiStage;
};

constexpr uint32_t MPI_CMD_TRACE_ROWS = 10000;
constexpr uint32_t MPI_REF_TRACE_ROWS = 800;
constexpr uint32_t MPI_TRACE_NONE = 0xFFFFFFFF;

void MPI_SetRefFail(uint8_t ucFail);
void MPI_Ref_GetItem(MPI_REF_T *pstRef);
void MPI_Ref_PutItem(uint32_t uiSno);
uint32_t MPI_Ref_GetItemBySno(uint32_t uiSno);
uint32_t MPI_Ref_CheckRef();
void MPI_Ref_TraceInit();
void MPI_Ref_TraceFinish();
MPI_REF_TRACE_T *MPI_GetItemByLocation(const MPI_REF_T *pstRef);

MPI_RESULT_E MPI_TraceModuleInit();
void MPI_TraceModuleFinish();
void MPI_Cmd_TraceInit();
void MPI_Cmd_TraceFinish();
uint32_t MPI_Cmd_GetCmdTraceItem(uint32_t uiDiskId, uint32_t uiPathId, uint8_t ucOpcode,
                                 uint8_t ucPageCode);
void MPI_Cmd_PutTraceItem(uint32_t uiIndex);
void MPI_Cmd_UpdateTraceStage(uint32_t uiIndex, uint32_t uiStage);
void MPI_Cmd_PrintTrace(uint32_t uiIndex);
uint32_t MPI_Cmd_GetTracer();
void MPI_Cmd_CheckTrace();

#endif

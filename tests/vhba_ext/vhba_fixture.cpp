/*
 * Surrounds the vlun manager and the virtual-disk driver with fakes of the base module, the module
 * shell and the path manager, and starts and stops the layers for a test. The vlun manager reaches
 * the fake disks through g_ops, and the driver reaches the base module through
 * INTF_VHBA_BaseHandleByType. The fakes take their scripted answers from the World behind W() and
 * record there what the tests look at. SetUp creates that World before the layers start, and
 * TearDown deletes it only after they have stopped.
 */
#include "vhba_fixture.h"

#include <cstring>
#include <filesystem>

#include "ioctl_registry.h"
#include "kls_log.h"
#include "lpm_pm.h"
#include "shell_ext_register.h"
#include "usi.h"
#include "vhba_ext_queue.h"
#include "pia_ext.h"

// The base module's exports and the module shell, as the driver sees them.
extern "C" int32_t INTF_VHBA_BaseHandleByType(uint32_t uiType, void *pData, uint32_t uiSize)
{
    using vhbatest::W;
    auto *p = static_cast<VHBA_BASE_VLUN_PARAM_T *>(pData);
    // The size is checked before any field is read, so a short parameter is refused without being
    // recorded as a call.
    if (uiSize < sizeof(VHBA_BASE_VLUN_PARAM_T)) {
        return MPI_RET_INVALID_PARAM;
    }
    int32_t ret = MPI_RET_OK;
    {
        std::lock_guard<std::mutex> g(W().mu);
        W().calls.push_back({uiType, p->aucSn, p->ullCapacity, p->ucProtocol, p->uiQueueType});
        auto &q = W().answers[uiType];
        // Scripted answers are used up in order, one per call of this type. With a single failure
        // queued, the first call fails and the second gets MPI_RET_OK again.
        if (!q.empty()) {
            ret = q.front();
            q.pop_front();
        }
    }
    // A scripted failure returns before the bookkeeping below: a refused attach adds no entry to
    // extVluns, and a refused detach leaves the existing one.
    if (ret != MPI_RET_OK) {
        return ret;
    }
    if (uiType == VHBA_BASE_HANDLE_UPDATE_VLUN_INFO) {
        void *ext = nullptr;
        {
            // The lock is held for the lookup only. The mutex is not recursive, so holding it
            // across the call into the driver would block any fake that takes it on the same
            // thread.
            std::lock_guard<std::mutex> g(W().mu);
            ext = W().extVluns[p->aucSn];
        }
        // The lookup with operator[] inserts a null entry for an unknown serial, so null here also
        // covers a serial that was never attached.
        if (ext == nullptr) {
            return MPI_RET_NOT_EXIST;
        }
        EXPECT_EQ(VHBA_ExtHandleByType(VHBA_EXT_HANDLE_UPDATE_VLUN, ext, 0), MPI_RET_OK);
        return MPI_RET_OK;
    }
    if (uiType == VHBA_BASE_HANDLE_DETACH) {
        std::lock_guard<std::mutex> g(W().mu);
        W().extVluns.erase(p->aucSn);
    }
    if (uiType == VHBA_BASE_HANDLE_ATTACH || uiType == VHBA_BASE_HANDLE_RESTORE) {
        char name[VHBA_ALIAS_LEN] = {0};
        VHBA_EXT_ALIAS_PARAM_T alias = {p->aucSn, VHBA_SERIAL_LEN, 0, name, sizeof(name), 0};
        EXPECT_EQ(VHBA_ExtHandleByType(VHBA_EXT_HANDLE_GET_ALIAS, &alias, sizeof(alias)), MPI_RET_OK);
        std::memcpy(p->aucAlias, name, sizeof(name));
        p->pBaseVlun = nullptr;
        // Taken only after the driver has answered the alias request, for the same reason as in
        // the update branch.
        std::lock_guard<std::mutex> g(W().mu);
        W().names[p->aucSn] = name;
        W().extVluns[p->aucSn] = p->pstExtVlun;
    }
    return MPI_RET_OK;
}

extern "C" MPI_RESULT_E INTF_OU_PlusGetPreModSyncData(const char *, uint32_t, void *)
{
    return MPI_RET_FAIL;
}

uint32_t INTF_SHELL_EXT_GetWorkIndex()
{
    return 0;
}

namespace vhbatest {
namespace {

// Owned by the running test: set in SetUp, null again after TearDown. W() dereferences it
// unchecked, so no fake may run outside that span.
World *g_world = nullptr;

// Steps back from the embedded stDisk to its Disk, which holds only for disks made by NewDisk.
Disk *AsDisk(LPM_DISK_T *pstDisk)
{
    return reinterpret_cast<Disk *>(reinterpret_cast<char *>(pstDisk) - offsetof(Disk, stDisk));
}

MPI_RESULT_E Start(VLM_CMD_T *c, uint64_t a, VLM_CMD_DONE_ROUTINE_T d)
{
    // Pushed before any of the three outcomes, because VLM_CmdPopDone needs this entry to run the
    // caller's completion.
    VLM_CmdPushDone(c, a, d);
    if (W().requeueAtOnce) {
        c->ucDrvStatus = VX_DRVRET_REQUEUE;
        VLM_CmdPopDone(c);
        return MPI_RET_OK;
    }
    if (W().onStart) {
        // The hook is moved out and cleared before it runs, so a command started from inside it is
        // recorded like an ordinary one instead of entering the hook again. It also runs without
        // the lock, which that inner start takes.
        auto fn = std::move(W().onStart);
        W().onStart = nullptr;
        fn(c);
        return MPI_RET_OK;
    }
    // The command stays out until a test takes it from the list and completes it.
    std::lock_guard<std::mutex> g(W().mu);
    W().started.push_back(c);
    return MPI_RET_OK;
}
MPI_RESULT_E Direct(void *rec, VLM_CMD_DONE_ROUTINE_T)
{
    std::lock_guard<std::mutex> g(W().mu);
    // Only accepted sends are recorded. The answer stays in force until a test changes it, unlike
    // onStart, which serves one command.
    if (W().directAnswer == MPI_RET_OK) {
        W().directSent.push_back(rec);
    }
    return W().directAnswer;
}
void VLunInit(VLM_VLUN_T *v, LPM_DISK_T *d)
{
    std::snprintf(v->aucSn, sizeof(v->aucSn), "%.32s", AsDisk(d)->sn.c_str());
    v->ullSectors = d->ullSectors;
    v->ullPLunId = d->ullPLunId;
}
uint8_t Reserved(LPM_DISK_T *) { return 0; }
MPI_RESULT_E Ctor(VLM_VLUN_T *, VLM_CMD_T *) { return MPI_RET_OK; }
void Dtor(VLM_VLUN_T *, VLM_CMD_T *) {}
// One path per disk; the adapter's answers come from the world.
MPI_RESULT_E ForEachDevice(LPM_DISK_T *, VLM_PATH_ROUTINE_T r, void *arg)
{
    // The walk's routine is recognised by its address and not called. It decides which type arg
    // points to; for any other routine arg is left as it was and the walk still succeeds.
    auto routine = reinterpret_cast<void *>(r);
    if (routine == reinterpret_cast<void *>(INTF_PIA_GetMqFlagInPhyBlkDev)) {
        *static_cast<uint32_t *>(arg) = W().queueType;
    } else if (routine == reinterpret_cast<void *>(INTF_PIA_CheckNvmePhyBlkDev)) {
        *static_cast<uint8_t *>(arg) = W().protocol;
    } else if (routine == reinterpret_cast<void *>(INTF_PIA_CheckDevicesBusy)) {
        *static_cast<uint8_t *>(arg) = static_cast<uint8_t>(W().busy.load());
    } else if (routine == reinterpret_cast<void *>(INTF_PIA_GetMqTagSet)) {
        // One hardware queue of 64 tags on node 0.
        auto *tags = static_cast<uint32_t *>(arg);
        tags[0] = 1;
        tags[1] = 64;
        tags[2] = 0;
        tags[3] = 0;
    }
    return MPI_RET_OK;
}
MPI_RESULT_E ForEachInSet(LPM_DISK_T *, VLM_PATH_ROUTINE_T, void *) { return MPI_RET_OK; }
void HoldOff(VLM_VLUN_T *) { W().holdOff++; }
void HoldOn(VLM_VLUN_T *) { W().holdOn++; }
const char *Sn(LPM_DISK_T *d) { return AsDisk(d)->sn.c_str(); }
uint32_t Zero(LPM_DISK_T *) { return 0; }
MPI_RESULT_E PathCount(LPM_DISK_T *, uint64_t *a, uint64_t *b, uint64_t *c, uint64_t *d)
{
    *a = 0;
    *b = 2;
    *c = 1;
    *d = 1;
    return MPI_RET_OK;
}
MPI_RESULT_E Cluster(VLM_VLUN_T *, LPM_DISK_CLUSTER_DATA_T *) { return MPI_RET_OK; }
void SetName(const char *n, LPM_DISK_T *d) { AsDisk(d)->deviceName = n; }
void Sync(LPM_DISK_T *, LPM_DISK_T *) {}
uint32_t Priority(LPM_DISK_T *d) { return AsDisk(d)->priority; }
const char *ArraySn(LPM_DISK_T *) { return "A"; }
void CtrlHold(LPM_DISK_T *, int32_t) {}
void HoldInfo(LPM_DISK_T *, uint32_t *a, uint32_t *b) { *a = *b = 0; }
uint8_t RemoveLock(LPM_DISK_T *, uint8_t) { return 1; }
void DiskOnly(LPM_DISK_T *) {}
void SetAll(LPM_DISK_T *, const char *) {}
void SetCtx(LPM_DISK_T *, VLM_VLUN_T *) {}

}  // namespace

World &W() { return *g_world; }

// The slots are filled by position and must follow the member order of VLM_VLUN_OPS_T. Zero and
// Priority have the same signature, so swapping them would still compile.
VLM_VLUN_OPS_T g_ops = {
    "FAKE-LPM", Start, Direct, nullptr, VLunInit, Reserved, Ctor, Dtor, ForEachDevice, ForEachInSet, HoldOff,
    HoldOn, Sn, Zero, PathCount, Cluster, Cluster, SetName, Sync, Priority, ArraySn, Zero, CtrlHold, Zero,
    HoldInfo, Zero, RemoveLock, DiskOnly, SetAll, SetCtx, Zero,
};

void VhbaTest::SetUp()
{
    g_world = new World();
    INTF_KLS_SetLevel(KLS_LOG_DEBUG);
    std::filesystem::create_directories(mpitest::RealPath("/etc"));
    // A bind file left by an earlier test would otherwise be there when the driver starts.
    std::filesystem::remove(mpitest::RealPath("/etc/vxbind.conf"));
    Start();
}

void VhbaTest::Start()
{
    {
        // The fast clock lasts for the init calls only; after this block the speed is set to 0, so
        // the tests run with the clock standing still.
        drvtest::ClockSpeed fast(drvtest::kFastClock);
        ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
        ASSERT_EQ(INTF_IOCTL_Init(), MPI_RET_OK);
        ASSERT_EQ(INTF_VLM_Init(), MPI_RET_OK);
        ASSERT_EQ(INTF_VHBA_ExtInit(), MPI_RET_OK);
    }
    started_ = true;
    clock_ = std::make_unique<drvtest::ClockSpeed>(0.0);
}

void VhbaTest::Stop()
{
    if (!started_) {
        return;
    }
    // The standing clock is dropped before the fast one is set, so that timed work in the removals
    // can go on.
    clock_.reset();
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    // The path manager removes every disk before the driver stops.
    for (uint32_t id = 0; id < 64; ++id) {
        VLM_VLUN_T *v = VLM_GetVLMVLunsById(id);
        // Each removal is waited for before the next begins, so that none of these vluns is still
        // being removed when the layers go down.
        if (MPI_AtomicRead(&v->stState) == VLUN_ACTIVE) {
            INTF_VLM_VLunRemove(v, v->pstDiskCtx, nullptr);
            EXPECT_TRUE(drvtest::WaitUntil([&] { return MPI_AtomicRead(&v->stState) == VLUN_REMOVED; }));
        }
    }
    // The reverse of the order in Start.
    INTF_VHBA_ExtFini();
    INTF_VLM_Fini();
    INTF_IOCTL_Fini();
    INTF_USI_Fini();
    started_ = false;
}

void VhbaTest::TearDown()
{
    {
        std::lock_guard<std::mutex> g(W().mu);
        // Leftover scripted failures would otherwise answer the base-module calls made while the
        // disks are removed.
        W().answers.clear();
    }
    for (auto &d : disks_) {
        d->priority = VLM_DISK_PRIORITY_GOOD;
    }
    Stop();
    INTF_KLS_SetLevel(KLS_LOG_INFO);
    // The vluns point into these disks and the fakes use the World, so both may go only after
    // Stop.
    disks_.clear();
    delete g_world;
    g_world = nullptr;
}

Disk *VhbaTest::NewDisk(const std::string &sn)
{
    // Each Disk has its own allocation, so the address handed to the vlun manager stays valid when
    // the vector grows.
    disks_.push_back(std::make_unique<Disk>());
    Disk *d = disks_.back().get();
    d->sn = sn;
    d->stDisk.ullSectors = 8192;
    d->stDisk.ullPLunId = 7;
    return d;
}

VLM_VLUN_T *VhbaTest::Attach(Disk *d)
{
    if (INTF_VLM_VLunCreate(&g_ops, 0, &d->stDisk, nullptr) != MPI_RET_OK) {
        return nullptr;
    }
    MPI_REF_T ref{};
    VLM_VLUN_T *v = VLM_INTF_LookupVlunBySn(d->sn.c_str(), VLM_VLUN_SN_LEN, &ref);
    if (v == nullptr) {
        return nullptr;
    }
    // The reference taken by the lookup is given back at once; the returned pointer carries none
    // for the caller to drop.
    INTF_VLM_VLunDeference(v);
    if (!drvtest::WaitUntil([&] { return MPI_AtomicRead(&v->stState) == VLUN_ACTIVE; })) {
        return nullptr;
    }
    return v;
}

int VhbaTest::Calls(uint32_t type)
{
    std::lock_guard<std::mutex> g(W().mu);
    int n = 0;
    for (auto &c : W().calls) {
        n += c.type == type ? 1 : 0;
    }
    return n;
}

void VhbaTest::Answer(uint32_t type, std::initializer_list<int32_t> list)
{
    std::lock_guard<std::mutex> g(W().mu);
    // Replaces what is still queued for this type instead of adding to it.
    W().answers[type].assign(list);
}

std::string VhbaTest::BindFile()
{
    return drvtest::ReadFile(mpitest::RealPath("/etc/vxbind.conf"));
}

void VhbaTest::WriteBindFile(const std::string &text)
{
    drvtest::WriteFile(mpitest::RealPath("/etc/vxbind.conf"), text);
}

}  // namespace vhbatest

// The vlun manager runs aggregate transitions on the path manager's work queue, which these tests
// do not start: without a queue the transitions are not run.
USI_WORKQUEUE_T *INTF_LPM_GetPathManagerWkq()
{
    return nullptr;
}

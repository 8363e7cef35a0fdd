// Virtual disk devices over the real vlun manager: attach and detach with the base module's
// answers, module-independent record keeping, slot 8 operations, the device control request and
// the entry's record checks.
#include <cstring>

#include "vhba_fixture.h"
#include "vxioc_vlun_dev_ctl.h"

namespace vhbatest {
namespace {

using drvtest::StepMs;
using drvtest::WaitUntil;

// Requests go straight to the control handler. Its return value tells whether the request was
// accepted, and iResult in the record tells how the operation ended.
class VhbaDeviceTest : public VhbaTest {
 protected:
    static MPI_RESULT_E Ctl(VXIOC_DATA_VLUN_DEV_CTL_ST *rec) { return VHBA_EXT_IoctlVlunDevCtl(rec); }
    static VXIOC_DATA_VLUN_DEV_CTL_ST Rec(int32_t op, const char *text = "", uint32_t id = 0)
    {
        VXIOC_DATA_VLUN_DEV_CTL_ST rec;
        std::memset(&rec, 0, sizeof(rec));
        // A marker that is no expected result, so a test can tell that a refused request left the
        // field alone.
        rec.iResult = 0x5A5A;
        rec.iOp = op;
        rec.uiVLunId = id;
        // snprintf cuts a long text to the field and always terminates it; a test that wants an
        // unterminated text has to fill the field itself.
        std::snprintf(rec.acText, sizeof(rec.acText), "%s", text);
        return rec;
    }
};

// Names come from the binding file by WWN, not from the order of attaching. The second round
// attaches in reverse, where handing out names by order would give varnexa to the fourth disk.
TEST_F(VhbaDeviceTest, FourLunsGetVarnexaToDAndKeepTheirNamesOverARestart)
{
    const std::vector<std::string> wwns = {"60000000000000000000000000000001", "60000000000000000000000000000002",
                                           "60000000000000000000000000000003", "60000000000000000000000000000004"};
    std::vector<Disk *> disks;
    for (auto &w : wwns) {
        disks.push_back(NewDisk(w));
        VLM_VLUN_T *v = Attach(disks.back());
        ASSERT_NE(v, nullptr);
        // Ids are handed out from 0 upwards, so the id equals the disk's index.
        EXPECT_EQ(v->uiVLunId, disks.size() - 1);
    }
    EXPECT_EQ(VHBA_EXT_VlunCount(), 4u);
    for (size_t i = 0; i < wwns.size(); ++i) {
        EXPECT_EQ(W().names[wwns[i]], std::string("varnex") + static_cast<char>('a' + i));
        // The device name may show up after the attach has returned, so it is waited for and not
        // compared at once.
        EXPECT_TRUE(WaitUntil([&] { return disks[i]->deviceName == W().names[wwns[i]]; }));
    }
    EXPECT_EQ(BindFile(), "+varnexa|" + wwns[0] + "\n+varnexb|" + wwns[1] + "\n+varnexc|" + wwns[2] +
                              "\n+varnexd|" + wwns[3] + "\n");
    EXPECT_EQ(Calls(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO), 4);
    {
        // The call list is shared with the fixture's other threads and is read under its mutex.
        std::lock_guard<std::mutex> g(W().mu);
        EXPECT_EQ(W().calls.front().capacity, 8192u);
        EXPECT_EQ(W().calls.front().protocol, VHBA_PROTOCOL_NVME);
        EXPECT_EQ(W().calls.front().queueType, VHBA_QUEUE_TYPE_MQ);
    }
    Stop();
    EXPECT_EQ(VHBA_EXT_VlunCount(), 0u);
    Start();
    // In another order this time.
    for (int i = 3; i >= 0; --i) {
        ASSERT_NE(Attach(disks[i]), nullptr);
        EXPECT_EQ(W().names[wwns[i]], std::string("varnex") + static_cast<char>('a' + i));
    }
}

TEST_F(VhbaDeviceTest, ASingleQueueVlunGetsNoDiskAndIsRetried)
{
    W().queueType = VHBA_QUEUE_TYPE_SINGLE;
    Disk *d = NewDisk("SQ");
    mpitest::KlogMark mark;
    // Creates the vlun directly because this attach is meant to fail first.
    ASSERT_EQ(INTF_VLM_VLunCreate(&g_ops, 0, &d->stDisk, nullptr), MPI_RET_OK);
    VLM_VLUN_T *v = VLM_GetVLMVLunsById(0);
    EXPECT_TRUE(WaitUntil([&] { return mark.Has("attach vhba vlun failed in alloc vlun."); }));
    EXPECT_EQ(VHBA_EXT_VlunCount(), 0u);
    // The refusal comes before the base module is asked to attach, so nothing has to be undone
    // there.
    EXPECT_EQ(Calls(VHBA_BASE_HANDLE_ATTACH), 0);
    // The vlun stays in its initial state, from which the later retry picks it up once the queue
    // type has changed.
    EXPECT_EQ(MPI_AtomicRead(&v->stState), VLUN_INIT);
    W().queueType = VHBA_QUEUE_TYPE_MQ;
    ASSERT_TRUE(drvtest::StepUntil([&] { return MPI_AtomicRead(&v->stState) == VLUN_ACTIVE; }, 6000, 100));
    EXPECT_EQ(VHBA_EXT_VlunCount(), 1u);
}

TEST_F(VhbaDeviceTest, AttachNeedsAnActivePathAndTheBaseModule)
{
    Disk *d = NewDisk("NOPATH");
    d->priority = VLM_DISK_PRIORITY_NO_PATH;
    mpitest::KlogMark mark;
    ASSERT_EQ(INTF_VLM_VLunCreate(&g_ops, 0, &d->stDisk, nullptr), MPI_RET_OK);
    VLM_VLUN_T *v = VLM_GetVLMVLunsById(0);
    EXPECT_TRUE(WaitUntil([&] { return mark.Has("not find useable path by vlun{0}."); }));
    // Calling the hook directly shows the exact error, which the manager's own attempt shows only
    // as a log line.
    EXPECT_EQ(VHBA_EXT_VlunHookAttach(v), MPI_RET_NO_USABLE_PATH);
    EXPECT_EQ(VHBA_EXT_VlunHookAttach(nullptr), MPI_RET_INVALID_PARAM);
    d->priority = VLM_DISK_PRIORITY_GOOD;
    // The prepared answer serves one call: the first attach after the path turns good fails, and
    // the following retry gets through to active.
    Answer(VHBA_BASE_HANDLE_ATTACH, {MPI_RET_NO_MEMORY});
    ASSERT_TRUE(drvtest::StepUntil([&] { return Calls(VHBA_BASE_HANDLE_ATTACH) == 1; }, 6000, 100));
    EXPECT_TRUE(WaitUntil([&] { return mark.Has("attach vhba vlun failed in base."); }));
    EXPECT_EQ(VHBA_EXT_VlunCount(), 0u);
    ASSERT_TRUE(drvtest::StepUntil([&] { return MPI_AtomicRead(&v->stState) == VLUN_ACTIVE; }, 6000, 100));
}

TEST_F(VhbaDeviceTest, ADetachWhileTheDiskIsOpenFailsAndIsRetried)
{
    Disk *d = NewDisk("OPEN");
    VLM_VLUN_T *v = Attach(d);
    ASSERT_NE(v, nullptr);
    // Refusing the lock once plays the part of a disk that is still open.
    Answer(VHBA_BASE_HANDLE_LOCK_FOR_DETACH, {MPI_RET_FAIL});
    mpitest::KlogMark mark;
    INTF_VLM_VLunRemove(v, &d->stDisk, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return mark.Has("open count is not zore in detach vlun{0}."); }));
    EXPECT_EQ(VHBA_EXT_VlunCount(), 1u);
    ASSERT_TRUE(drvtest::StepUntil([&] { return MPI_AtomicRead(&v->stState) == VLUN_REMOVED; }, 6000, 100));
    EXPECT_EQ(VHBA_EXT_VlunCount(), 0u);
    // Two attempts were made but only one detach reached the base, so the refused lock ended the
    // first attempt before that step.
    EXPECT_EQ(Calls(VHBA_BASE_HANDLE_DETACH), 1);
    // Nothing to detach is done.
    EXPECT_EQ(VHBA_EXT_VlunHookDetach(v), MPI_RET_OK);
    // A missing vlun gives MPI_RET_FAIL here, while the attach hook answers MPI_RET_INVALID_PARAM.
    EXPECT_EQ(VHBA_EXT_VlunHookDetach(nullptr), MPI_RET_FAIL);
}

TEST_F(VhbaDeviceTest, SlotEightOperations)
{
    VLM_VLUN_T *v = Attach(NewDisk("SLOT8"));
    ASSERT_NE(v, nullptr);
    // The operation takes its vlun as a 64-bit number, so the pointer is converted.
    auto arg = reinterpret_cast<uint64_t>(v);
    EXPECT_EQ(INTF_VLM_ExecuteForVhbaVlun(arg, VHBA_EXT_OP_SET_BUSY, 0), MPI_RET_OK);
    uint32_t id = 0;
    VHBA_EXT_VLUN_T *ext = VHBA_EXT_LookupVlunByCmp(&id, VHBA_EXT_CmpVlmVlunId);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->ucCheckBusy, 1);
    EXPECT_EQ(ext->uiNsid, 7u);
    // Changing the disk alone does not reach the device; the sync operation carries the new number
    // over, from 7 to 9, and tells the base once.
    disks_.back()->stDisk.ullPLunId = 9;
    // Attaching already made such calls, so the check works on the difference.
    int before = Calls(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO);
    EXPECT_EQ(INTF_VLM_ExecuteForVhbaVlun(arg, VHBA_EXT_OP_SYNC_DISK_ATTR, 0), MPI_RET_OK);
    EXPECT_EQ(ext->uiNsid, 9u);
    EXPECT_EQ(Calls(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO), before + 1);
    EXPECT_EQ(INTF_VLM_ExecuteForVhbaVlun(arg, 8963, 0), MPI_RET_NOTHING_DONE);
    // Gives back the reference that the lookup took, which has to happen after the last use of
    // ext.
    VHBA_EXT_PutVlun(ext);
}

TEST_F(VhbaDeviceTest, DeviceControlDeletesAndRestoresBlockDevices)
{
    VLM_VLUN_T *v = Attach(NewDisk("CTL"));
    ASSERT_NE(v, nullptr);
    // Unknown operation: refused, result untouched.
    auto rec = Rec(8);
    // A malformed request fails in the return value. The well-formed ones below return MPI_RET_OK
    // even when the operation fails, and the reason is then in iResult.
    EXPECT_EQ(Ctl(&rec), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(rec.iResult, 0x5A5A);
    // A text that fills its field without a terminator is never read past it.
    rec = Rec(VXIOC_VLUN_DEV_DELETE_BY_SN);
    std::memset(rec.acText, 'X', sizeof(rec.acText));
    EXPECT_EQ(Ctl(&rec), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(rec.iResult, 0x5A5A);
    rec = Rec(VXIOC_VLUN_DEV_DELETE_BY_NAME, "nosuch");
    EXPECT_EQ(Ctl(&rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, MPI_RET_NOT_EXIST);
    // An open disk cannot be deleted.
    Answer(VHBA_BASE_HANDLE_LOCK_FOR_DETACH, {MPI_RET_FAIL});
    rec = Rec(VXIOC_VLUN_DEV_DELETE_BY_NAME, "varnexa");
    EXPECT_EQ(Ctl(&rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, MPI_RET_FAIL);
    // A failed lock must leave I/O alone: the hold is expected only after the second, successful
    // delete, and restoring ends it.
    EXPECT_EQ(W().holdOff.load(), 0);
    // The prepared refusal was used up, so the same request now succeeds.
    rec = Rec(VXIOC_VLUN_DEV_DELETE_BY_NAME, "varnexa");
    EXPECT_EQ(Ctl(&rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, MPI_RET_OK);
    EXPECT_EQ(W().holdOff.load(), 1);
    EXPECT_EQ(disks_.back()->deviceName, "deleted");
    rec = Rec(VXIOC_VLUN_DEV_RESTORE_BY_ID, "", 0);
    EXPECT_EQ(Ctl(&rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, MPI_RET_OK);
    EXPECT_EQ(W().holdOn.load(), 1);
    rec = Rec(VXIOC_VLUN_DEV_DELETE_ALL);
    Answer(VHBA_BASE_HANDLE_DELETE_BLKDEV, {MPI_RET_FAIL});
    EXPECT_EQ(Ctl(&rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, MPI_RET_FAIL);  // all (one) failed
    rec = Rec(VXIOC_VLUN_DEV_RESTORE_BY_SN, "NOSN");
    EXPECT_EQ(Ctl(&rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, MPI_RET_NOT_EXIST);
}

TEST_F(VhbaDeviceTest, UpgradeCountersAndSyncDataChecks)
{
    ASSERT_NE(Attach(NewDisk("UPG")), nullptr);
    uint64_t c[OU_PATH_INFO_COUNTERS];
    // Filling with 0xFF makes a counter that the call leaves unwritten stand out, where a zero
    // could pass for a result.
    std::memset(c, 0xFF, sizeof(c));
    EXPECT_EQ(INTF_VHBA_ExtGetAllPathInfo(c), MPI_RET_OK);
    EXPECT_EQ(c[0], 2u);  // good
    EXPECT_EQ(c[1], 1u);  // failed
    EXPECT_EQ(c[2], 1u);  // degraded
    EXPECT_EQ(c[3], 4u);  // total
    EXPECT_EQ(c[4], 1u);  // good vluns
    // Two untouched counters would add up to 0xFFFFFFFFFFFFFFFE, so the sum also shows that both
    // were written.
    EXPECT_EQ(c[7] + c[8], 0u);
    // The size must be exactly 55 bytes; 54 is refused even though the buffer is large enough.
    uint8_t buf[55];
    EXPECT_EQ(INTF_VHBA_ExtPreModGetSyncData("UPG", 54, buf), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_VHBA_ExtPreModGetSyncData("UPG", 55, nullptr), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_VHBA_ExtPreModGetSyncData("NONE", 55, buf), MPI_RET_FAIL);
    EXPECT_EQ(INTF_VHBA_ExtPreModGetSyncData("UPG", 55, buf), MPI_RET_OK);
    EXPECT_EQ(INTF_VHBA_ExtPreModProcessBarrierList(), MPI_RET_OK);
    EXPECT_EQ(INTF_VHBA_ExtPostModFlushBarrierlist(nullptr, nullptr), MPI_RET_OK);
}

// Each type's record has its exact size; a wrong size or a missing record gives the type's own
// failure value.
TEST_F(VhbaDeviceTest, HandlerTypesCheckTheirRecordSizes)
{
    struct Row {
        uint32_t type;
        uint32_t size;
        int32_t fail;
    };
    // Type, record size and failure value. The -25 of type 3 is -ENOTTY, the usual Linux answer to
    // an unsupported ioctl.
    const std::vector<Row> rows = {{0, 16, 1026}, {1, 24, 6}, {2, 16, 1026}, {3, 24, -25}, {4, 32, 1026}};
    // 64 bytes cover the largest size tried, 32 + 8 = 40, so a handler that did read the record
    // would stay inside it.
    uint8_t record[64] = {0};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        mpitest::KlogMark mark;
        // For type 0 this passes 8 where 16 is needed, and the log names both numbers in that
        // order.
        EXPECT_EQ(VHBA_ExtHandleByType(r.type, record, r.size - 8), r.fail);
        EXPECT_TRUE(mark.Has("invalid parameter size{" + std::to_string(r.size - 8) + ", " + std::to_string(r.size) +
                             "}."));
        EXPECT_EQ(VHBA_ExtHandleByType(r.type, record, r.size + 8), r.fail);
        EXPECT_EQ(VHBA_ExtHandleByType(r.type, nullptr, r.size), r.fail);
    }
    mpitest::KlogMark mark;
    EXPECT_EQ(VHBA_ExtHandleByType(7, nullptr, 0), MPI_RET_UNSUPPORTED_TYPE);
    EXPECT_TRUE(mark.Has("ext execute unsupported type{7}."));
    // Type 5 takes no record, so a null pointer with size 0 is valid for it.
    EXPECT_EQ(VHBA_ExtHandleByType(5, nullptr, 0), MPI_RET_OK);
    // A block ioctl on a disk without a base record.
    VHBA_EXT_VLUN_T ext{};
    // The size is right this time, so the failure comes from the zeroed vlun and not from the size
    // check.
    VHBA_EXT_IOCTL_PARAM_T io = {&ext, 0, 0, 0};
    EXPECT_EQ(VHBA_ExtHandleByType(3, &io, sizeof(io)), -25);
}

}  // namespace
}  // namespace vhbatest

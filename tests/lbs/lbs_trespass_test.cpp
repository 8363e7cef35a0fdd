// LUN trespass: the start requests, the trespass data, the minute check and the ownership-change
// page and completion.
#include <cstring>

#include "bal_sgl.h"
#include "khost/mem.h"
#include "lbs_fixture.h"
#include "mpi_test_env.h"
#include "vlm_cmd.h"

namespace lbstest {
namespace {

using TrespassTest = LbsTest;

// The request table runs while no disk exists, because its first row expects "all" to fail for
// that reason. Only then are two disks set up on arrays 3 and 4, where a start by array id must
// reach one of them and a common start both.
TEST_F(TrespassTest, StartResultsByRequestType)
{
    struct {
        uint32_t type, id, result;
    } cases[] = {
        {VXIOC_TRESPASS_ALL, 0, MPI_RET_FAIL},             // no disk at all
        {VXIOC_TRESPASS_ARRAY, 3, MPI_RET_ARRAY_NOT_EXIST},
        {VXIOC_TRESPASS_VLUN, 42, MPI_RET_NOT_EXIST},
        {7, 42, MPI_RET_NOT_EXIST},                         // any other type names a vlun
    };
    for (const auto& tc : cases) {
        VXIOC_DATA_LUN_TRESPASS_ST req{tc.type, tc.id, 0};
        mpitest::KlogMark mark;
        // The result is reported twice, as the return value and in the request itself, and the two
        // must agree because the ioctl caller reads the request.
        EXPECT_EQ(LPM_IoctlStartLunTrespass(&req), static_cast<MPI_RESULT_E>(tc.result)) << tc.type;
        EXPECT_EQ(req.uiResult, tc.result) << tc.type;
        EXPECT_TRUE(mark.Has("User ioctl start lun trespass. tpye {" + std::to_string(tc.type) + "}"));
    }

    TestDisk a(1, 3), b(2, 4);
    for (TestDisk* d : {&a, &b}) {
        d->AddPath(0);
        d->AddPath(1);
        d->SetVendorData(1, 1, 0);
        // Nonzero delays and a cleared I/O flag make a start visible: it resets both delays to 0
        // and sets the flag to 1. A disk that was not reached keeps 600.
        d->disk->iTimeoutLunTrespassDelayTime = 600;
        d->disk->iSensitiveLunTrespassDelayTime = 300;
        d->disk->bHadActiveIO = 0;
        d->Publish();
    }
    EXPECT_EQ(LPM_StartLunTrespassByArrayid(5), MPI_RET_ARRAY_NOT_EXIST);
    EXPECT_EQ(b.disk->uiNumInPathSet, 0u);
    EXPECT_EQ(LPM_StartLunTrespassByArrayid(3), MPI_RET_OK);
    EXPECT_EQ(a.disk->uiNumInPathSet, 1u);  // rebuilt with the owner TPG preferred
    EXPECT_EQ(a.disk->bHadActiveIO, 1);
    EXPECT_EQ(a.disk->iTimeoutLunTrespassDelayTime, 0);
    EXPECT_EQ(a.disk->iSensitiveLunTrespassDelayTime, 0);
    EXPECT_EQ(b.disk->iTimeoutLunTrespassDelayTime, 600);
    // The start without an array id reaches b as well, which the start for array 3 had left at
    // 600.
    EXPECT_EQ(LPM_StartLunTrespassByCommon(), MPI_RET_OK);
    EXPECT_EQ(b.disk->iTimeoutLunTrespassDelayTime, 0);
    // A count of 1 is the idle value of a remove lock. Any higher count here would mean a start
    // kept a reference, and a later removal of the disk would wait for it.
    EXPECT_EQ(MPI_DiyRemoveLockCount(&a.disk->stRemoveLock), 1);
    EXPECT_EQ(MPI_DiyRemoveLockCount(&b.disk->stRemoveLock), 1);
}

TEST_F(TrespassTest, DelaysCountDownAndEachSetterTouchesItsOwn)
{
    TestDisk d(1, 0);
    struct {
        uint32_t io;
        int32_t timeout, sensitive;
    } cases[] = {{QRV_PATH_IO_TIMEOUT, 600, 0}, {QRV_PATH_IO_SENSITIVE_DELAYED, 0, 600},
                 {QRV_PATH_IO_NORMAL, 600, 600}};
    for (const auto& tc : cases) {
        // Setting 0 as QRV_PATH_IO_NORMAL clears both delays, since that type writes the two of
        // them. Without it a value from the row before would still be there, for example the 600
        // of the timeout row when the sensitive row runs.
        LPM_INTF_FailoverSetRemainTime(d.disk.get(), 0, QRV_PATH_IO_NORMAL);
        LPM_INTF_FailoverSetRemainTime(d.disk.get(), 600, tc.io);
        EXPECT_EQ(d.disk->iTimeoutLunTrespassDelayTime, tc.timeout);
        EXPECT_EQ(d.disk->iSensitiveLunTrespassDelayTime, tc.sensitive);
    }
    // Each call takes 60 off, and only from a value still above zero: 90 goes to 30, then to -30,
    // and stays there for the other eight calls, while 600 reaches 0 exactly at the tenth.
    d.disk->iTwStopToNormalTresspassDelayTime = 90;
    for (int minute = 0; minute < 10; ++minute) {
        // The check comes before the decrease, so it sees 600 down to 60 and asks for a delay
        // every time. After the loop a negative value must count as expired, just like 0.
        EXPECT_EQ(LPM_IfNeedDelayLunTrespass(d.disk.get()), 1);
        LPM_INTF_FailoverDecreaseRemainTime(d.disk.get());
    }
    EXPECT_EQ(d.disk->iTimeoutLunTrespassDelayTime, 0);
    EXPECT_EQ(d.disk->iTwStopToNormalTresspassDelayTime, -30);
    EXPECT_EQ(LPM_IfNeedDelayLunTrespass(d.disk.get()), 0);
}

// Vendor slots 6 (failover) and 8 (own TPG group) that record their calls.
int g_failovers;
// The vendor slots are plain functions without a context argument, so the answer and the call
// count pass through globals. Each row has to set both before it runs the check.
uint8_t g_ownGroupAnswer;
void RecordFailover(LPM_PATH_T*) { g_failovers++; }
uint8_t OwnGroup(LPM_PATH_T*, uint32_t, uint32_t, uint32_t) { return g_ownGroupAnswer; }

TEST_F(TrespassTest, MinuteCheckTable)
{
    // The fields up to workTpg are the inputs of a row, and the last three are what the check must
    // leave behind.
    struct Case {
        const char* name;
        uint32_t cap;
        uint8_t lbController, lunTrespass, support, need, had, qgw, ownGroup;
        int32_t timeoutDelay;
        uint32_t workTpg;  // the delay is cancelled without an active path there
        int failovers;
        uint8_t needAfter, hadAfter;
    };
    // The first row meets every condition, and the others change what their name says. A refused
    // failover still uses up both flags. Without recent I/O the need flag stays set, and under a
    // running delay both flags stay, so a later check can decide again.
    const Case cases[] = {
        {"all allow, own group", 1, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0},
        {"not in own group", 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"QGW fails over at once", 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0},
        {"no capability bit 0", 2, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0},
        {"balancing by controller", 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0},
        {"luntrespass off", 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0},
        {"LUN without trespass", 1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0},
        {"no I/O since the last check", 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0},
        {"delayed", 1, 0, 1, 1, 1, 1, 0, 1, 600, 0, 0, 1, 1},
        {"delay cancelled without work paths", 1, 0, 1, 1, 1, 1, 0, 1, 600, 5, 1, 0, 0},
    };
    for (const Case& tc : cases) {
        // Every row works on an array it has just added, so the capability and QGW flag of one row
        // cannot affect the next. The id is the fixture's array count plus 10.
        LPM_ARRAY_T* array = AddArray(static_cast<uint32_t>(arrays_.size() + 10));
        array->scsiCapability = tc.cap;
        array->bIsQgwDevice = tc.qgw;
        TestDisk d(1, array->uiArrayId);
        d.vds.AsyncFailoverWorkTpg = RecordFailover;
        d.vds.IsInOwnTpgGroup = OwnGroup;
        d.AddPath(0);
        d.SetVendorData(tc.workTpg, 0, 1);
        // The path set is selected before the row's flags are written, so anything the selection
        // does to those flags cannot alter the inputs of the check.
        INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
        d.disk->bLbController = tc.lbController;
        d.disk->bLunTrespass = tc.lunTrespass;
        d.disk->bSupportTrespass = tc.support;
        d.disk->bNeedTrespass = tc.need;
        d.disk->bHadActiveIO = tc.had;
        d.disk->iTimeoutLunTrespassDelayTime = tc.timeoutDelay;
        g_failovers = 0;
        g_ownGroupAnswer = tc.ownGroup;
        // The return value is the same for every row, so it says nothing about the decision. That
        // has to be read from the failover count and the two flags.
        EXPECT_EQ(LPM_INTF_FailoverPingCheck(d.disk.get()), 3001);
        EXPECT_EQ(g_failovers, tc.failovers) << tc.name;
        EXPECT_EQ(d.disk->bNeedTrespass, tc.needAfter) << tc.name;
        EXPECT_EQ(d.disk->bHadActiveIO, tc.hadAfter) << tc.name;
        EXPECT_EQ(MPI_DiyRemoveLockCount(&array->stRemoveLock), 1) << tc.name;
        EXPECT_EQ(MPI_DiyRemoveLockCount(&d.path(0)->stRemoveLock), 1) << tc.name;
    }
}

TEST(TrespassPageTest, GoldenPage2C)
{
    LPM_PATH_T path{};
    uint8_t cdb[VLM_CMD_CDB_LEN];
    uint8_t page[LPM_TRESPASS_PAGE_LEN];
    uint8_t want[LPM_TRESPASS_PAGE_LEN] = {};
    // Offsets not listed must be zero. Read as a SCSI mode parameter list, byte 7 gives an 8-byte
    // block descriptor after the 8-byte header, so the page starts at 16. 0x6C is page 0x2C with
    // the subpage format bit, and its length 0x0128 is 296, which ends the list at 20 + 296 = 316
    // bytes.
    const std::pair<int, uint8_t> bytes[] = {{3, 0x10},  {7, 0x08},  {14, 0x02}, {16, 0x6C},
                                             {17, 0x01}, {18, 0x01}, {19, 0x28}, {52, 0x01},
                                             {53, 0x02}, {54, 0x01}, {55, 0x02}, {56, 0x14},
                                             {57, 0x02}};
    for (const auto& b : bytes) {
        want[b.first] = b.second;
    }
    // The LUN entry sits at 58 plus the LUN number: 0 gives 58, 7 gives 65 and 255 gives 313. LUN
    // 256 gets no entry, and neither do versions 2.1 and 3.0.
    struct {
        uint8_t major, minor;
        uint64_t lun;
        int entry;  // -1 none
    } cases[] = {{2, 0, 7, 65}, {2, 1, 7, -1}, {1, 9, 0, 58}, {2, 0, 255, 313}, {2, 0, 256, -1},
                 {3, 0, 7, -1}};
    for (const auto& tc : cases) {
        path.aucArrayVersion[0] = tc.major;
        path.aucArrayVersion[2] = tc.minor;
        path.ullPLunId = tc.lun;
        // The nonzero fill exposes each byte the function fails to write, so it has to clear the
        // page itself and not rely on a zeroed buffer.
        std::memset(page, 0xEE, sizeof(page));
        LPM_FailoverFillModeSelectPage(&path, cdb, page);
        uint8_t expect[LPM_TRESPASS_PAGE_LEN];
        std::memcpy(expect, want, sizeof(expect));
        if (tc.entry >= 0) {
            expect[tc.entry] = 0x81;
        }
        EXPECT_EQ(std::memcmp(page, expect, sizeof(page)), 0) << int(tc.major) << "." << int(tc.minor)
                                                              << " LUN " << tc.lun;
        // Bytes 7 and 8 carry the list length, 0x013C or 316, and must match the page built above.
        const uint8_t wantCdb[VLM_CMD_CDB_LEN] = {0x55, 0, 0, 0, 0, 0, 0, 0x01, 0x3C};
        EXPECT_EQ(std::memcmp(cdb, wantCdb, sizeof(cdb)), 0);
    }
}

TEST_F(TrespassTest, OwnershipChangeOutcomes)
{
    TestDisk d(1, 0);
    LPM_PATH_T* p = d.AddPath(0);
    // Without a command the change fails at once, and the flags ask for the next check.
    d.disk->bNeedTrespass = 0;
    d.disk->bHadActiveIO = 0;
    // All three allocation classes fail, so the result does not depend on which of them the
    // command comes from. The reset below has to come before the completions, which allocate
    // commands.
    for (kh::MemClass cls : {kh::MemClass::kAtomic, kh::MemClass::kSleeping, kh::MemClass::kLarge}) {
        kh::mem_fail_inject(cls, 0, -1);
    }
    EXPECT_EQ(LPM_INTF_FailoverDoFailover(p), 0);
    kh::mem_fail_reset();
    EXPECT_EQ(d.disk->bNeedTrespass, 1);
    EXPECT_EQ(d.disk->bHadActiveIO, 1);
    EXPECT_EQ(MPI_DiyRemoveLockCount(&p->stRemoveLock), 1);

    // Completions: two successes leave the force tag where it started; a failure sets the flags.
    struct {
        // The rows depend on their order, because the force tag carries over: the first success
        // turns 0 into 1, the second turns it back, and failures leave it alone. Success needs
        // both a good driver status and a SCSI status of 0.
        uint8_t drv, scsi;
        uint8_t tagAfter, needAfter;
    } cases[] = {{VX_DRVRET_SUCCESS, 0, 1, 0}, {VX_DRVRET_SUCCESS, 0, 0, 0}, {VX_DRVRET_SUCCESS, 2, 0, 1},
                 {VX_DRVRET_NO_PATH, 0, 0, 1}, {99, 0, 0, 1}};
    for (const auto& tc : cases) {
        // The completion gives the command back, so it comes from the command layer.
        VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
        ASSERT_NE(cmd, nullptr);
        cmd->pstLpmCmd->pstPath = p;
        ASSERT_EQ(BAL_CmdSglBufferAlloc(&cmd->stSgl, LPM_TRESPASS_PAGE_LEN), MPI_RET_OK);
        // The completion drops one path reference. No send took one here, so the test takes it by
        // hand, and the count must be back at 1 afterwards.
        ASSERT_EQ(MPI_DiyRemoveLockAcquire(&p->stRemoveLock), 1);
        cmd->ucDrvStatus = tc.drv;
        cmd->stScsi.ucScsiStatus = tc.scsi;
        d.disk->bNeedTrespass = 0;
        LPM_FailoverSendCmdDoDone(cmd);
        EXPECT_EQ(d.disk->bForceFailoverTag, tc.tagAfter);
        EXPECT_EQ(d.disk->bNeedTrespass, tc.needAfter);
        EXPECT_EQ(MPI_DiyRemoveLockCount(&p->stRemoveLock), 1);
    }
    // A path being removed: 1045.
    ASSERT_EQ(MPI_DiyRemoveLockRemove(&p->stRemoveLock), MPI_RET_OK);
    // This comes last because the path's remove lock cannot be acquired again once it has been
    // removed.
    EXPECT_EQ(LPM_FailoverSendCmd(p), MPI_RET_NOT_PRESENT);
}

}  // namespace
}  // namespace lbstest

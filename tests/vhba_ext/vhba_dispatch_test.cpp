// The two roads of a request: an NVMe read or write sent directly, everything else and every
// refused direct send on the command road, the immediate requeue, the busy check and the
// completions' block statuses.
#include <cstring>
#include <new>

#include "khost/blk_mq.h"
#include "mpi_test_env.h"
#include "vhba_ext_inflight.h"
#include "vhba_fixture.h"

namespace vhbatest {
namespace {

struct Completion {
    kh::Request *rq;
    uint8_t status;
};
std::vector<Completion> g_done;

void RecordComplete(kh::Request *rq, uint8_t status, VHBA_EXT_REQUEST_CTX_T *) { g_done.push_back({rq, status}); }
void Noop(VHBA_EXT_VLUN_T *) {}
void NoSoftirq(kh::Request *, VHBA_EXT_REQUEST_CTX_T *) {}
const VHBA_EXT_QUEUE_OPS_T g_testQueueOps = {VHBA_ExtMqDispatchCmd, RecordComplete, NoSoftirq, Noop, Noop, Noop};

// A request with its private area behind it, as the block layer lays it out.
struct TestRequest {
    alignas(kh::Request) unsigned char raw[sizeof(kh::Request) + VHBA_BASE_SCSI_CMD_SIZE] = {};
    kh::Request *rq;
    TestRequest(unsigned int op, uint32_t bytes)
    {
        rq = new (raw) kh::Request();
        rq->cmd_flags = op;
        rq->__sector = 8;
        rq->__data_len = bytes;
    }
    ~TestRequest() { rq->~Request(); }
};

class VhbaDispatchTest : public VhbaTest {
 protected:
    void SetUp() override
    {
        VhbaTest::SetUp();
        g_done.clear();
        vlun_ = Attach(NewDisk("DISPATCH"));
        ASSERT_NE(vlun_, nullptr);
        ext_.pstVLun = vlun_;
        ext_.uiVLunId = vlun_->uiVLunId;
        ext_.ucProtocol = VHBA_PROTOCOL_NVME;
        ext_.pstQueueOps = &g_testQueueOps;
        std::snprintf(ext_.aucSn, sizeof(ext_.aucSn), "DISPATCH");
    }
    uint8_t Dispatch(TestRequest &r)
    {
        int hctx = 0;
        VHBA_EXT_QUEUE_ARGS_T args = {reinterpret_cast<kh::HwQueue *>(&hctx), nullptr};
        VHBA_EXT_DISPATCH_PARAM_T p = {&ext_, r.rq, &args};
        return static_cast<uint8_t>(VHBA_ExtHandleByType(VHBA_EXT_HANDLE_DISPATCH, &p, sizeof(p)) & 0xFF);
    }
    uint32_t Free() { return vlun_->stCmdStack.uiNumOfFreeCmds; }
    int32_t Refs() { return static_cast<int32_t>(MPI_PercpuRead(&vlun_->stVLunRefCnt)); }
    VLM_CMD_T *TakeStarted()
    {
        std::lock_guard<std::mutex> g(W().mu);
        if (W().started.empty()) {
            return nullptr;
        }
        VLM_CMD_T *c = W().started.back();
        W().started.pop_back();
        return c;
    }

    VLM_VLUN_T *vlun_ = nullptr;
    VHBA_EXT_VLUN_T ext_{};
};

TEST_F(VhbaDispatchTest, AnNvmeReadIsSentDirectlyAndCompletedWithTheStatusOfTheLowerLayers)
{
    TestRequest r(kh::REQ_OP_READ, 4096);
    uint32_t freeBefore = Free();
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_OK);
    ASSERT_EQ(W().directSent.size(), 1u);
    auto *rec = static_cast<VHBA_EXT_DIRECT_RW_CMD_T *>(W().directSent[0]);
    (void)rec;  // valid only during the send
    EXPECT_EQ(Free(), freeBefore);  // no driver command on this road
    EXPECT_EQ(Refs(), 1);
    VHBA_EXT_REQUEST_CTX_T *ctx = VHBA_EXT_GetReqCtx(VHBA_PROTOCOL_NVME, r.rq);
    EXPECT_EQ(ctx->uiDataLen, 4096u);
    EXPECT_EQ(ctx->pstExtVlun, &ext_);
    ctx->ucBlkStatus = VHBA_BLK_STS_OK;
    INTF_VLM_DirectRwCmdDone(vlun_, reinterpret_cast<uint64_t>(ctx), VHBA_EXT_DirectRwCmdDone);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].status, VHBA_BLK_STS_OK);
    EXPECT_EQ(Refs(), 0);
    EXPECT_EQ(MPI_PercpuRead(&vlun_->stIoCount), 0);
}

// What the direct send answers decides between the block layer and the command road.
TEST_F(VhbaDispatchTest, ARefusedDirectSendTakesTheCommandRoadUnlessTheDeviceIsBusy)
{
    const std::vector<std::pair<MPI_RESULT_E, uint8_t>> rows = {
        {MPI_RET_BUSY, VHBA_BLK_STS_RESOURCE}, {MPI_RET_NO_RESOURCE, VHBA_BLK_STS_OK}, {MPI_RET_FAIL, VHBA_BLK_STS_OK}};
    for (auto [answer, status] : rows) {
        SCOPED_TRACE(answer);
        W().directAnswer = answer;
        TestRequest r(kh::REQ_OP_WRITE, 512);
        EXPECT_EQ(Dispatch(r), status);
        VLM_CMD_T *c = TakeStarted();
        if (status == VHBA_BLK_STS_RESOURCE) {
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(Refs(), 0);
            continue;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ucKind, VLM_CMD_KIND_VHBA);
        EXPECT_EQ(c->ucDirection, VLM_CMD_DIR_WRITE);
        EXPECT_EQ(c->uiDataLen, 512u);
        EXPECT_NE(c->usFlags & VLM_CMD_FLAG_NVME, 0);
        c->ucDrvStatus = VX_DRVRET_SUCCESS;
        c->stNvme.uiNvmeStatus = 0;
        c->uiUpperStatus = VLM_CMD_UPPER_NO_WRITE_ZEROES;
        VLM_CmdPopDone(c);
        ASSERT_FALSE(g_done.empty());
        EXPECT_EQ(g_done.back().status, VHBA_BLK_STS_OK);
        EXPECT_EQ(Refs(), 0);
    }
    W().directAnswer = MPI_RET_OK;
}

TEST_F(VhbaDispatchTest, OtherRequestsAndScsiDisksTakeTheCommandRoadAndFailuresComplete10)
{
    ext_.ucProtocol = VHBA_PROTOCOL_SCSI;
    TestRequest r(kh::REQ_OP_READ, 1024);
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_OK);
    EXPECT_TRUE(W().directSent.empty());
    VLM_CMD_T *c = TakeStarted();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->usFlags & VLM_CMD_FLAG_NVME, 0);
    c->stScsi.ucScsiStatus = 2;  // CHECK CONDITION
    VLM_CmdPopDone(c);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].status, VHBA_BLK_STS_IOERR);
    ext_.ucProtocol = VHBA_PROTOCOL_NVME;
    TestRequest flush(kh::REQ_OP_FLUSH, 0);
    EXPECT_EQ(Dispatch(flush), VHBA_BLK_STS_OK);
    EXPECT_TRUE(W().directSent.empty());
    c = TakeStarted();
    ASSERT_NE(c, nullptr);
    c->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(c);
    EXPECT_EQ(g_done.back().status, VHBA_BLK_STS_IOERR);
    EXPECT_EQ(Refs(), 0);
    // A command given up for want of a path still holds the physical status of its last attempt
    // (transport, timeout): the request ends with 10, never with a status of another layer.
    for (const uint8_t stale : {kh::BLK_STS_TRANSPORT, kh::BLK_STS_TIMEOUT, kh::BLK_STS_TARGET}) {
        SCOPED_TRACE(static_cast<int>(stale));
        TestRequest w(kh::REQ_OP_FLUSH, 0);
        EXPECT_EQ(Dispatch(w), VHBA_BLK_STS_OK);
        c = TakeStarted();
        ASSERT_NE(c, nullptr);
        c->ucDrvStatus = VX_DRVRET_NO_PATH;
        c->uiUpperStatus = stale;
        VLM_CmdPopDone(c);
        EXPECT_EQ(g_done.back().status, VHBA_BLK_STS_IOERR);
    }
    EXPECT_EQ(Refs(), 0);
}

TEST_F(VhbaDispatchTest, AnImmediateRequeueGoesBackToTheBlockLayerButALateOneCompletes)
{
    ext_.ucProtocol = VHBA_PROTOCOL_SCSI;
    uint32_t freeBefore = Free();
    W().requeueAtOnce = true;
    TestRequest r(kh::REQ_OP_READ, 1024);
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_RESOURCE);
    W().requeueAtOnce = false;
    EXPECT_TRUE(g_done.empty());
    EXPECT_EQ(Free(), freeBefore);
    EXPECT_EQ(Refs(), 0);
    // The same status once the command left the send completes the request as failed.
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_OK);
    VLM_CMD_T *c = TakeStarted();
    ASSERT_NE(c, nullptr);
    c->uiDeferred = 1;
    c->ucDrvStatus = VX_DRVRET_REQUEUE;
    VLM_CmdPopDone(c);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].status, VHBA_BLK_STS_IOERR);
    EXPECT_EQ(Free(), freeBefore);
}

// A command road send whose command ends on another thread before the send returns (a work
// queue failing it for want of a path): the request ends, and its tag and context go to the next
// request while the first dispatcher is still on its way out of the send. The first dispatch
// must neither take the new request's state for an immediate requeue nor give back a command
// that has already ended.
TEST_F(VhbaDispatchTest, ASendWhoseRequestEndedAndWasReusedMeanwhileIsLeftAlone)
{
    ext_.ucProtocol = VHBA_PROTOCOL_SCSI;
    const uint32_t freeBefore = Free();
    TestRequest r(kh::REQ_OP_READ, 1024);
    uint8_t second = 0xFF;
    W().onStart = [&](VLM_CMD_T *c) {
        c->uiDeferred = 1;
        c->ucDrvStatus = VX_DRVRET_NO_PATH;
        VLM_CmdPopDone(c);
        ASSERT_EQ(g_done.size(), 1u);
        second = Dispatch(r);  // the next request on the same tag
    };
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_OK);
    EXPECT_EQ(second, VHBA_BLK_STS_OK);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].status, VHBA_BLK_STS_IOERR);
    VLM_CMD_T *c = TakeStarted();  // the second request's command is still out
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Free(), freeBefore - 1);
    c->ucDrvStatus = VX_DRVRET_SUCCESS;
    c->stScsi.ucScsiStatus = 0;
    VLM_CmdPopDone(c);
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[1].status, VHBA_BLK_STS_OK);
    EXPECT_EQ(Free(), freeBefore);
    EXPECT_EQ(Refs(), 0);
}

// Requests sent to a vlun whose removal has begun (its hold ended without a path, its file still
// open): each ends at once with an I/O error, on either road, holding nothing; however many come,
// each line they make the driver write keeps to the rate of lines anyone's requests can repeat.
TEST_F(VhbaDispatchTest, RequestsToAVlunBeingRemovedEndWithAnIoErrorAndLogAtARate)
{
    const uint32_t freeBefore = Free();
    MPI_AtomicSet(&vlun_->stState, VLUN_REMOVING);
    W().directAnswer = MPI_RET_NO_USABLE_PATH;  // the direct road finds the disk without a path
    mpitest::KlogMark mark;
    constexpr int kRequests = 100;
    struct Row {
        uint8_t protocol;
        unsigned int op;
    };
    for (const Row row : {Row{VHBA_PROTOCOL_NVME, kh::REQ_OP_WRITE}, Row{VHBA_PROTOCOL_NVME, kh::REQ_OP_READ},
                          Row{VHBA_PROTOCOL_SCSI, kh::REQ_OP_READ}, Row{VHBA_PROTOCOL_NVME, kh::REQ_OP_FLUSH}}) {
        SCOPED_TRACE(testing::Message() << int(row.protocol) << "/" << row.op);
        ext_.ucProtocol = row.protocol;
        for (int i = 0; i < kRequests; ++i) {
            TestRequest r(row.op, row.op == kh::REQ_OP_FLUSH ? 0 : 4096);
            ASSERT_EQ(Dispatch(r), VHBA_BLK_STS_IOERR);
        }
    }
    MPI_AtomicSet(&vlun_->stState, VLUN_ACTIVE);
    W().directAnswer = MPI_RET_OK;
    EXPECT_TRUE(g_done.empty());
    EXPECT_EQ(TakeStarted(), nullptr);
    EXPECT_EQ(Free(), freeBefore);
    EXPECT_EQ(Refs(), 0);
    EXPECT_EQ(MPI_PercpuRead(&vlun_->stIoCount), 0);
    // The clock stands still: one window of each statement.
    EXPECT_EQ(mark.Count("no vlm vlun found for vlun{DISPATCH}"), 10);
    EXPECT_EQ(mark.Count("send cmd fail{1042}"), 10);
}

TEST_F(VhbaDispatchTest, WhileEveryQueueIsBusyDispatchWaitsAndTheFirstFreeOneClearsTheCheck)
{
    ext_.ucCheckBusy = 1;
    W().busy = 1;
    TestRequest r(kh::REQ_OP_READ, 4096);
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_RESOURCE);
    EXPECT_EQ(ext_.ucCheckBusy, 1);
    EXPECT_EQ(Refs(), 0);
    W().busy = 0;
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_OK);
    EXPECT_EQ(ext_.ucCheckBusy, 0);
    VHBA_EXT_REQUEST_CTX_T *ctx = VHBA_EXT_GetReqCtx(VHBA_PROTOCOL_NVME, r.rq);
    INTF_VLM_DirectRwCmdDone(vlun_, reinterpret_cast<uint64_t>(ctx), VHBA_EXT_DirectRwCmdDone);
}

TEST_F(VhbaDispatchTest, AFailedDirectSendBecomesACommandThroughTheRetryConversion)
{
    TestRequest r(kh::REQ_OP_WRITE, 2048);
    EXPECT_EQ(Dispatch(r), VHBA_BLK_STS_OK);
    VHBA_EXT_REQUEST_CTX_T *ctx = VHBA_EXT_GetReqCtx(VHBA_PROTOCOL_NVME, r.rq);
    VLM_CMD_T *c = INTF_VLM_VLunCmdAlloc(vlun_);
    EXPECT_EQ(INTF_VLM_DirectRwCmdInitVxCmd(c, ctx), MPI_RET_OK);
    EXPECT_EQ(c->uiDataLen, 2048u);
    EXPECT_EQ(c->ullStartTicks, ctx->ullStartTicks);
    EXPECT_EQ(c->ucKind, VLM_CMD_KIND_VHBA);
    EXPECT_EQ(c->pUpperData, ctx);
    EXPECT_EQ(INTF_VLM_DirectRwCmdInitVxCmd(c, nullptr), MPI_RET_INVALID_PARAM);
    // The command's completion ends the request and drops the dispatch's hold.
    MPI_PercpuInc(&vlun_->stIoCount);
    VLM_CmdPushDone(c, 0, VHBA_EXT_DirectRwCmdDone);
    INTF_VLM_DirectFailRwCmdDone(c);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].status, VHBA_BLK_STS_OK);
    EXPECT_EQ(Refs(), 0);
}

// The old build of an upgrade lets go of its paths only once no request is inside it: every
// request taken counts until its end has run (on either road), one handed back to the block
// layer (busy, an immediate requeue) does not, and an end that the base module runs for a
// request this build never took counts nothing back.
TEST_F(VhbaDispatchTest, PathsAreKeptWhileARequestIsInsideTheBuild)
{
    const int64_t before = VHBA_EXT_InFlightCount();
    EXPECT_EQ(INTF_VHBA_ExtPreModProcessBarrierList(), before == 0 ? MPI_RET_OK : MPI_RET_TIMEOUT);
    auto endOf = [&](TestRequest &r) { INTF_VHBA_ExtSoftirqDone(r.rq, &ext_); };

    TestRequest direct(kh::REQ_OP_READ, 4096);
    ASSERT_EQ(Dispatch(direct), VHBA_BLK_STS_OK);
    VHBA_EXT_REQUEST_CTX_T *ctx = VHBA_EXT_GetReqCtx(VHBA_PROTOCOL_NVME, direct.rq);
    ctx->ucBlkStatus = VHBA_BLK_STS_OK;
    INTF_VLM_DirectRwCmdDone(vlun_, reinterpret_cast<uint64_t>(ctx), VHBA_EXT_DirectRwCmdDone);
    EXPECT_EQ(VHBA_EXT_InFlightCount(), before + 1) << "completed, not yet ended";
    EXPECT_EQ(INTF_VHBA_ExtPreModProcessBarrierList(), MPI_RET_TIMEOUT);

    ext_.ucProtocol = VHBA_PROTOCOL_SCSI;
    TestRequest command(kh::REQ_OP_READ, 1024);
    ASSERT_EQ(Dispatch(command), VHBA_BLK_STS_OK);
    EXPECT_EQ(VHBA_EXT_InFlightCount(), before + 2);
    W().requeueAtOnce = true;
    TestRequest requeued(kh::REQ_OP_READ, 1024);
    EXPECT_EQ(Dispatch(requeued), VHBA_BLK_STS_RESOURCE);
    W().requeueAtOnce = false;
    EXPECT_EQ(VHBA_EXT_InFlightCount(), before + 2) << "handed back to the block layer";
    endOf(requeued);  // never taken: counts nothing back
    EXPECT_EQ(VHBA_EXT_InFlightCount(), before + 2);

    ext_.ucProtocol = VHBA_PROTOCOL_NVME;
    endOf(direct);
    endOf(direct);  // a second end of the same request counts nothing back
    EXPECT_EQ(VHBA_EXT_InFlightCount(), before + 1);
    EXPECT_EQ(INTF_VHBA_ExtPreModProcessBarrierList(), MPI_RET_TIMEOUT);
    VLM_CMD_T *c = TakeStarted();
    ASSERT_NE(c, nullptr);
    c->ucDrvStatus = VX_DRVRET_SUCCESS;
    c->stScsi.ucScsiStatus = 0;
    VLM_CmdPopDone(c);
    ext_.ucProtocol = VHBA_PROTOCOL_SCSI;
    endOf(command);
    EXPECT_EQ(VHBA_EXT_InFlightCount(), before);
    EXPECT_EQ(INTF_VHBA_ExtPreModProcessBarrierList(), before == 0 ? MPI_RET_OK : MPI_RET_TIMEOUT);
}

}  // namespace
}  // namespace vhbatest

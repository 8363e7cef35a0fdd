// NVMe error actions (slots 31 to 35 in one table), the namespace-not-ready rule, the fixed
// slots, the byte offset of slot 42 and the view answers with their count checks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vds_test_fixture.h"
#include "lpm_cmd.h"
#include "lpm_view.h"
#include "vds_report_double.h"

namespace vdstest {
namespace {

struct ActionCase {
  uint8_t drv;
  uint32_t status;
  QRV_ACT_T slot31;
  QRV_ACT_T slot32;
  int32_t slot33;
  QRV_ACT_T slot34;
  QRV_ACT_T slot35;
};

class VdsActionTest : public VdsTest {
 protected:
  void SetUp() override {
    VdsTest::SetUp();
    disk_ = NvmeDisk(0);
    path_ = NvmePath(disk_, 0, 1);
    std::memset(&cmd_, 0, sizeof(cmd_));
    std::memset(&priv_, 0, sizeof(priv_));
    priv_.pstCmd = &cmd_;
    priv_.pstPath = path_;
    cmd_.pstLpmCmd = &priv_;
    cmd_.usFlags = VLM_CMD_FLAG_NVME;
  }
  LPM_DISK_T* disk_ = nullptr;
  LPM_PATH_T* path_ = nullptr;
  VLM_CMD_T cmd_;
  LPM_PRIVATE_CMD_T priv_;
};

TEST_F(VdsActionTest, ActionTableOfSlots31To35) {
  const ActionCase cases[] = {
      {1, 0, QRV_ACT_SUCCESS, QRV_ACT_SUCCESS, 55, QRV_ACT_SUCCESS, QRV_ACT_SUCCESS},
      {1, 0x4002, QRV_ACT_CMD_ERROR, QRV_ACT_CMD_ERROR, 62, QRV_ACT_RETRY_DEC, QRV_ACT_CMD_ERROR},
      {1, 0x0022, QRV_ACT_CMD_ERROR, QRV_ACT_BUSY_RETRY, 62, QRV_ACT_RETRY_DEC, QRV_ACT_BUSY_RETRY},
      {1, 0x0021, QRV_ACT_CMD_ERROR, QRV_ACT_BUSY_RETRY, 62, QRV_ACT_RETRY_DEC, QRV_ACT_BUSY_RETRY},
      {1, 0x0002, QRV_ACT_CMD_ERROR, QRV_ACT_FAILOVER_PATH, 56, QRV_ACT_RETRY_DEC, QRV_ACT_FAILOVER_PATH},
      {1, 0x0081, QRV_ACT_CMD_ERROR, QRV_ACT_FAILOVER_PATH, 56, QRV_ACT_RETRY_DEC, QRV_ACT_FAILOVER_PATH},
      {3, 0, QRV_ACT_CMD_ERROR, QRV_ACT_CMD_ERROR, 62, QRV_ACT_RETRY_DEC, QRV_ACT_CMD_ERROR},
      {4, 0, QRV_ACT_CMD_ERROR, QRV_ACT_TIMEOUT_RETRY, 62, QRV_ACT_RETRY_DEC, QRV_ACT_TIMEOUT_RETRY},
      {16, 0, QRV_ACT_CMD_ERROR, QRV_ACT_FAILOVER_PHYPATH, 56, QRV_ACT_RETRY_DEC, QRV_ACT_FAILOVER_PHYPATH},
      {23, 0, QRV_ACT_CMD_ERROR, QRV_ACT_BUSY_RETRY, 62, QRV_ACT_RETRY_DEC, QRV_ACT_BUSY_RETRY},
      {25, 0, QRV_ACT_CMD_ERROR, QRV_ACT_FAILOVER_DEV_PATH, 59, QRV_ACT_RETRY_DEC, QRV_ACT_LUN_NOT_READY},
      {27, 0, QRV_ACT_CMD_ERROR, QRV_ACT_NOT_STEADY, 61, QRV_ACT_RETRY_DEC, QRV_ACT_NOT_STEADY},
      {7, 0, QRV_ACT_CMD_ERROR, QRV_ACT_FAILOVER_DEV_PATH, 59, QRV_ACT_RETRY_DEC, QRV_ACT_FAILOVER_DEV_PATH},
  };
  const VDS_DRIVER_T& d = g_vdsNvmeDriver;
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "drv " << int(c.drv) << " status 0x" << std::hex << c.status);
    cmd_.ucDrvStatus = c.drv;
    cmd_.stNvme.uiNvmeStatus = c.status;
    QRV_ACT_T act = QRV_ACT_STATE_MIN;
    d.ParseSpecificCmdErr(&priv_, &act);
    EXPECT_EQ(act, c.slot31);
    QRV_ACT_T test = d.ParseTestCmdErrToAction(&priv_);
    EXPECT_EQ(test, c.slot32);
    EXPECT_EQ(d.ParseTestCmdErrToPingAction(&priv_, test), c.slot33);
    EXPECT_EQ(d.HandleInternalCmdErrToAction(&priv_), c.slot34);
    EXPECT_EQ(d.HandleVhbaCmdErrToAction(&priv_), c.slot35);
  }
  // Ping outcome of an action of 23 (a virtual-disk action fed to the test outcome).
  cmd_.ucDrvStatus = 25;
  EXPECT_EQ(d.ParseTestCmdErrToPingAction(&priv_, QRV_ACT_LUN_NOT_READY), 60);
  // A SCSI command: the zero test reads the SCSI status byte.
  cmd_.usFlags = 0;
  cmd_.ucDrvStatus = 1;
  cmd_.stScsi.ucScsiStatus = 0;
  EXPECT_EQ(d.ParseTestCmdErrToAction(&priv_), QRV_ACT_SUCCESS);
}

TEST_F(VdsActionTest, NamespaceNotReadyFailsThePath) {
  MPI_AtomicSet(&path_->stPathState, QRV_PATH_ACTIVE);
  cmd_.ucDrvStatus = 1;
  cmd_.stNvme.uiNvmeStatus = 0x0082;
  EXPECT_EQ(g_vdsNvmeDriver.HandleInternalCmdErrToAction(&priv_), QRV_ACT_CMD_ERROR);
  EXPECT_EQ(MPI_AtomicRead(&path_->stLunState), QRV_PATH_LUN_STATE_FAULT);
  EXPECT_EQ(MPI_AtomicRead(&path_->stPathState), QRV_PATH_FAILED);
  EXPECT_EQ(path_->bDevLinkDownFlag, 1);
}

TEST_F(VdsActionTest, FixedSlotsAndByteOffset) {
  const VDS_DRIVER_T& d = g_vdsNvmeDriver;
  uint8_t flag = 7;
  EXPECT_EQ(d.ReportArrayConformation(path_, &flag), MPI_RET_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(d.ReportArrayErrConsult(path_, nullptr), MPI_RET_OK);
  EXPECT_EQ(d.AsyncReportHostInfoSwitchStatus(path_), MPI_RET_NOTHING_DONE);
  EXPECT_EQ(d.HandleClusterForNewPath(path_), MPI_RET_OK);
  mpitest::KlogMark mark;
  path_->ullPLunId = 12;
  d.AsyncFailoverWorkTpg(path_);
  EXPECT_EQ(Lines(mark, "INFO", "LPM", "disk{12} is not support failvoer work tpg."), 1);
  EXPECT_EQ(g_array.sends, 0u);

  uint8_t nvme[64] = {};
  nvme[0] = 0x02;
  VDS_PutLe64(nvme + 40, 8);
  uint64_t off = 0;
  EXPECT_EQ(d.AnalysisLbaByCdb(nvme, 64, &off), MPI_RET_OK);
  EXPECT_EQ(off, 4096u);
  EXPECT_EQ(d.AnalysisLbaByCdb(nvme, 47, &off), MPI_RET_FAIL);
  EXPECT_EQ(off, ~0ull);
  EXPECT_EQ(d.AsyncReportView(path_, 3, 0), MPI_RET_FAIL);
}

// ---- view answers --------------------------------------------------------------------------------------

void ViewAnswer(uint8_t* b, uint16_t len, uint16_t total, uint16_t count) {
  std::memset(b, 0, 4096);
  VDS_PutLe16(b, len);
  VDS_PutLe16(b + 8, total);
  VDS_PutLe16(b + 10, count);
  for (uint32_t i = 0; i < 1000; ++i) b[20 + i] = static_cast<uint8_t>(i + 1);
}

TEST_F(VdsActionTest, ViewAnswersAreCheckedBeforeTheItemsAreRead) {
  struct Case {
    const char* what;
    uint16_t len;
    uint16_t total;
    uint16_t count;
    bool filled;
  } cases[] = {
      {"10 bytes", 10, 10, 1, false},
      {"count 0", 100, 10, 0, false},
      {"count above total", 100, 2, 4, false},
      {"27 of 28 bytes for 4 shards", 27, 10, 4, true},  // shard only needs 28: refused
      {"count beyond the buffer", 65534, 40000, 30000, false},
      {"fits", 4096, 100, 4, true},
  };
  uint8_t* answer = g_array.view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t type = 0; type < 3; ++type) {
      const uint32_t itemSize[3] = {2, 6, 4};
      bool fits = c.filled && c.len >= 20 + itemSize[type] * c.count;
      ViewAnswer(answer, c.len, c.total, c.count);
      VDS_ReportRecordReset();
      using Handler = void (*)(LPM_PATH_T*, const uint8_t*, MPI_RESULT_E);
      const Handler handlers[3] = {VDS_NvmeAsyncHandleShardViews, VDS_NvmeAsyncHandleVnodeViews,
                                   VDS_NvmeAsyncHandleUnitViews};
      mpitest::KlogMark mark;
      handlers[type](path_, answer, MPI_RET_OK);
      // The path's array is unknown here, so every routine the answer reaches says so once.
      const char* names[3] = {"shard", "vnode", "unit"};
      const int fills = Lines(mark, "ERROR", "LPM", std::string("failed when filling ") + names[type]);
      const int retries = Lines(mark, "ERROR", "LPM", "failed when retrying view");
      const int flushes = Lines(mark, "ERROR", "LPM", "failed when clearing the flush count");
      // The unit answer's items go straight to the physical path, which is unknown as well, so
      // a unit answer that fits fails there and is retried too.
      if (type == 2) {
        EXPECT_EQ(Lines(mark, "ERROR", "LPM", "Query Unit view but not exist phypath"), fits ? 1 : 0);
        EXPECT_EQ(retries, 1);
      } else {
        EXPECT_EQ(fills, fits ? 1 : 0) << "type " << type;
        EXPECT_EQ(retries, fits ? 0 : 1) << "type " << type;
      }
      // Shard and vnode answers lower the flush count once; unit answers never do.
      EXPECT_EQ(flushes, type == 2 ? 0 : 1);
    }
  }
  // A failed command: shard lowers the count only, unit changes nothing.
  mpitest::KlogMark mark;
  VDS_NvmeAsyncHandleShardViews(path_, nullptr, MPI_RET_FAIL);
  VDS_NvmeAsyncHandleUnitViews(path_, nullptr, MPI_RET_FAIL);
  EXPECT_EQ(Lines(mark, "ERROR", "LPM", "failed when clearing the flush count"), 1);
  EXPECT_EQ(Lines(mark, "ERROR", "LPM", "failed when retrying view"), 0);
}

TEST_F(VdsActionTest, ViewVersionAbove29) {
  // The versions reach the array's view context; the answer itself counts as one request.
  LPM_ARRAY_T* array = AttachArray(path_);
  ASSERT_NE(array, nullptr);
  INTF_LPM_InitViewArrayInfo(array);
  auto* ctx = static_cast<LPM_ARRAY_ALIGN_CONTEXT_T*>(array->pAlignContext);
  ASSERT_NE(ctx, nullptr);
  MPI_AtomicSet(&ctx->stFlushViewCnt, 1);
  FillPathAnswer(g_array.path, 648);
  mpitest::KlogMark mark;
  // Slot 41 records the view requests and refuses them, so none stays outstanding.
  static std::vector<uint32_t> s_asked;
  s_asked.clear();
  VDS_DRIVER_T* saved = path_->pstVendorDriver;
  VDS_DRIVER_T recording = *saved;
  recording.AsyncReportView = [](LPM_PATH_T*, uint32_t type, uint32_t) {
    s_asked.push_back(type);
    return MPI_RET_FAIL;
  };
  path_->pstVendorDriver = &recording;
  VDS_NvmeAsyncInqViewVersionDone(path_, g_array.path, MPI_RET_OK);
  path_->pstVendorDriver = saved;
  EXPECT_EQ(ctx->ulViewVersion, 77u);
  EXPECT_EQ(ctx->uiAlgVersion, 3u);
  EXPECT_EQ(Lines(mark, "INFO", "LPM", "all views will be updated."), 1);
  // The vnode view is asked through this path (shard views through a path of each domain).
  EXPECT_NE(std::find(s_asked.begin(), s_asked.end(), 1u), s_asked.end());
  EXPECT_EQ(MPI_AtomicRead(&ctx->stFlushViewCnt), 0);
  // Too short an answer, or a version of 2.9 and below, leaves the versions alone.
  ctx->ulViewVersion = 5;
  MPI_AtomicSet(&ctx->stFlushViewCnt, 2);
  FillPathAnswer(g_array.path, 647);
  VDS_NvmeAsyncInqViewVersionDone(path_, g_array.path, MPI_RET_OK);
  path_->aucArrayVersion[2] = 9;
  FillPathAnswer(g_array.path, 648);
  VDS_NvmeAsyncInqViewVersionDone(path_, g_array.path, MPI_RET_OK);
  EXPECT_EQ(ctx->ulViewVersion, 5u);
  EXPECT_EQ(MPI_AtomicRead(&ctx->stFlushViewCnt), 0);
  INTF_LPM_DiscardViewArrayInfo(array);
}

}  // namespace
}  // namespace vdstest

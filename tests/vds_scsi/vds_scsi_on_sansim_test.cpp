// The SCSI vendor driver against the simulated arrays: its commands go to the SCSI variant of
// the default SAN as pass-through requests of the path devices, and its reports read back what
// the array model holds.
#include <cstring>
#include <map>
#include <string>

#include "drvtest_cmd_double.h"
#include "kcf.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/scsi.h"
#include "lpm_array.h"
#include "lpm_err_consult.h"
#include "sansim/san.h"
#include "vds_scsi_fixture.h"
#include "vds_sense.h"

namespace vdsscsitest {
namespace {

// Says which simulated device stands behind a path. PathOn fills it, the transport looks paths up
// in it, and TearDown empties it because its keys are pointers to paths that do not outlive the
// test.
std::map<const LPM_PATH_T*, std::string> g_devices;

// Carries a driver command to the path's device as the adapter would: a SCSI pass-through
// request with the command's CDB and data buffer; status, sense and length come back.
MPI_RESULT_E SansimScsiTransport(VLM_CMD_T* cmd) {
  auto it = g_devices.find(cmd->pstLpmCmd->pstPath);
  // A path that was not bound through PathOn fails here, before a device has been opened.
  if (it == g_devices.end()) return MPI_RET_FAIL;
  int err = 0;
  kh::BlockDevice* bdev = kh::blkdev_get_by_dev(kh::name_to_dev_t(it->second.c_str()),
                                                kh::FMODE_READ | kh::FMODE_WRITE, nullptr, &err);
  if (bdev == nullptr) return MPI_RET_FAIL;
  const bool write = cmd->ucDirection == VLM_CMD_DIR_WRITE;
  kh::Request* rq = kh::blk_get_request(bdev->bd_queue, write ? kh::REQ_OP_SCSI_OUT : kh::REQ_OP_SCSI_IN, 0, &err);
  std::memcpy(rq->scsi.cmd, cmd->stScsi.aucCdb, cmd->stScsi.ucCdbLen);
  rq->scsi.cmd_len = cmd->stScsi.ucCdbLen;
  const uint32_t len = VDS_ScsiCmdBufLen(cmd);
  // A command without data is sent with no buffer mapped.
  if (len != 0) kh::blk_rq_map_kern(bdev->bd_queue, rq, VDS_ScsiCmdData(cmd), len, kh::GFP_KERNEL);
  kh::blk_status_t st = kh::blk_execute_rq(bdev->bd_queue, bdev->bd_disk, rq, false);
  const uint8_t status = kh::status_byte(rq->scsi.result);
  cmd->stScsi.ucScsiStatus = status;
  // The sense length is capped at the command's own buffer before the copy that uses it.
  cmd->stScsi.ucSenseLen = static_cast<uint8_t>(std::min<uint32_t>(rq->scsi.sense_len, VLM_CMD_SENSE_LEN));
  std::memcpy(cmd->stScsi.aucSense, rq->scsi.sense, cmd->stScsi.ucSenseLen);
  // Each sense field is read only if its byte arrived: the key needs 3 bytes, the ASC 13 and the
  // ASCQ 14. With 11 bytes of sense the key is kept and the other two become 0.
  cmd->stScsi.ucSenseKey = cmd->stScsi.ucSenseLen > 2 ? rq->scsi.sense[2] & 0x0F : 0;
  cmd->stScsi.ucAsc = cmd->stScsi.ucSenseLen > 12 ? rq->scsi.sense[12] : 0;
  cmd->stScsi.ucAscq = cmd->stScsi.ucSenseLen > 13 ? rq->scsi.sense[13] : 0;
  // A SCSI status means that the array answered, so the transport worked even if the request ended
  // in an error. An error without a status counts as a lost link.
  cmd->ucDrvStatus = (st == 0 || status != 0) ? VX_DRVRET_SUCCESS : VX_DRVRET_LINK_DOWN;
  // The residue is what was not transferred: 255 bytes asked with 215 left over gives 40. A
  // residue as large as the buffer or larger gives 0 instead of wrapping around.
  cmd->uiRealLen = len > rq->scsi.resid_len ? len - rq->scsi.resid_len : 0;
  // The request goes back after its result and sense were copied out, and before the device it was
  // taken from is closed.
  kh::blk_put_request(rq);
  kh::blkdev_put(bdev, kh::FMODE_READ | kh::FMODE_WRITE);
  return MPI_RET_OK;
}

class ScsiOnSansimTest : public ScsiTest {
 protected:
  void SetUp() override {
    ScsiTest::SetUp();
    std::string err;
    // The protocol of the first array is switched in the description before it is loaded, so the
    // model is built as a SCSI array from the start.
    nlohmann::json j = sansim::san_default_desc();
    j["arrays"][0]["protocol"] = "scsi";
    ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
    g_pfnVdsPendingTransport = SansimScsiTransport;
  }
  void TearDown() override {
    // The bindings and the simulated SAN go before the base fixture is torn down, so no binding is
    // left pointing at a path that is gone.
    g_devices.clear();
    sansim::san_clear();
    ScsiTest::TearDown();
  }
  // A SCSI path of the disk bound to the device of that link and LUN; its TPG is asked of the
  // array through the driver while it attaches.
  LPM_PATH_T* PathOn(LPM_DISK_T* disk, const std::string& link, uint32_t lun, uint32_t id) {
    sansim::DeviceInfo info;
    EXPECT_EQ(sansim::san_find_device(link, "array0", lun, &info), 0) << link;
    LPM_PATH_T* p = NewPath(disk->UUID[0], "ARRAYSERIAL000000001", 0, id);
    p->ucProtocol = VDS_PROTOCOL_SCSI;
    p->pstVendorDriver = &g_vdsScsiDriver;
    p->aucArrayVersion[0] = 2;
    p->aucArrayVersion[2] = 19;
    // The binding has to exist before AttachPath, which already sends a TPG query through the
    // transport; without it that query would fail.
    g_devices[p] = info.name;
    EXPECT_NE(AttachPath(p), nullptr);
    return p;
  }
};

// The two paths reach LUN 1 through different controllers: A is TPG 0 and B is TPG 1. What belongs
// to the LUN must agree on both, while the port names differ.
TEST_F(ScsiOnSansimTest, AttachTpgCapacityAndErrorConsultReadTheArray) {
  LPM_DISK_T* disk = ScsiDisk(0);
  LPM_PATH_T* a = PathOn(disk, "hp0-A0", 1, 1);
  LPM_PATH_T* b = PathOn(disk, "hp1-B1", 1, 2);
  EXPECT_EQ(a->uiTpgId, 0u);
  EXPECT_EQ(b->uiTpgId, 1u);
  for (LPM_PATH_T* p : {a, b}) {
    ASSERT_EQ(g_vdsScsiDriver.ReportPathBasicInfo(p), MPI_RET_OK);
    EXPECT_STREQ(p->aucVendorId, "VARNEX  ");
    EXPECT_STREQ(p->aucArraySn, "2102354VXS10N7000001");
    EXPECT_EQ(p->aucArrayVersion[0], 2);
    EXPECT_EQ(p->aucArrayVersion[2], 19);
    EXPECT_EQ(p->ucPathPortType, 1);
    EXPECT_EQ(p->uiCodeStreamLen, 8u);
    // The 16 bytes of the designator are stored as 32 hex digits.
    EXPECT_EQ(std::strlen(p->aucSn), 32u);
  }
  EXPECT_STREQ(a->aucSn, b->aucSn);
  EXPECT_STREQ(a->szTargetWWN, "2000b0a1c2d30a00");
  EXPECT_STREQ(b->szInitiatorWWN, "21000024ff000002");

  char name[17] = {};
  // The 9 is a value the array does not report, so a call that wrote nothing would be noticed.
  uint32_t tpg = 9;
  ASSERT_EQ(g_vdsScsiDriver.ReportTpgId(b, &tpg, name), MPI_RET_OK);
  EXPECT_EQ(tpg, 1u);
  EXPECT_STREQ(name, "B");

  auto* vendor = static_cast<VDS_VENDOR_DISK_DATA_T*>(disk->pVendorData);
  ASSERT_EQ(g_vdsScsiDriver.ReportTpgInfo(a, vendor, 0), MPI_RET_OK);
  EXPECT_EQ(vendor->uiOwnerTpgId, 0u);
  EXPECT_EQ(vendor->uiWorkTpgId, 0u);
  EXPECT_EQ(vendor->uiMirrorTpgId, 1u);
  EXPECT_STREQ(vendor->szMirrorTpgName, "B");
  EXPECT_EQ(disk->bSupportTrespass, 1);
  EXPECT_STREQ(a->szPortLocationDesc, "array0/A/A0");

  VDS_DISK_BASIC_INFO_T info{};
  ASSERT_EQ(g_vdsScsiDriver.ReportDiskBasicInfo(&info, a), MPI_RET_OK);
  EXPECT_STREQ(info.szArrayName, "array0");
  EXPECT_EQ(info.uiDevLunId, 1u);
  EXPECT_EQ(info.sliceSizeShiftInByte, 26);

  g_vdsScsiDriver.ReportDiskCapacity(disk);
  // 2097152 blocks of 512 bytes make 1 GiB.
  EXPECT_EQ(disk->ullSectors, 2097152u);
  EXPECT_EQ(disk->ulBlockSize, 512u);

  uint8_t single = 9;
  EXPECT_EQ(g_vdsScsiDriver.ReportArrayConformation(a, &single), MPI_RET_OK);
  EXPECT_EQ(single, 0);
  uint32_t prio = 0;
  EXPECT_EQ(g_vdsScsiDriver.ReportPhypathSpecialAttr(a, &prio), MPI_RET_OK);
  EXPECT_EQ(prio, 2u);

  LPM_ARRAY_T* array = AttachArray(a);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(g_vdsScsiDriver.ReportArrayErrConsult(a, array), MPI_RET_OK);
  // Status 0x08 is busy. The array's own C5 page supplies the 60 seconds, and the entry is looked
  // up in the list of TPG 0, where path a belongs.
  LPM_ERR_ACTION_T busy = LPM_INTF_LookupErrorConsultByCode(LPM_ArrayErrConsultListOf(array, 0), 1, 0x08, 0, 0, 0);
  EXPECT_EQ(busy.iAction, QRV_ACT_BUSY_RETRY);
  EXPECT_EQ(busy.iRetryTime, 60);
}

// The same not-ready fault is sent with full and with shortened sense. The ASC and ASCQ are at
// bytes 12 and 13, so 11 bytes lose them, and the error is then no longer recognised as a reason
// to fail the TPG over.
TEST_F(ScsiOnSansimTest, NotReadyOnControllerAFailsTheTpgOver) {
  LPM_DISK_T* disk = ScsiDisk(0);
  LPM_PATH_T* a = PathOn(disk, "hp0-A0", 2, 1);
  std::string err;
  for (uint32_t senseLen : {0u, 11u}) {
    SCOPED_TRACE(senseLen);
    nlohmann::json fault = {{"sense", {2, 4, 0x0C}}};
    // A length of 0 here means that the field is left out of the fault, not that the array sends
    // no sense.
    if (senseLen != 0) fault["sense_len"] = senseLen;
    ASSERT_EQ(sansim::san_fault_set("controller", "array0:A", fault, &err), 0) << err;
    // The first round leaves the LUN state at fault, so it is set back to normal before each
    // round.
    MPI_AtomicSet(&a->stLunState, QRV_PATH_LUN_STATE_NORMAL);
    VLM_CMD_T* cmd = LPM_ScsiReadCapacityCmdAlloc(0x25);
    cmd->pstLpmCmd->pstPath = a;
    cmd->ucDirection = VLM_CMD_DIR_READ;
    // The send succeeds although the command failed: the check condition is carried in the SCSI
    // status and judged by ParseSpecificCmdErr.
    ASSERT_EQ(LPM_INTF_CmdSynchronousSend(cmd), MPI_RET_OK);
    EXPECT_EQ(cmd->stScsi.ucScsiStatus, 0x02);
    QRV_ACT_T action = QRV_ACT_STATE_MIN;
    g_vdsScsiDriver.ParseSpecificCmdErr(cmd->pstLpmCmd, &action);
    EXPECT_EQ(action, senseLen == 0 ? QRV_ACT_FAILOVER_TPG : QRV_ACT_CMD_ERROR);
    EXPECT_EQ(MPI_AtomicRead(&a->stLunState),
              senseLen == 0 ? QRV_PATH_LUN_STATE_FAULT : QRV_PATH_LUN_STATE_NORMAL);
    LPM_ScsiReadCapacityCmdFree(cmd);
    ASSERT_EQ(sansim::san_fault_clear("controller", "array0:A", &err), 0) << err;
  }
}

TEST_F(ScsiOnSansimTest, HostInformationAndCodeStreamsReachTheArray) {
  LPM_DISK_T* disk = ScsiDisk(0);
  LPM_PATH_T* a = PathOn(disk, "hp0-A0", 3, 1);
  // This first fills in what the array says about itself, among it the code stream length, which
  // is 8 for this array.
  ASSERT_EQ(g_vdsScsiDriver.ReportPathBasicInfo(a), MPI_RET_OK);
  KCF_HOST_INFO_T* host = INTF_KCF_GetHostInfo();
  // A null next pointer shows that the host information was not set up yet. Its lock and port list
  // are then prepared here, and an existing list is left as it is.
  if (host->stFcPorts.pstNext == nullptr) {
    ASSERT_EQ(MPI_SpinLockInitialize(&host->stLock), MPI_RET_OK);
    USI_ListInit(&host->stFcPorts);
  }
  std::strcpy(host->acHostName, "scsi-host");
  std::strcpy(host->acOsVersion, "os-9");
  for (uint32_t type : {VDS_BUILD_HOST_INFO, VDS_BUILD_SEND_STREAM}) {
    VLM_CMD_T* cmd = g_vdsScsiDriver.BuildSpecificCmdWithType(type, a, nullptr);
    ASSERT_NE(cmd, nullptr);
    // The path is set on the command before sending because the transport finds the device through
    // it.
    cmd->pstLpmCmd->pstPath = a;
    cmd->ucDirection = VLM_CMD_DIR_WRITE;
    ASSERT_EQ(LPM_INTF_CmdSynchronousSend(cmd), MPI_RET_OK);
    EXPECT_EQ(cmd->stScsi.ucScsiStatus, 0);
    LPM_INTF_ScsiInquiryCmdFree(cmd);
  }
  // The model's own record is read back, so the data is checked as it reached the array and not as
  // the driver built it.
  nlohmann::json received = sansim::san_show()["arrays"][0]["received"];
  EXPECT_EQ(received["host"]["name"], "scsi-host");
  EXPECT_EQ(received["host"]["length"], 192);
  EXPECT_EQ(received["streams"]["ok"], true);
  EXPECT_EQ(received["streams"]["length"], 8192);

  VLM_CMD_T* rcv = g_vdsScsiDriver.BuildSpecificCmdWithType(VDS_BUILD_RECEIVE_STREAM, a, nullptr);
  rcv->pstLpmCmd->pstPath = a;
  rcv->ucDirection = VLM_CMD_DIR_READ;
  ASSERT_EQ(LPM_INTF_CmdSynchronousSend(rcv), MPI_RET_OK);
  // The expected stream is made by the driver's own fill routine for a length of 8 and compared
  // over the whole 8192 bytes.
  Bytes want(8192, 0);
  LPM_ScsiFillSendData(want.data(), 8);
  EXPECT_EQ(Bytes(VDS_ScsiCmdData(rcv), VDS_ScsiCmdData(rcv) + 8192), want);
  LPM_INTF_ScsiInquiryCmdFree(rcv);
}

}  // namespace
}  // namespace vdsscsitest

// The NVMe vendor driver against the simulated arrays: its commands go to the default SAN's
// path devices as admin requests, and its reports read back what the array model holds.
#include <cstring>
#include <map>

#include "drvtest_cmd_double.h"
#include "kcf.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/nvme.h"
#include "lpm_array.h"
#include "sansim/san.h"
#include "vds_test_fixture.h"
#include "lpm_alarm.h"

namespace vdstest {
namespace {

// PathOn fills this map and SansimTransport looks a command's path up in it. The keys are raw
// pointers, so TearDown empties it before a later test could reuse an address.
std::map<const LPM_PATH_T*, std::string> g_devices;

// Carries a driver command to the path's device as the adapter would: an admin request with
// the command's 64 bytes and its data buffer.
MPI_RESULT_E SansimTransport(VLM_CMD_T* cmd) {
  auto it = g_devices.find(cmd->pstLpmCmd->pstPath);
  if (it == g_devices.end()) return MPI_RET_FAIL;
  int err = 0;
  kh::BlockDevice* bdev = kh::blkdev_get_by_dev(kh::name_to_dev_t(it->second.c_str()),
                                                kh::FMODE_READ | kh::FMODE_WRITE, nullptr, &err);
  if (bdev == nullptr) return MPI_RET_FAIL;
  kh::NvmeCommand nc{};
  std::memcpy(&nc, cmd->stNvme.aucNvmeCmd, sizeof(nc));
  // The direction is taken from the opcode, not from the command's ucDirection.
  const bool write = kh::nvme_is_write(nc.opcode);
  kh::Request* rq = kh::blk_mq_alloc_request(
      bdev->bd_queue, write ? unsigned(kh::REQ_OP_DRV_OUT) : unsigned(kh::REQ_OP_DRV_IN), 0, &err);
  rq->nvme.cmd_buf = nc;
  rq->rq_flags |= kh::RQF_ADMIN;
  kh::blk_rq_map_kern(bdev->bd_queue, rq, VDS_NvmeCmdData(cmd), cmd->uiDataLen, kh::GFP_KERNEL);
  kh::blk_status_t st = kh::blk_execute_rq(bdev->bd_queue, bdev->bd_disk, rq, false);
  cmd->stNvme.uiNvmeStatus = rq->nvme.status;
  // A block error that comes with an NVMe status means the device answered and refused, so the
  // driver status stays success and uiNvmeStatus carries the error. Only a block error without a
  // status counts as a lost link. The 0x82 injected further down takes the first way, with a
  // uiRealLen of 0.
  cmd->ucDrvStatus = (st == 0 || rq->nvme.status != 0) ? VX_DRVRET_SUCCESS : VX_DRVRET_LINK_DOWN;
  cmd->uiRealLen = st == 0 ? cmd->uiDataLen : 0;
  kh::blk_mq_free_request(rq);
  kh::blkdev_put(bdev, kh::FMODE_READ | kh::FMODE_WRITE);
  // MPI_RET_OK says only that the command was carried; its outcome is in the fields set above.
  return MPI_RET_OK;
}

class VdsOnSansimTest : public VdsTest {
 protected:
  void SetUp() override {
    VdsTest::SetUp();
    std::string err;
    ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
    // Hooked in last: a failed load leaves SetUp at the assertion above, before any send is routed
    // to the SAN.
    g_pfnVdsPendingTransport = SansimTransport;
  }
  void TearDown() override {
    g_devices.clear();
    sansim::san_clear();
    VdsTest::TearDown();
  }
  // An NVMe path of the disk bound to the device of that link and namespace.
  LPM_PATH_T* PathOn(LPM_DISK_T* disk, const std::string& link, uint32_t nsid, uint32_t tpg,
                     uint32_t id) {
    sansim::DeviceInfo info;
    // EXPECT, because the ASSERT macros need a function returning void; a failed lookup is
    // reported and the path is still returned.
    EXPECT_EQ(sansim::san_find_device(link, "array0", nsid, &info), 0) << link;
    LPM_PATH_T* path = NvmePath(disk, tpg, id);
    // The inquiry and test builders copy the LUN id into bytes 4 to 7 of the command, so it has to
    // match the namespace of the bound device.
    path->ullLunId = nsid;
    g_devices[path] = info.name;
    return path;
  }
};

TEST_F(VdsOnSansimTest, AttachTpgAndDiskReportsReadTheDefaultSan) {
  LPM_DISK_T* disk = NvmeDisk(0);
  // Both paths lead to namespace 1 over different links and target port groups, so the serial must
  // agree while the group ids differ.
  LPM_PATH_T* a = PathOn(disk, "hp0-A0", 1, 0, 1);
  LPM_PATH_T* b = PathOn(disk, "hp1-B1", 1, 1, 2);
  for (LPM_PATH_T* p : {a, b}) {
    ASSERT_EQ(g_vdsNvmeDriver.ReportPathBasicInfo(p), MPI_RET_OK);
    EXPECT_STREQ(p->aucVendorId, "VARNEX");
    EXPECT_STREQ(p->aucProductId, "VX5600");
    EXPECT_STREQ(p->aucArraySn, "2102354VXS10N7000001");
    EXPECT_EQ(p->aucArrayVersion[0], 2);
    EXPECT_EQ(p->aucArrayVersion[2], 19);
    EXPECT_EQ(p->ucPathPortType, 1);
    EXPECT_EQ(std::strlen(p->aucSn), 32u);
  }
  EXPECT_STREQ(a->aucSn, b->aucSn);
  EXPECT_EQ(a->uiTpgId, 0u);
  EXPECT_EQ(b->uiTpgId, 1u);
  EXPECT_STREQ(a->szTargetWWN, "2000b0a1c2d30a00");
  EXPECT_STREQ(b->szInitiatorWWN, "21000024ff000002");

  char name[17] = {};
  // Starts at 9, which is not the expected answer, so an output left untouched shows.
  uint32_t tpg = 9;
  ASSERT_EQ(g_vdsNvmeDriver.ReportTpgId(b, &tpg, name), MPI_RET_OK);
  EXPECT_EQ(tpg, 1u);
  EXPECT_STREQ(name, "B");

  auto* vendor = static_cast<VDS_VENDOR_DISK_DATA_T*>(disk->pVendorData);
  ASSERT_EQ(g_vdsNvmeDriver.ReportTpgInfo(a, vendor, 0), MPI_RET_OK);
  EXPECT_EQ(vendor->uiOwnerTpgId, 0u);  // LUN 1 is owned by A
  EXPECT_EQ(vendor->uiWorkTpgId, 0u);
  EXPECT_EQ(vendor->uiMirrorTpgId, 1u);
  EXPECT_STREQ(vendor->szMirrorTpgName, "B");
  EXPECT_EQ(disk->bSupportTrespass, 1);

  VDS_DISK_BASIC_INFO_T info{};
  ASSERT_EQ(g_vdsNvmeDriver.ReportDiskBasicInfo(&info, a), MPI_RET_OK);
  EXPECT_STREQ(info.szArrayName, "array0");
  EXPECT_EQ(info.uiDevLunId, 1u);
  EXPECT_EQ(info.sliceSizeShiftInByte, 26);

  g_vdsNvmeDriver.ReportDiskCapacity(disk);
  // 2097152 sectors of 512 bytes make 1 GiB.
  EXPECT_EQ(disk->ullSectors, 2097152u);
  EXPECT_EQ(disk->ulBlockSize, 512u);
  EXPECT_EQ(g_vdsNvmeDriver.ReportDiskWwnChange(a), 0);
}

TEST_F(VdsOnSansimTest, TestsAlarmsAndHostInformationReachTheArray) {
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* a = PathOn(disk, "hp0-A0", 2, 0, 1);
  ASSERT_EQ(g_vdsNvmeDriver.ReportPathBasicInfo(a), MPI_RET_OK);
  // The result is tested first because the data pointer can be null when a send fails. The answer
  // starts with its own length, the 32 bytes both test commands ask for.
  auto answered = [](LPM_PATH_T*, const uint8_t* data, void*, MPI_RESULT_E r) {
    return r == MPI_RET_OK && VDS_Le16(data) == 32 ? MPI_RET_OK : MPI_RET_FAIL;
  };
  for (uint32_t type : {VDS_BUILD_PATH_TEST, VDS_BUILD_PHYPATH_TEST}) {
    EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(a, nullptr, nullptr,
                                         g_vdsNvmeBuildCmds.apfnBuild[type], answered),
              MPI_RET_OK);
  }
  auto sent = [](LPM_PATH_T*, const uint8_t*, void*, MPI_RESULT_E r) { return r; };
  LPM_TPG_ALARM_INFO_T alarm{};
  alarm.uiAlarmSn = 42;
  alarm.uiAlarmType = 1;
  alarm.uiOpcode = 1;
  alarm.aucIntfVersion[0] = 2;
  alarm.aucIntfVersion[1] = 19;
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(a, &alarm, nullptr, VDS_NvmeBuildPrvTpgAlarmCmd, sent),
            MPI_RET_OK);
  KCF_HOST_INFO_T* host = INTF_KCF_GetHostInfo();
  // The host record is shared between tests. A null link means its list was never set up, and only
  // then are the lock and the list initialised.
  if (host->stFcPorts.pstNext == nullptr) {
    ASSERT_EQ(MPI_SpinLockInitialize(&host->stLock), MPI_RET_OK);
    USI_ListInit(&host->stFcPorts);
  }
  std::strcpy(host->acHostName, "vds-host");
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(a, nullptr, nullptr, VDS_NvmeBuildPrvHostInfoCmd, sent),
            MPI_RET_OK);
  // The length counts kilobytes: 8 gives the 8192 bytes checked below.
  a->uiCodeStreamLen = 8;
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(a, nullptr, nullptr, VDS_NvmeBuildPrvSendStreamCmd, sent),
            MPI_RET_OK);
  nlohmann::json got = sansim::san_show()["arrays"][0]["received"];
  EXPECT_EQ(got["host"]["name"], "vds-host");
  // With no ports listed only the 192-byte head counts as used.
  EXPECT_EQ(got["host"]["length"], 192);
  ASSERT_EQ(got["alarms"].size(), 1u);
  EXPECT_EQ(got["alarms"][0]["serial"], 42);
  EXPECT_EQ(got["streams"]["ok"], true);
  EXPECT_EQ(got["streams"]["length"], 8192);

  // A namespace-not-ready answer of a test fails the path through slot 34.
  std::string err;
  // Sub-command 16 is 0x10, the low half of dword 10 in a path test, so the fault is aimed at that
  // command on this link.
  ASSERT_EQ(sansim::san_fault_set("link", "hp0-A0",
                                  nlohmann::json{{"nvme_status", 0x82}, {"opcode", 0xC2}, {"sub", 16}},
                                  &err),
            0);
  // Built and sent by hand, since the command must still exist when its error is turned into an
  // action. The test therefore sets the path the transport looks up, and frees the command itself.
  VLM_CMD_T* cmd = VDS_NvmeBuildPathTest(a, nullptr);
  cmd->pstLpmCmd->pstPath = a;
  ASSERT_EQ(LPM_INTF_CmdSynchronousSend(cmd), MPI_RET_OK);
  EXPECT_EQ(g_vdsNvmeDriver.HandleInternalCmdErrToAction(cmd->pstLpmCmd), QRV_ACT_CMD_ERROR);
  EXPECT_EQ(a->bDevLinkDownFlag, 1);
  VDS_NvmeFreeVxCmd(cmd);
  sansim::san_fault_clear("link", "hp0-A0", &err);
}

}  // namespace
}  // namespace vdstest

// The path manager over the vlun manager's member listings and hook: the paths of a disk that
// has a vlun, a LUN-scope setting that reaches every member, the adapter's execute slot, the vlun
// of a disk as the requests report it, and the disk a host-information collect command of a
// TwinSite vlun is sent to. The vluns are made by hand in the shape the vlun manager gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kcf.h"
#include "kcf_test_conf.h"
#include "kcf_user_cfg_rec.h"
#include "lpm_array_capability.h"
#include "lpm_cmd.h"
#include "lpm_disk_cfg.h"
#include "lpm_ioctl_fixture.h"
#include "lpm_path.h"
#include "lpm_pm.h"
#include "mpi_test_env.h"
#include "vlm_aggre.h"
#include "vlm_vlun.h"

namespace lpmioctltest {
namespace {

using mpitest::KlogMark;

// A vlun as the vlun manager keeps it, with the path manager's operations.
struct HandVlun {
  VLM_VLUN_T vlun{};
  VLM_AGGRE_INFO_T aggre{};
  VLM_TW_INFO_T tw{};
};

class VlunTest : public IoctlTest {
 protected:
  void TearDown() override {
    for (LPM_DISK_T* d : vlunDisks_) d->pstVLun = nullptr;
    for (auto& v : vluns_) MPI_SpinLockDestroy(&v->vlun.stVLunLock);
    IoctlTest::TearDown();
  }
  HandVlun* NewVlun(uint32_t id) {
    vluns_.push_back(std::make_unique<HandVlun>());
    HandVlun* h = vluns_.back().get();
    EXPECT_EQ(MPI_SpinLockInitialize(&h->vlun.stVLunLock), MPI_RET_OK);
    EXPECT_EQ(MPI_SemaphareInitialize(&h->vlun.stMemberCfgSem, 1), MPI_RET_OK);
    h->vlun.uiVLunId = id;
    MPI_AtomicSet(&h->vlun.stState, VLUN_ACTIVE);
    h->vlun.pstOps = &g_stLPMVLunOps;
    return h;
  }
  void Own(LPM_DISK_T* disk, HandVlun* h) {
    disk->pstVLun = &h->vlun;
    vlunDisks_.push_back(disk);
  }
  // A common vlun of one disk.
  VLM_VLUN_T* Common(LPM_DISK_T* disk, uint32_t id) {
    HandVlun* h = NewVlun(id);
    h->vlun.ucType = VLM_VLUN_TYPE_COMMON;
    h->vlun.pstDiskCtx = disk;
    Own(disk, h);
    return &h->vlun;
  }
  // A TwinSite pair of two disks of one LUN on two arrays.
  VLM_VLUN_T* TwinSite(LPM_DISK_T* a, LPM_DISK_T* b, uint32_t id) {
    HandVlun* h = NewVlun(id);
    h->vlun.ucType = VLM_VLUN_TYPE_TW;
    h->vlun.pstDiskCtx = a;
    h->aggre.pstVLun = &h->vlun;
    h->aggre.pPrivate = &h->tw;
    h->aggre.pstDriver = &g_vlmTwDriver;
    h->aggre.ucType = VLM_VLUN_TYPE_TW;
    h->aggre.ucMemberCount = 2;
    h->aggre.apstMembers[0] = a;
    h->aggre.apstMembers[1] = b;
    h->vlun.pstAggreInfo = &h->aggre;
    Own(a, h);
    Own(b, h);
    return &h->vlun;
  }
  // Two disks of the LUN "TWLUN" on arrays "ARRAY-A" and "ARRAY-B": A with an active and a
  // failed path, B with an active one.
  void Pair() {
    a_ = NewDisk(0, "TWLUN", "ARRAY-A", 1);
    b_ = NewDisk(1, "TWLUN", "ARRAY-B", 2);
    for (LPM_DISK_T* d : {a_, b_}) MPI_AtomicSet(&d->stDiskState, QRV_DISK_ACTIVE);
    AddPath(a_, 0, 1);
    AddPath(a_, 1, 2, QRV_PATH_FAILED);
    AddPath(b_, 0, 3);
  }
  std::vector<uint32_t> PathIds(void (*lookup)(LPM_DISK_T*, LPM_PATH_T**, uint32_t, uint32_t*, MPI_REF_T*),
                                LPM_DISK_T* disk) {
    LPM_PATH_T* paths[16] = {};
    uint32_t count = 0;
    MPI_REF_T ref{};
    lookup(disk, paths, 16, &count, &ref);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
      ids.push_back(paths[i]->uiPathId);
      LPM_INTF_PathDeference(paths[i], &ref);
    }
    return ids;
  }

  std::vector<std::unique_ptr<HandVlun>> vluns_;
  std::vector<LPM_DISK_T*> vlunDisks_;
  LPM_DISK_T* a_ = nullptr;
  LPM_DISK_T* b_ = nullptr;
};

TEST_F(VlunTest, PathsOfADiskWithAVlunAreThePathsOfItsMembers) {
  Pair();
  TwinSite(a_, b_, 5);
  EXPECT_EQ(PathIds(LPM_INTF_PathsLookupActiveOfDisks, a_), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(PathIds(LPM_INTF_PathsLookupOfDisks, b_), (std::vector<uint32_t>{1, 2, 3}));

  LPM_DISK_T* single = ActiveDisk(2, {{0, 4}});
  Common(single, 6);
  EXPECT_EQ(PathIds(LPM_INTF_PathsLookupActiveOfDisks, single), std::vector<uint32_t>{4});
  // Every member given back: the disks can still go.
  for (LPM_DISK_T* d : {a_, b_, single}) {
    EXPECT_NE(MPI_DiyRemoveLockAcquire(&d->stRemoveLock), 0);
    MPI_DiyRemoveLockRelease(&d->stRemoveLock);
  }
}

TEST_F(VlunTest, ALunScopeSettingReachesEveryMemberOfTheVlun) {
  Pair();
  TwinSite(a_, b_, 5);
  LPM_DISK_T* single = ActiveDisk(2, {{0, 4}});
  Common(single, 6);
  ASSERT_TRUE(kcftest::InstallDefaultConf());
  ASSERT_EQ(INTF_KCF_Init(), MPI_RET_OK);
  ASSERT_EQ(INTF_KCF_RegisterCallback("io_timeout", LPM_DiskKCFCallbackSetCfg), 0);
  for (const char* sn : {"TWLUN", "LUN2"}) {
    std::vector<uint8_t> bytes(VXIOC_USER_CFG_HEAD_LEN + sizeof(USER_CFG_ITEM_ST), 0);
    auto* rec = reinterpret_cast<VXIOC_DATA_USER_CFG_ST*>(bytes.data());
    rec->uiType = KCF_USER_CFG_LUN;
    std::strcpy(rec->acObjectName, sn);
    rec->uiCount = 1;
    std::strcpy(rec->astItems[0].acKey, "io_timeout");
    std::strcpy(rec->astItems[0].acValue, "77");
    EXPECT_EQ(Request(VXIOC_CMD_SET_USER_CFG, rec), MPI_RET_OK) << sn;
  }
  EXPECT_EQ(a_->iIoTimeout, 77);
  EXPECT_EQ(b_->iIoTimeout, 77);
  EXPECT_EQ(single->iIoTimeout, 77);
  INTF_KCF_Fini();
  kcftest::RemoveRooted("/etc/vx_plus.conf");
}

// The adapter's slot 10 (execute for the vlun) reaches the virtual-disk layer's hook with the
// path's vlun; is-only-one counts the paths of the whole vlun.
TEST_F(VlunTest, HookSlotsReachTheVlun) {
  static std::vector<std::pair<uint64_t, uint32_t>> s_seen;
  s_seen.clear();
  VLM_VLUN_HOOK_T hook{};
  hook.pfnExecuteForVLun = [](uint64_t vlun, uint32_t op, uint64_t) {
    s_seen.emplace_back(vlun, op);
    return MPI_RET_OK;
  };
  VLM_VLUN_HOOK_T* saved = g_pstVLMVLunHook;
  g_pstVLMVLunHook = &hook;
  LPM_DISK_T* single = ActiveDisk(2, {{0, 4}});
  VLM_VLUN_T* vlun = Common(single, 6);
  LPM_PATH_T* path = myPaths_.back();
  EXPECT_EQ(LPM_INTF_PMPathHookExecuteForVLun(path, 0x2301, 0), MPI_RET_OK);
  g_pstVLMVLunHook = saved;
  ASSERT_EQ(s_seen.size(), 1u);
  EXPECT_EQ(s_seen[0].first, reinterpret_cast<uint64_t>(vlun));
  EXPECT_EQ(s_seen[0].second, 0x2301u);
  EXPECT_EQ(LPM_INTF_PMPathHookIsOnlyOne(path), 1);

  Pair();
  TwinSite(a_, b_, 5);
  EXPECT_EQ(LPM_INTF_PMPathHookIsOnlyOne(myPaths_.back()), 0);  // B's path, A has two more
}

TEST_F(VlunTest, TheRequestsReportTheVlunsMembersCommandsAndSectors) {
  Pair();
  VLM_VLUN_T* tw = TwinSite(a_, b_, 5);
  uint32_t ids[2] = {};
  EXPECT_EQ(LPM_IoctlVlunMemberDiskIds(b_, ids, 2), 2u);
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[1], 1u);
  // One disk per aggregate in the id lists: B is left out once A is listed.
  const uint32_t listed[] = {0};
  EXPECT_EQ(LPM_OneMemberOfAgreeIsExisted(b_, listed, 1), 1);
  const uint32_t vlunListed[] = {5};
  EXPECT_EQ(LPM_OneMemberOfAgreeIsExistedForVlun(b_, vlunListed, 1), 1);

  LPM_DISK_T* single = ActiveDisk(2, {{0, 4}});
  VLM_VLUN_T* common = Common(single, 6);
  EXPECT_EQ(LPM_IoctlVlunMemberDiskIds(single, ids, 2), 1u);
  EXPECT_EQ(ids[0], 2u);

  MPI_PercpuSet(&tw->stIoCount, 3);
  VXIOC_DATA_DISK_INFO_ST info{};
  info.uiDiskId = 1;
  ASSERT_EQ(Request(VXIOC_CMD_GET_DISK_INFO, &info), MPI_RET_OK);
  EXPECT_EQ(info.uiVlunId, 5u);
  EXPECT_EQ(info.uiVlunCmdCount, 3u);

  common->ullSectors = single->ullSectors;
  EXPECT_EQ(LPM_IoctlVlunSectors(single), single->ullSectors);
  common->ullSectors = single->ullSectors + 8;  // a capacity change not yet taken by the vlun
  EXPECT_EQ(LPM_IoctlVlunSectors(single), single->ullSectors + 8);
}

TEST_F(VlunTest, VlunInformationOfACommonVlunComesFromItsDisk) {
  LPM_DISK_T* single = ActiveDisk(2, {{0, 4}});
  Common(single, 6);
  VXIOC_DATA_VLUN_INFO_ST rec{};
  rec.uiVlunId = 6;
  ASSERT_EQ(INTF_LPM_IoctlGetVLunInfo(&rec), MPI_RET_OK);
  EXPECT_EQ(std::string(rec.szWwn, 4), "LUN2");
  EXPECT_EQ(std::string(rec.szArraySn, 5), "ARRAY");
  EXPECT_EQ(rec.uiDiskCount, 1u);
  EXPECT_EQ(rec.auiDiskId[0], 2u);
  KlogMark mark;
  rec.uiVlunId = 9;
  EXPECT_EQ(INTF_LPM_IoctlGetVLunInfo(&rec), MPI_RET_FAIL);
  EXPECT_EQ(mark.Count("LPM can't find disk by vlun id {9}."), 1);
}

// A host-information collect command of a TwinSite vlun goes to the member on the array whose
// switch is open, whatever disk a previous use of the command left; with every switch closed it
// goes nowhere.
TEST_F(VlunTest, HostInformationCollectOfATwinSiteVlunGoesToTheOpenArraysMember) {
  Pair();
  VLM_VLUN_T* tw = TwinSite(a_, b_, 5);
  LPM_DISK_T* gone = NewDisk(3, "OTHER", "ARRAY-C", 4);  // a member that has left
  LPM_PRIVATE_CMD_T lpm{};
  VLM_CMD_T cmd{};
  cmd.pstLpmCmd = &lpm;
  cmd.pstVLun = tw;
  const char* arrayB = "ARRAY-B";
  for (uint8_t op : {0xC7, 0xC8, 0xC9, 0xCA}) {
    SCOPED_TRACE(op);
    cmd.stScsi.aucCdb[0] = op;
    lpm.pstDisk = gone;
    (void)LPM_UpdateGlobalArraySnFlagBySwitchStatus(1, arrayB);
    LPM_DISK_T* chosen = LPM_SelectDiskStart(tw, &cmd);
    EXPECT_EQ(chosen, b_);
    EXPECT_EQ(lpm.pstDisk, b_);
    if (chosen != nullptr) LPM_DiskCmdCountDec(chosen);

    (void)LPM_UpdateGlobalArraySnFlagBySwitchStatus(0, arrayB);
    lpm.pstDisk = gone;
    EXPECT_EQ(LPM_SelectDiskStart(tw, &cmd), nullptr);
    EXPECT_EQ(lpm.pstDisk, nullptr);
  }
}

}  // namespace
}  // namespace lpmioctltest

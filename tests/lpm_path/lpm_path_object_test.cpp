// Logical path objects: allocation with its initial values and its undo on each failure, the
// LUN identity and device type, and the path hook operations.
#include <cstring>

#include "bal_digest.h"
#include "khost/mem.h"
#include "lpm_path_fixture.h"
#include "lpm_path_hook.h"
#include "mpi_mem.h"

namespace lpmtest {
namespace {

using PathObjectTest = PathTest;

TEST_F(PathObjectTest, AllocSetsTheInitialValues) {
  LPM_PATH_T* p = LPM_INTF_PMPathHookAlloc();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->uiPathSetIndex, LPM_PATH_NOT_IN_SET);
  // Neither the id nor the path set index is valid yet; 0 would be a real value for both, so
  // dedicated markers are used.
  EXPECT_EQ(p->uiPathId, LPM_INVALID_ID);
  EXPECT_EQ(MPI_AtomicRead(&p->stPathState), static_cast<int32_t>(QRV_PATH_INIT));
  EXPECT_EQ(MPI_AtomicRead(&p->stLunState), static_cast<int32_t>(QRV_PATH_LUN_STATE_NORMAL));
  EXPECT_EQ(p->ucPathPortType, LPM_PORT_TYPE_DEFAULT);
  EXPECT_EQ(p->capability[0], 1u);
  EXPECT_EQ(p->bIsPathEnable, 1);
  EXPECT_EQ(p->iRetries, 3);
  EXPECT_EQ(p->uiFrameId, LPM_INVALID_ID);
  EXPECT_EQ(p->lTimeoutCountResetInterval, 1800000);
  // The minimum starts at the largest 64-bit value, so the first measured latency replaces it.
  EXPECT_EQ(p->astLatencyStat[0].ullMin, ~0ULL);
  // A list node that points to itself is an empty list, which means unlinking a path that was
  // never linked does no harm.
  EXPECT_EQ(p->stTpgList.pstNext, &p->stTpgList);
  EXPECT_EQ(p->pstPhyPath, nullptr);
  for (int set = 0; set < 2; ++set) {
    ASSERT_NE(p->apullIoCount[set], nullptr);
    ASSERT_NE(p->apullIoDelay[set], nullptr);
    ASSERT_NE(p->apullIoSize[set], nullptr);
  }
  // Freed directly, not through DropPath: the path was never linked, and DropPath would follow its
  // TPG pointer.
  LPM_INTF_PMPathHookFree(p);
}

TEST_F(PathObjectTest, AllocFailureAtEachStepUndoesEverything) {
  // The object, its per-processor remove lock, then three per-CPU arrays of the first set and
  // three of the second.
  const char* texts[] = {"alloc memory for PIA path fail",        "init remove lock fail",
                         "alloc memory for PIA path Io count fail",
                         "alloc memory for PIA path Io delay fail", "alloc memory for PIA path Io size fail",
                         "alloc memory for PIA path Io count fail", "alloc memory for PIA path Io delay fail",
                         "alloc memory for PIA path Io size fail"};
  // Step n lets n allocations through and refuses the next. Step 0 refuses the object itself, step
  // 1 its remove lock, and step 5 the count array of the second set, after the three arrays of the
  // first set were already allocated.
  for (int step = 0; step < 8; ++step) {
    SCOPED_TRACE(step);
    const int64_t before = MPI_GetAllocMemory();
    mpitest::KlogMark mark;
    // A small block that the heap refuses is tried once more from virtual memory.
    kh::mem_fail_inject(kh::MemClass::kSleeping, step, 1);
    kh::mem_fail_inject(kh::MemClass::kLarge, 0, 1);
    LPM_PATH_T* p = LPM_INTF_PMPathHookAlloc();
    kh::mem_fail_reset();
    EXPECT_EQ(p, nullptr);
    // At least one line is asked for, because the texts of the two array sets are the same and the
    // exact number is not the point.
    EXPECT_GE(LogCount(mark, "ERROR", texts[step]), 1);
    // Equal totals prove that whatever the earlier steps had allocated was freed again.
    EXPECT_EQ(MPI_GetAllocMemory(), before);
  }
}

TEST_F(PathObjectTest, UuidIsTheDigestOfTheLunIdentity) {
  LPM_PATH_T* a = LPM_INTF_PMPathHookAlloc();
  LPM_PATH_T* b = LPM_INTF_PMPathHookAlloc();
  for (LPM_PATH_T* p : {a, b}) {
    std::strcpy(p->aucVendorId, "VARNEX  ");
    std::strcpy(p->aucProductId, "XSAN            ");
    std::strcpy(p->aucSn, "6a0b1c2d3e4f");
  }
  // The port differs and the UUID must not: two paths to one LUN have to lead to the same disk.
  std::strcpy(b->szInitiatorWWN, "another initiator");
  LPM_PMPathGenerateUUID(a);
  LPM_PMPathGenerateUUID(b);
  EXPECT_EQ(std::memcmp(a->ucUUID, b->ucUUID, LPM_UUID_LEN), 0);
  // The digest of vendor(8) product(16) 0000 serial(32) 8 zero bytes.
  uint8_t block[LPM_UUID_BLOCK_LEN] = {};
  // The block starts as zeros, so bytes 24 to 27 need no writing. Vendor takes 0 to 7, product 8
  // to 23 and the serial starts at 28. Its 12 characters leave the rest of the 32-byte field zero,
  // and the last 8 bytes stay zero too.
  std::memcpy(block, "VARNEX  ", 8);
  std::memcpy(block + 8, "XSAN            ", 16);
  std::memcpy(block + 28, "6a0b1c2d3e4f", 12);
  BAL_MD5_CONTEXT_T ctx;
  uint8_t digest[16];
  BAL_MD5Starts(&ctx);
  BAL_MD5Update(&ctx, block, sizeof(block));
  BAL_MD5Finish(&ctx, digest);
  EXPECT_EQ(std::memcmp(a->ucUUID, digest, 16), 0);
  // Changing only the serial gives another LUN, hence another UUID.
  std::strcpy(b->aucSn, "6a0b1c2d3e50");
  LPM_PMPathGenerateUUID(b);
  EXPECT_NE(std::memcmp(a->ucUUID, b->ucUUID, LPM_UUID_LEN), 0);
  LPM_INTF_PMPathHookFree(a);
  LPM_INTF_PMPathHookFree(b);
}

TEST_F(PathObjectTest, DeviceTypeOfVirtualisationProductsBelowInterface24) {
  struct Case {
    const char* product;
    uint8_t major;
    uint8_t minor;
    uint8_t qgw;
  };
  // The limit compares major and minor together: 2.3 is below 2.4 and 1.9 is too, despite its
  // larger minor, while 2.4 and 3.0 are not. XSAN at 1.0 is below the limit but is not one of the
  // virtualisation products, so the answer is 0.
  const Case cases[] = {
      {"T7300           ", 2, 3, 1}, {"T7300-I         ", 1, 9, 1}, {"QGW4100         ", 2, 0, 1},
      {"QGW4100         ", 2, 4, 0}, {"T7300           ", 3, 0, 0}, {"XSAN            ", 1, 0, 0},
  };
  LPM_PATH_T* p = LPM_INTF_PMPathHookAlloc();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.product << " " << int(c.major) << "." << int(c.minor));
    std::strcpy(p->aucProductId, c.product);
    p->aucArrayVersion[0] = c.major;
    p->aucArrayVersion[2] = c.minor;
    LPM_PMGetPathDevType(p);
    EXPECT_EQ(p->bIsQgwDevice, c.qgw);
    // The same path goes through all rows, so going from the third row to the fourth also proves
    // that the bit set earlier is cleared and not just joined by the other one.
    EXPECT_EQ((p->capability[1] & LPM_PATH_CAP_QGW_DEVICE) != 0, c.qgw == 1);
    EXPECT_EQ((p->capability[1] & LPM_PATH_CAP_ARRAY_DEVICE) != 0, c.qgw == 0);
  }
  LPM_INTF_PMPathHookFree(p);
}

TEST_F(PathObjectTest, HookOperations) {
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_PMPathHookAttach(nullptr), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(LogCount(mark, "ERROR", "(LPM_EVENT) Path from PIA is NULL."), 1);
  LPM_PATH_T* loose = LPM_INTF_PMPathHookAlloc();
  // The attach is queued; the detach cancels it (or undoes it) and leaves the path removing.
  EXPECT_EQ(LPM_INTF_PMPathHookAttach(loose), MPI_RET_OK);
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(loose), MPI_RET_OK);
  EXPECT_EQ(LPM_PathGetState(loose), static_cast<uint32_t>(QRV_PATH_REMOVING));
  // The loose path belongs to no disk, so there is no volume to run on and it cannot be the only
  // path of one.
  EXPECT_EQ(LPM_INTF_PMPathHookExecuteForVLun(loose, 0x2301, 0), MPI_RET_NOT_EXIST);
  EXPECT_EQ(LPM_INTF_PMPathHookIsOnlyOne(loose), 0);
  LPM_INTF_PMPathHookFree(loose);

  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* a = HookPath(1, "ARRAY-SN-0001", 0);
  EXPECT_EQ(LPM_INTF_PMPathHookExecuteForVLun(a, 0x2301, 0), MPI_RET_NOT_EXIST) << "no vlun yet";
  EXPECT_EQ(LPM_INTF_PMPathHookIsOnlyGood(a), 1) << "the only path";
  LPM_PATH_T* b = HookPath(1, "ARRAY-SN-0001", 1);
  EXPECT_EQ(LPM_INTF_PMPathHookIsOnlyGood(a), 0);
  b->bIsPathEnable = 0;
  EXPECT_EQ(LPM_INTF_PMPathHookIsOnlyGood(a), 1) << "a disabled path is not another good one";
  MPI_AtomicSet(&a->stPathState, QRV_PATH_FAILED);
  // The question is whether this path is good and no other is. Once a has failed it is not good
  // itself, so the answer is 0 even though b is disabled.
  EXPECT_EQ(LPM_INTF_PMPathHookIsOnlyGood(a), 0);

  struct NoGoodCase {
    uint32_t state;
    uint8_t enable;
    uint8_t result;
    uint8_t removing;
  };
  // The result follows the state alone: an active path that is disabled still gives 0, and the
  // enable switch is only reported through the output.
  const NoGoodCase cases[] = {{QRV_PATH_ACTIVE, 0, 0, 0},
                              {QRV_PATH_ACTIVE_CHECKING, 1, 0, 0},
                              {QRV_PATH_FAILED, 1, 1, 0},
                              {QRV_PATH_REMOVING, 1, 1, 1}};
  for (const NoGoodCase& c : cases) {
    MPI_AtomicSet(&a->stPathState, static_cast<int32_t>(c.state));
    a->bIsPathEnable = c.enable;
    // 9 is neither 0 nor 1, so an output that is not written shows up as a mismatch.
    uint8_t enabled = 9, removing = 9;
    EXPECT_EQ(LPM_INTF_PMPathHookIsNoGood(a, &enabled, &removing), c.result);
    EXPECT_EQ(enabled, c.enable);
    EXPECT_EQ(removing, c.removing);
    // Both outputs are optional, and leaving them out does not change the result.
    EXPECT_EQ(LPM_INTF_PMPathHookIsNoGood(a, nullptr, nullptr), c.result);
  }
  EXPECT_EQ(LPM_INTF_PMPathHookCheckIOCount(a), 1);
  // The check answers 1 only without outstanding commands. The count is set back to 0 afterwards
  // so that the path is idle when it is dropped.
  MPI_AtomicSet(&a->stPathLBSData.stCmdIoCount, 2);
  EXPECT_EQ(LPM_INTF_PMPathHookCheckIOCount(a), 0);
  MPI_AtomicSet(&a->stPathLBSData.stCmdIoCount, 0);
  // Without its physical path a path's enable state is left as it is.
  EXPECT_EQ(LPM_INTF_PMPathHookSetEnableState(a, 0), 0);
  EXPECT_EQ(a->bIsPathEnable, 1);

  // b is still disabled from the earlier step. Only its state is reset, so that the move to
  // removing is a real change and gets logged.
  MPI_AtomicSet(&b->stPathState, QRV_PATH_ACTIVE);
  b->uiPathId = 12;
  mpitest::KlogMark removing;
  EXPECT_EQ(LPM_INTF_PMPathHookRemoving(b), MPI_RET_OK);
  EXPECT_EQ(LPM_PathGetState(b), static_cast<uint32_t>(QRV_PATH_REMOVING));
  EXPECT_EQ(b->bLinkDownFlag, 1);
  EXPECT_EQ(LogCount(removing, "INFO", "path {12} linkdown is set to true"), 1);
  EXPECT_EQ(LogCount(removing, "DEBUG", "Logic path state becomes {QRV_PATH_REMOVING}"), 1);
}

TEST_F(PathObjectTest, HookRecordHoldsTheElevenOperationsInSlotOrder) {
  const PIA_PATH_HOOK_DRIVER_T* hook = INTF_LPM_GetPathHookDriver();
  ASSERT_EQ(hook, &g_stMpPathHookDriver);
  // Eight slots are compared by address. The other three are called further down, since their
  // signatures or results differ from the functions tested directly.
  EXPECT_EQ(hook->pfnPathAlloc, &LPM_INTF_PMPathHookAlloc);
  EXPECT_EQ(hook->pfnPathFree, &LPM_INTF_PMPathHookFree);
  EXPECT_EQ(hook->pfnPathAttach, &LPM_INTF_PMPathHookAttach);
  EXPECT_EQ(hook->pfnPathDetach, &LPM_INTF_PMPathHookDetach);
  EXPECT_EQ(hook->pfnPathRemoving, &LPM_INTF_PMPathHookRemoving);
  EXPECT_EQ(hook->pfnPathIsOnlyOne, &LPM_INTF_PMPathHookIsOnlyOne);
  EXPECT_EQ(hook->pfnPathIsOnlyGood, &LPM_INTF_PMPathHookIsOnlyGood);
  EXPECT_EQ(hook->pfnExecuteForVLun, &LPM_INTF_PMPathHookExecuteForVLun);
  LPM_PATH_T* p = hook->pfnPathAlloc();
  ASSERT_NE(p, nullptr);
  // The slot takes the path alone, without the two outputs of the direct function. A new path is
  // in state INIT, which is not good.
  EXPECT_EQ(hook->pfnPathIsNoGood(p), 1) << "a new path is not good yet";
  // The slots report in result codes: an idle path gives MPI_RET_OK where the direct call gives 1,
  // and a refused enable change gives MPI_RET_FAIL where the direct call gives 0.
  EXPECT_EQ(hook->pfnPathCheckIOCount(p), MPI_RET_OK);
  EXPECT_EQ(hook->pfnPathSetEnableState(p, 0), MPI_RET_FAIL) << "no physical path yet";
  EXPECT_EQ(p->bIsPathEnable, 1);
  hook->pfnPathFree(p);
}

}  // namespace
}  // namespace lpmtest

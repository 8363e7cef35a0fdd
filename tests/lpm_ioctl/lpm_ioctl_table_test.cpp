// The request table: its 37 rows in order with the sizes their codes carry, registration and
// removal, numbers without a row, the common request's sub-commands, the size routines at 0,
// at the limit and beyond, and the general requests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "khost/clock.h"
#include "lpm_ioctl_fixture.h"
#include "usi.h"
#include "mpi_test_env.h"
#include "lpm_pm.h"
#include "lpm_pm.h"

namespace {

using lpmioctltest::Common;
using lpmioctltest::Request;
using mpitest::KlogMark;

// Checks the driver's request registry through its table and through the requests themselves. A
// request code finds its row in the registered list, a size routine settles how many bytes the
// record takes, and the handler then fills the record or refuses it. The tests therefore look at
// the return value, at the bytes of the record and at the log. The registered list and several
// driver settings are shared by all tests, so those that change them also restore them. The
// topology here has no arrays or disks.
class TableTest : public lpmioctltest::IoctlTest {};

// Each code follows the Linux ioctl layout: two direction bits, 14 bits of record size, the type
// byte 0x4D and the request number. 0x81BC4D0C is request 0x0C with a record of 0x1BC = 444 bytes.
// The codes are in rising order of request number, and the table must keep that order.
const uint32_t kCodes[] = {
    0x800C4D01, 0x80944D02, 0x80104D0B, 0x81BC4D0C, 0x80084D0F, 0x80184D15, 0x80184D16, 0x82E04D17,
    0x80884D18, 0x80144D19, 0x82E04D1A, 0x80104D1F, 0x84384D20, 0x81484D21, 0x800C4D22, 0x80144D29,
    0x84404D2A, 0x83584D2B, 0x82604D32, 0x80104D3C, 0x801C4D3D, 0x801C4D3E, 0x80044D45, 0x808C4D46,
    0x80484D47, 0x800C4D51, 0x80044D62, 0x80044D63, 0x80404D64, 0x80504D68, 0x80504D69, 0x80104D6B,
    0x84404D6C, 0x80104D6D, 0x80084D70, 0x800C4D71, 0x80404D72,
};

// Walks the circular list until it is back at the head, which is no entry itself. An empty list
// has a head that points to itself, so the answer is false at once.
bool Registered(uint32_t code) {
  for (USI_LIST_T* p = g_ioctlHandleListHead.pstNext; p != &g_ioctlHandleListHead; p = p->pstNext) {
    if (USI_LIST_ENTRY(p, IOCTL_HANDLE_NODE_T, stList)->stHandle.uiCmd == code) return true;
  }
  return false;
}

TEST_F(TableTest, ThirtySevenRowsInOrderRegisteredAndRemoved) {
  // A row added or removed without a matching code here stops the build, so the loop below cannot
  // run past kCodes.
  static_assert(sizeof(kCodes) / sizeof(kCodes[0]) == LPM_IOCTL_EXEC_ROWS);
  for (uint32_t i = 0; i < LPM_IOCTL_EXEC_ROWS; ++i) {
    SCOPED_TRACE(i);
    const IOCTL_EXEC_HANDLE_T& row = g_LPM_ioctlExcTable[i];
    EXPECT_EQ(row.uiCmd, kCodes[i]);
    // The mask drops the two direction bits: 0x800C4D01 shifted right by 16 is 0x800C, and the
    // lower 14 bits leave 12 bytes.
    EXPECT_EQ(row.uiSize, (kCodes[i] >> 16) & 0x3FFF);
    EXPECT_NE(row.pfnHandle, nullptr);
    EXPECT_TRUE(Registered(kCodes[i]));
  }
  // Numbers the programs send that have no row here are the registry's to refuse.
  for (uint32_t nr : {0x0Du, 0x2Cu, 0x40u, 0x41u, 0x42u, 0x43u, 0x65u, 0x66u, 0x67u, 0x6Au, 0x75u}) {
    SCOPED_TRACE(nr);
    // 512 bytes are more than the 4 that these codes announce.
    std::vector<uint8_t> rec(512, 0);
    EXPECT_EQ(Request(0x80044D00u | nr, rec.data()), MPI_RET_NOT_FOUND);
  }
  // Removal must take out every row and leave no other node behind. The table is registered again
  // afterwards, so that the removal does not outlast this check.
  LPM_IoctlFini();
  for (uint32_t code : kCodes) EXPECT_FALSE(Registered(code));
  EXPECT_TRUE(USI_ListIsEmpty(&g_ioctlHandleListHead));
  ASSERT_EQ(LPM_IoctlInit(), MPI_RET_OK);
}

TEST_F(TableTest, ChangeRoutinesCoverTheFortyKeysInOrder) {
  const char* expected[] = {"failbackdelaytime", "ioretry", "idlepath_check_interval", "workingmode",
                            "qgw_remote", "alarmenable", "obsolete_path_clear_delaytime"};
  // Positions paired with the names in expected. They sample the table, and 39 is the last of the
  // forty rows; the loop at the end checks every row for a routine.
  const uint32_t at[] = {0, 19, 21, 23, 29, 30, 39};
  for (size_t i = 0; i < sizeof(at) / sizeof(at[0]); ++i) {
    EXPECT_STREQ(g_LPM_ioctlKcfCallbacks[at[i]].pcKey, expected[i]);
  }
  for (const LPM_IOCTL_KCF_CALLBACK_T& row : g_LPM_ioctlKcfCallbacks) EXPECT_NE(row.pfnCallback, nullptr);
}

// Sub-commands on an empty topology: the answer and whether the record comes back as sent.
TEST_F(TableTest, SubCommandsOnAnEmptyTopology) {
  struct Case {
    uint32_t sub;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*prepare)(VXIOC_DATA_COMMON_ST&);
    MPI_RESULT_E ret;
  };
  auto noPath = [](VXIOC_DATA_COMMON_ST& r) {
    r.unData.stPathState.uiId = 999;
    r.unData.stPathState.uiIoState = QRV_PHYPATH_IO_NORMAL;
  };
  const Case cases[] = {
      {24, noPath, MPI_RET_FAIL},
      {24, [](VXIOC_DATA_COMMON_ST& r) { r.unData.stPathState.uiIoState = QRV_PHYPATH_IO_TIMEOUT; },
       MPI_RET_FAIL},
      {26, noPath, MPI_RET_INVALID_PARAM},
      {28, noPath, MPI_RET_FAIL},
      {30, noPath, MPI_RET_FAIL},
      {34, [](VXIOC_DATA_COMMON_ST& r) { r.unData.stTpgState.uiArrayId = 999; }, MPI_RET_INVALID_PARAM},
      {41, noPath, MPI_RET_FAIL},
      {44, noPath, MPI_RET_INVALID_INPUT},
      {45, noPath, MPI_RET_INVALID_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    VXIOC_DATA_COMMON_ST rec = Common(c.sub);
    c.prepare(rec);
    // Taken after prepare, so the comparison covers the record exactly as it was sent. A refused
    // sub-command must change no byte of it, not even the result field.
    const VXIOC_DATA_COMMON_ST sent = rec;
    EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), c.ret);
    EXPECT_EQ(std::memcmp(&rec, &sent, sizeof(rec)), 0);
  }
}

TEST_F(TableTest, SupportRuleTextsMustEndWithinTheirFields) {
  struct Case {
    uint32_t sub;
    size_t offset;  // of the field left without a NUL
    size_t width;
  };
  // The three texts lie one behind the other: 8 + 9 = 17 and 17 + 17 = 34. A text without a NUL
  // would therefore be read on into its neighbour. Sub-command 39 is tried with the first two
  // texts only.
  const Case cases[] = {{38, 8, 9}, {38, 17, 17}, {38, 34, 33}, {39, 8, 9}, {39, 17, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    VXIOC_DATA_COMMON_ST rec = Common(c.sub);
    std::memset(rec.unData.aucData, 0, sizeof(rec.unData.aucData));
    std::memcpy(rec.unData.stVendor.szVendorId, "VENDOR", 7);
    std::memcpy(rec.unData.stVendor.szProductId, "PRODUCT", 8);
    std::memcpy(rec.unData.stVendor.szDriverName, "drv", 4);
    // Valid texts are written first and one field is then filled to its last byte, so the refusal
    // can come only from that field.
    std::memset(reinterpret_cast<uint8_t*>(&rec) + c.offset, 'A', c.width);
    KlogMark mark;
    EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_FAIL);
    // The log carries the inner reason 1030, while the request answers with the general
    // MPI_RET_FAIL.
    EXPECT_EQ(mark.Count("supportlist of array fail, Ret={1030}."), 1);
  }
}

// Each id list: its code, the offset of n, the limit and the header words.
struct SizeCase {
  uint32_t code;
  // In bytes, while the record is built from 32-bit words: offset 8 becomes rec[2].
  size_t countOffset;
  uint32_t limit;
  // In 32-bit words; it serves to make the test buffer large enough.
  uint32_t header;
  const char* what;
};

TEST_F(TableTest, SizeRoutinesAcceptZeroAndTheLimitAndRefuseOneMore) {
  const SizeCase cases[] = {
      {VXIOC_CMD_GET_ARRAY_IDS, 0, 128, 3, "array"},   {VXIOC_CMD_GET_DISK_IDS, 8, 16384, 5, "disk"},
      {VXIOC_CMD_GET_PHYPATH_DISK_IDS, 8, 16384, 5, "disk"},
      {VXIOC_CMD_GET_VLUN_IDS, 4, 16384, 4, "vlun"},   {VXIOC_CMD_GET_PATH_IDS, 4, 128, 3, "path"},
      {VXIOC_CMD_GET_PHYPATH_IDS, 4, 4096, 4, "phypath"}, {VXIOC_CMD_GET_TPG_IDS, 4, 32, 3, "tpg"},
      {VXIOC_CMD_GET_TPG_INFO, 8, 4096, 6, "tpginfo phypath"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t n : {0u, c.limit, c.limit + 1}) {
      SCOPED_TRACE(n);
      // The eight spare words leave room for one id more than the limit, so the refused case also
      // stays inside the buffer.
      std::vector<uint32_t> rec(c.limit + c.header + 8, 0);
      rec[c.countOffset / 4] = n;
      // These two lists name an array in their first word, so they ask for all arrays instead of
      // array 0.
      if (c.code == VXIOC_CMD_GET_VLUN_IDS || c.code == VXIOC_CMD_GET_PHYPATH_IDS) rec[0] = VXIOC_ALL_ARRAYS;
      // The size routines' lines are rate-limited: each case gets a window of its own.
      kh::clock_step_ns(5'100'000'000ull);
      KlogMark mark;
      const MPI_RESULT_E ret = Request(c.code, rec.data());
      if (n == 0) {
        EXPECT_GE(mark.Count(std::string("Max ") + c.what + " number is 0."), 1);  // asked again after the copy
      }
      // The limit itself is accepted and only limit + 1 is refused: 128 array ids pass and 129 do
      // not. Zero is logged but not refused.
      if (n > c.limit) {
        EXPECT_EQ(ret, MPI_RET_IOCTL_FAIL);
        EXPECT_EQ(mark.Count(std::string("Max ") + c.what + " number exceed the limit."), 1);
      } else {
        // 0x3D answers 1026 for an array that does not exist; every other list is empty.
        EXPECT_EQ(ret, c.code == VXIOC_CMD_GET_TPG_INFO ? MPI_RET_INVALID_PARAM : MPI_RET_OK);
      }
    }
  }
  uint32_t size = 0;
  VXIOC_DATA_ARRAY_IDS_ST ids = {5, 0, 0, {0}};
  // Called directly to see the computed size: five ids and three header words make 8 * 4 = 32
  // bytes, although the structure passed in is declared with a shorter list.
  ASSERT_EQ(LPM_IoctlGetAllArrayIdsSize(&ids, &size, sizeof(ids)), MPI_RET_OK);
  EXPECT_EQ(size, (5u + 3) * 4);
}

TEST_F(TableTest, UserConfigurationAndWorkerSizes) {
  // Room for 1025 items of 96 bytes, so the count above the limit still describes memory that
  // exists. Unlike the id lists, a user configuration with a count of 0 is refused.
  std::vector<uint8_t> bytes(VXIOC_USER_CFG_HEAD_LEN + 96 * 1025, 0);
  auto* cfg = reinterpret_cast<VXIOC_DATA_USER_CFG_ST*>(bytes.data());
  for (uint32_t n : {0u, 1025u}) {
    cfg->uiCount = n;
    KlogMark mark;
    EXPECT_EQ(Request(VXIOC_CMD_SET_USER_CFG, cfg), MPI_RET_IOCTL_FAIL);
    EXPECT_EQ(mark.Count("Max cfg number is invalid{" + std::to_string(n) + "}."), 1);
  }
  cfg->uiCount = 2;
  // 140 bytes hold the head and one item. A second item adds 96, which gives 236.
  uint32_t size = 140;
  ASSERT_EQ(LPM_IoctlGetUserCfgSize(cfg, &size, 140), MPI_RET_OK);
  EXPECT_EQ(size, 236u);

  // 31 workers are one too many, as the next worker test gets an answer for 30. The 0xEE filling
  // shows how far the answer reaches: byte 64 is the first one behind the row's record and must
  // stay untouched.
  std::vector<uint8_t> workers(VXIOC_WORKER_INFO_SIZE(31), 0xEE);
  auto* info = reinterpret_cast<VXIOC_DATA_WORKER_INFO_ST*>(workers.data());
  info->uiWanted = 31;
  EXPECT_EQ(Request(VXIOC_CMD_GET_WORKER_INFO, info), MPI_RET_IOCTL_FAIL);
  info->uiWanted = 0;
  EXPECT_EQ(Request(VXIOC_CMD_GET_WORKER_INFO, info), MPI_RET_OK);
  EXPECT_EQ(info->uiCount, 0u);
  EXPECT_EQ(workers[64], 0xEE);  // the row's 64 bytes only
}

TEST_F(TableTest, ConfigurationAttachStateAndBaseVersion) {
  LPM_SetIoRetryTimes(7);
  LPM_SetIoRetryDelay(3000);
  // Filled with 0xAB so that the zeros expected in the reserved fields prove that the request
  // wrote them.
  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_VX_CONFIG_ST), 0xAB);
  auto* config = reinterpret_cast<VXIOC_DATA_VX_CONFIG_ST*>(bytes.data());
  ASSERT_EQ(Request(VXIOC_CMD_GET_VX_CONFIG, config), MPI_RET_OK);
  EXPECT_EQ(config->uiFailBackTime, 600000u);
  EXPECT_EQ(config->uiIoRetryTimes, 7u);
  EXPECT_EQ(config->uiIoRetryDelay, 3000u);
  EXPECT_EQ(config->aucReserved[0], 0);
  EXPECT_EQ(config->uiReserved, 0u);
  // Both retry values are shared driver settings, so they go back to 0 for the tests that follow.
  LPM_SetIoRetryTimes(0);
  LPM_SetIoRetryDelay(0);

  VXIOC_DATA_ATTACH_STATE_ST state = {3, 3, 0};
  KlogMark mark;
  ASSERT_EQ(Request(VXIOC_CMD_CHECK_ATTACH_STATE, &state), MPI_RET_OK);
  EXPECT_EQ(state.uiStatus, 11u);
  EXPECT_EQ(mark.Count("lpm attach status {11},vlun attach status {11},out status{11}"), 1);

  VXIOC_DATA_VERSION_ST version = {2, 17, 5};
  ASSERT_EQ(Request(VXIOC_CMD_SET_BASE_VERSION, &version), MPI_RET_OK);
  // The three numbers are packed into one word: 2 * 4194304 + 17 * 4096 + 5 = 8458245.
  EXPECT_EQ(LPM_GetVxBaseVersion(), (2u << 22) | (17u << 12) | 5u);
}

// With the global work queues running, one entry per worker up to the count asked for, first
// queue first, each named and stamped with the request time.
TEST_F(TableTest, WorkerEntriesFollowTheQueuesInOrder) {
  kh::clock_set_factor(1);
  ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
  std::vector<uint8_t> bytes(VXIOC_WORKER_INFO_SIZE(30), 0);
  auto* info = reinterpret_cast<VXIOC_DATA_WORKER_INFO_ST*>(bytes.data());
  // Asking for fewer workers than exist must give just that many, taken from the front of the
  // first queue.
  info->uiWanted = 1;
  ASSERT_EQ(Request(VXIOC_CMD_GET_WORKER_INFO, info), MPI_RET_OK);
  EXPECT_EQ(info->uiCount, 1u);
  // An entry takes 54 bytes after an 8-byte head, and its name starts at byte 24 of the entry. The
  // expected text is compared as a prefix, so the name may go on after it.
  const std::string first(reinterpret_cast<const char*>(bytes.data()) + 8 + 24);
  EXPECT_EQ(first.rfind("USIImmediateWkq", 0), 0u) << first;
  // More entries are asked for than there are workers, so the count that comes back is the real
  // number.
  info->uiWanted = 30;
  ASSERT_EQ(Request(VXIOC_CMD_GET_WORKER_INFO, info), MPI_RET_OK);
  EXPECT_EQ(info->uiCount, 12u);  // two queues of six workers
  // The twelfth entry has index 11, so its name starts at 8 + 11 * 54 + 24 = 626.
  const std::string last(reinterpret_cast<const char*>(bytes.data()) + 8 + 11 * 54 + 24);
  EXPECT_EQ(last.rfind("USIDefererdWkq", 0), 0u) << last;
  uint16_t year = 0;
  // The time stands at byte 12 of the entry and begins with a 16-bit year, copied out of the byte
  // buffer instead of being read through a cast pointer.
  std::memcpy(&year, bytes.data() + 8 + 12, sizeof(year));
  EXPECT_GE(year, 2024);
  // The queues stop before the clock factor returns to 0, so their workers do not run on with the
  // changed clock.
  INTF_USI_Fini();
  kh::clock_set_factor(0);
}

// A refused trespass start is the request's answer, and the record is not copied back.
TEST_F(TableTest, LunTrespassRefusalIsTheRequestsAnswer) {
  // No array 3 exists, so the start is refused. 0xEEEE marks the result field: had the record been
  // copied back with an answer, the mark would be gone.
  VXIOC_DATA_LUN_TRESPASS_ST rec = {VXIOC_TRESPASS_ARRAY, 3, 0xEEEE};
  EXPECT_EQ(Request(VXIOC_CMD_START_LUN_TRESPASS, &rec), MPI_RET_ARRAY_NOT_EXIST);
  EXPECT_EQ(rec.uiResult, 0xEEEEu);
}

}  // namespace

// The alignment driver (slice, shard and vnode of a byte offset) and the alignment passes that
// send an I/O to the paths of the controller and processor owning its data.
#include <cstring>

#include "lbs_fixture.h"
#include "vlm_cmd.h"

namespace lbstest {
namespace {

using AlignTest = LbsTest;

TEST(AlignSliceTest, SliceIdVectorsAndRefusedParameters)
{
    // The refused rows up to the fourth each break one bound and keep the others: 23 is above 4 +
    // 18 = 22, 20 + 10 = 30 is above 28, and 40 + 10 + 14 is exactly 64. The accepted rows also
    // pin the width of the result to 28 bits: an offset of all ones gives 0xFFFFFFF, and
    // 0x12345678 loses its top digit.
    struct {
        uint32_t G, S, Z, E;
        uint64_t offset;
        MPI_RESULT_E ret;
        uint32_t slice;
    } cases[] = {
        {20, 2, 3, 4, 1ULL << 18, MPI_RET_OK, 0x8001},
        {20, 2, 3, 4, 1ULL << 20, MPI_RET_OK, 0x20010},
        {20, 2, 3, 4, 1ULL << 7, MPI_RET_OK, 0x4},
        {20, 2, 3, 4, ~0ULL, MPI_RET_OK, 0xFFFFFFF},
        {18, 0, 0, 0, 0x12345678, MPI_RET_OK, 0x2345678},
        {17, 0, 0, 0, 1, MPI_RET_FAIL, 0},    // G below 18
        {23, 0, 0, 4, 1, MPI_RET_FAIL, 0},    // G above E + 18
        {20, 20, 0, 10, 1, MPI_RET_FAIL, 0},  // S + E above 28
        {20, 10, 40, 14, 1, MPI_RET_FAIL, 0}, // Z + S + E reaches 64
        {255, 255, 255, 255, 1, MPI_RET_FAIL, 0},
    };
    for (const auto& tc : cases) {
        uint32_t slice = 0;
        EXPECT_EQ(LBS_GenSliceId(tc.offset, tc.G, tc.S, tc.Z, tc.E, &slice), tc.ret)
            << tc.G << "," << tc.S << "," << tc.Z << "," << tc.E;
        // A refused call is held to its return code alone; what it leaves in the output is not
        // part of the check.
        if (tc.ret == MPI_RET_OK) {
            EXPECT_EQ(slice, tc.slice) << std::hex << tc.offset;
        }
    }
}

TEST(AlignSliceTest, ShardIdIgnoresTheSliceBitsBelowTheShiftAndHonoursTheHashFactor)
{
    // The last argument is the number of shards. With none there is no shard to name and the
    // result is 0xFFFF; with one, every slice lands on shard 0, which AlignedDisk below relies on.
    EXPECT_EQ(LBS_GenShardId(5, 0, 0, 0), 0xFFFFu);
    EXPECT_EQ(LBS_GenShardId(12345, 7, 4, 1), 0u);
    for (uint32_t slice : {0x10u, 0x230u, 0xFFFFF0u}) {
        uint32_t base = LBS_GenShardId(slice, 3, 4, 97);
        EXPECT_LT(base, 97u);
        // With a shift of 4, slices 0x10 to 0x1F share one shard, so setting the four low bits
        // must change nothing.
        EXPECT_EQ(LBS_GenShardId(slice | 0xF, 3, 4, 97), base);
    }
    // Different hash factors spread the same slices differently somewhere.
    int differ = 0;
    // The slices are moved up by the shift of 4 so that all 64 stay distinct; unshifted, 0 to 63
    // would shrink to the four values 0 to 3.
    for (uint32_t slice = 0; slice < 64; ++slice) {
        differ += LBS_GenShardId(slice << 4, 1, 4, 97) != LBS_GenShardId(slice << 4, 2, 4, 97);
    }
    EXPECT_GT(differ, 0);
}

// A disk whose every offset maps to vnode 2 = (TPG 1, CPU 3).
struct AlignedDisk {
    explicit AlignedDisk(TestDisk& d) : disk(d)
    {
        // One shard sends every offset to shards[0], which holds 2, and vnodes[2] is 0x10003: TPG
        // 1 in the upper half, CPU 3 in the lower. The other two vnode entries are unassigned, and
        // 2 is the last index inside the view.
        shard.usTotalNum = 1;
        shard.ausShard = shards;
        vnode.usTotalNum = 3;
        vnode.auiVnode = vnodes;
        ctx.pstShardView = &shard;
        ctx.pstVnodeView = &vnode;
        ctx.pstAlignDrv = INTF_LBS_LookupAlignmentDriver(0);
        ctx.granularity = 20;
        ctx.skipStep = 2;
        ctx.sliceSizeShiftInByte = 3;
        ctx.sliceIdShift = 4;
        d.disk->pAlignInfo = &ctx;
        d.disk->bAlignment = 1;
        INTF_LPM_ClearAlignmentSequentialLoadPath(d.disk.get());
    }
    // The context and its tables live in this object, which is declared after the TestDisk and so
    // goes first; the disk must not keep a pointer to them.
    ~AlignedDisk() { disk.disk->pAlignInfo = nullptr; }
    // Makes unit 2 of the path's controller serve the TPG, with one mask bit for each CPU it
    // reaches: 1u << 3 stands for CPU 3. The views point into the physical path's own arrays, so
    // the path must have been added with one.
    void GiveUnitView(LPM_PATH_T* p, uint8_t tpg, uint16_t mask)
    {
        LPM_PHYPATH_T* phy = p->pstPhyPath;
        // Each byte becomes 32, the TPG key that a failed lookup leaves, so units 0, 1 and 3 do
        // not match TPG 1.
        std::memset(phy->aucUnitTpgMap, 0x20, 4);
        phy->aucUnitTpgMap[2] = tpg;
        phy->ausUnitCpuMask[2] = mask;
        p->apUnitView[0] = phy->aucUnitTpgMap;
        p->apUnitView[1] = phy->ausUnitCpuMask;
    }
    TestDisk& disk;
    uint16_t shards[1] = {2};
    uint32_t vnodes[3] = {0xFFFFFFFF, 0xFFFFFFFF, (1u << 16) | 3};
    LPM_SHARD_VIEW_T shard{};
    LPM_VNODE_VIEW_T vnode{};
    LPM_DISK_ALIGN_CONTEXT_T ctx{};
};

TEST_F(AlignTest, PartitionDriverWritesTheKeyOrNoAlignment)
{
    TestDisk d(1, 0);
    AlignedDisk a(d);
    struct {
        uint16_t shardEntry;
        uint32_t vnodeEntry;
        uint8_t granularity;
        MPI_RESULT_E ret;
        uint16_t tpg, cpu;
    } cases[] = {
        {2, (1u << 16) | 3, 20, MPI_RET_OK, 1, 3},
        {0xFFFF, (1u << 16) | 3, 20, MPI_RET_FAIL, 32, 0xFFFF},
        {3, (1u << 16) | 3, 20, MPI_RET_FAIL, 32, 0xFFFF},   // vnode index past the view
        {2, 0xFFFFFFFF, 20, MPI_RET_FAIL, 32, 0xFFFF},
        {2, (1u << 16) | 3, 17, MPI_RET_FAIL, 32, 0xFFFF},   // refused slicing parameters
    };
    for (const auto& tc : cases) {
        a.shards[0] = tc.shardEntry;
        a.vnodes[2] = tc.vnodeEntry;
        a.ctx.granularity = tc.granularity;
        LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get());
        // Both keys start at 7, a value no row expects, so a failing driver passes only if it
        // overwrites them with 32 and 0xFFFF rather than leaving them alone.
        ctx.usTpgKey = 7;
        ctx.usCpuKey = 7;
        EXPECT_EQ(LBS_FactorPartitionDriverOne(&ctx, d.disk.get(), 1ULL << 30), tc.ret);
        EXPECT_EQ(ctx.usTpgKey, tc.tpg);
        EXPECT_EQ(ctx.usCpuKey, tc.cpu);
    }
    EXPECT_EQ(INTF_LBS_LookupAlignmentDriver(1), nullptr);
}

TEST_F(AlignTest, AlignedIoGoesToThePathOfItsTpgAndCpuAndKeepsItsStream)
{
    TestDisk d(1, 0);
    LPM_PATH_T* p0 = d.AddPath(0);
    LPM_PATH_T* p1 = d.AddPath(1);
    LPM_PATH_T* p2 = d.AddPath(1);
    d.SetPathSet({p0, p1, p2});
    d.UsePolicy(&g_lbsRoundRobin);
    // A stream stays on its path for three I/Os, which is why the rows with a second candidate
    // change path at the fourth.
    d.disk->ulLBStreamThreshold = 3;
    AlignedDisk a(d);
    a.GiveUnitView(p1, 1, 1u << 3);
    a.GiveUnitView(p2, 1, 1u << 4);
    INTF_LPM_SetAlignmentStat(1);
    MPI_REF_T ref{"align", 0, 0};
    struct {
        uint32_t level;
        uint64_t offset;
        uint32_t sharedCard;
        std::vector<LPM_PATH_T*> want;
    } cases[] = {
        {1, 4096, 0, {p1, p1, p1, p1}},      // only p1 reaches CPU 3 of TPG 1
        {2, 4096, 0, {p1, p1, p1, p2}},      // controller level: TPG 1 members in turn
        {2, LBS_NO_OFFSET, 0, {p0, p0, p0, p1}},  // no LBA: the common pass
        {2, 4096, 1, {p0, p0, p0, p0}},      // shared card: the first TPG of the group
    };
    for (const auto& tc : cases) {
        INTF_LPM_SetAlignmentLevel(tc.level);
        d.disk->uiSharedCardFlag = tc.sharedCard;
        // The stream entries, the stream count and the current path all outlive a selection.
        // Without these resets a row would continue the stream of the row before it and its
        // expected order would shift.
        INTF_LPM_ClearAlignmentSequentialLoadPath(d.disk.get());
        MPI_AtomicSet(&d.disk->stLBStreamCount, 0);
        d.disk->pstCurrentPath = nullptr;
        std::vector<LPM_PATH_T*> got;
        for (size_t i = 0; i < tc.want.size(); ++i) {
            LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get());
            (void)LPM_LoadBalanceInPathSet(&ctx, tc.offset, d.disk.get(), &ref);
            got.push_back(ctx.pstPath);
            if (ctx.pstPath != nullptr) {
                // A selection returns with a hold on the path's remove lock, and this gives it
                // back. The check after the loop finds a count of 1 on each path, the one left
                // from initialisation.
                LBS_LeavePath(ctx.pstPath, &ref);
            }
        }
        EXPECT_EQ(got, tc.want) << "level " << tc.level << " offset " << tc.offset;
    }
    for (LPM_PATH_T* p : {p0, p1, p2}) {
        EXPECT_EQ(MPI_DiyRemoveLockCount(&p->stRemoveLock), 1);
    }
    // The switch and the level are set without naming a disk, so they would carry over into the
    // tests that run next in this process.
    INTF_LPM_SetAlignmentStat(0);
    INTF_LPM_SetAlignmentLevel(1);
}

// Slot 42 of the vendor driver: the byte offset of a command, from the bytes it is given.
uint32_t g_offsetLen;
// Knows two opcodes, 0x28 (SCSI READ(10)) and 0x02 (NVMe Read), and reports offset 4096 for both.
// Any other command fails with LBS_NO_OFFSET, which sends it to the common pass. The length is
// kept in a global because the slot is a plain function pointer.
MPI_RESULT_E OffsetFromCmd(const uint8_t* cmd, uint32_t len, uint64_t* offset)
{
    g_offsetLen = len;
    *offset = cmd[0] == 0x28 || cmd[0] == 0x02 ? 4096 : LBS_NO_OFFSET;
    return *offset == LBS_NO_OFFSET ? MPI_RET_FAIL : MPI_RET_OK;
}

TEST_F(AlignTest, DriverCommandsAreAlignedByTheOffsetOfTheirBytes)
{
    TestDisk d(1, 0);
    LPM_PATH_T* p0 = d.AddPath(0);
    LPM_PATH_T* p1 = d.AddPath(1);
    d.SetPathSet({p0, p1});
    d.UsePolicy(&g_lbsRoundRobin);
    d.vds.AnalysisLbaByCdb = OffsetFromCmd;
    AlignedDisk a(d);
    a.GiveUnitView(p1, 1, 1u << 3);
    INTF_LPM_SetAlignmentStat(1);
    struct {
        bool nvme;
        uint8_t opcode;
        uint32_t len;
        LPM_PATH_T* want;
    } cases[] = {{false, 0x28, 16, p1}, {true, 0x02, 64, p1}, {false, 0x00, 16, p0}};
    for (const auto& tc : cases) {
        VLM_CMD_T cmd{};
        LPM_PRIVATE_CMD_T priv{};
        cmd.pstLpmCmd = &priv;
        priv.pstDisk = d.disk.get();
        cmd.uiRefItem = VLM_CMD_REF_NONE;
        if (tc.nvme) {
            cmd.usFlags = VLM_CMD_FLAG_NVME;
            cmd.stNvme.aucNvmeCmd[0] = tc.opcode;
        } else {
            cmd.stScsi.aucCdb[0] = tc.opcode;
        }
        // The 0x00 row expects p0, the first turn of round robin; with p1 still current from the
        // row before, the turn could fall elsewhere.
        d.disk->pstCurrentPath = nullptr;
        MPI_AtomicSet(&d.disk->stLBStreamCount, 0);
        MPI_REF_T ref{"slot42", 0, 0};
        INTF_LPM_LoadBalanceStart(&cmd, &ref);
        EXPECT_EQ(priv.pstPath, tc.want) << int(tc.opcode);
        EXPECT_EQ(g_offsetLen, tc.len);
        INTF_LPM_LoadBalanceEnd(&cmd);
    }
    INTF_LPM_SetAlignmentStat(0);
}

TEST_F(AlignTest, AStreamEntryNamingAPositionOutsideTheSetIsIgnored)
{
    TestDisk d(1, 0);
    LPM_PATH_T* p0 = d.AddPath(1);
    LPM_PATH_T* p1 = d.AddPath(1);
    d.SetPathSet({p0, p1});
    // The policy stays at the disk's default, so the checks compare with whichever path was chosen
    // instead of naming one.
    d.disk->ulLBStreamThreshold = 5;
    AlignedDisk a(d);
    INTF_LPM_SetAlignmentStat(1);
    INTF_LPM_SetAlignmentLevel(2);
    // Racing selectors may leave an index of a set that has since shrunk.
    a.ctx.astSemiAlignStream[1] = {3, 7};
    MPI_REF_T ref{"align", 0, 0};
    LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get());
    (void)LPM_LoadBalanceInPathSet(&ctx, 4096, d.disk.get(), &ref);
    ASSERT_NE(ctx.pstPath, nullptr);
    EXPECT_EQ(a.ctx.astSemiAlignStream[1].uiPathSetIndex, ctx.pstPath->uiPathSetIndex);
    // The stale entry is replaced, not counted down: a new stream of 5 has spent one I/O, which
    // leaves 4.
    EXPECT_EQ(a.ctx.astSemiAlignStream[1].ullRemain, 4u);
    LBS_LeavePath(ctx.pstPath, &ref);
    INTF_LPM_SetAlignmentStat(0);
    INTF_LPM_SetAlignmentLevel(1);
}

}  // namespace
}  // namespace lbstest

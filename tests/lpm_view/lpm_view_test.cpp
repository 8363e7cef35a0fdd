// View answers: a shard view filled in chunks (count 0 before and after completion, overflow,
// a chunk of another total), vnode items (out-of-range index skipped), unit items (0x00050003,
// skipped items, a fifth TPG) and the vnode log with the widest ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lpm_view.h"
#include "mpi_test_env.h"

namespace {

using mpitest::KlogMark;

// Checks the view containers by themselves, without an array or disks. Shard and vnode views are
// allocated for a fixed total, take chunks at usCurNum until that total is reached, and must be
// freed by the caller; a chunk that does not fit is refused whole. The unit view has no such
// object: its items are sorted into a map and a mask array that the caller provides. Chunk makes
// runs of consecutive numbers, so an entry stored in the wrong place shows up by its value.
std::vector<uint16_t> Chunk(uint16_t first, uint16_t n) {
  std::vector<uint16_t> v(n);
  for (uint16_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(first + i);
  return v;
}

TEST(ShardView, ThousandEntriesInChunksOf250) {
  LPM_SHARD_VIEW_T* view = LPM_AllocShardView(1000, 7);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->usDomainId, 7);
  // An empty chunk would leave usCurNum where it is, so it is an error while entries are still
  // owed and harmless afterwards.
  EXPECT_EQ(LPM_FillShardViewInfo(view, nullptr, 1000, 0), MPI_RET_FAIL);  // count 0 while incomplete
  for (uint16_t start = 0; start < 1000; start += 250) {
    SCOPED_TRACE(start);
    EXPECT_EQ(view->usCurNum, start);  // the next request starts here
    EXPECT_FALSE(LPM_ShardViewComplete(view));
    auto items = Chunk(start, 250);
    ASSERT_EQ(LPM_FillShardViewInfo(view, items.data(), 1000, 250), MPI_RET_OK);
  }
  EXPECT_TRUE(LPM_ShardViewComplete(view));
  EXPECT_EQ(view->ausShard[0], 0);
  EXPECT_EQ(view->ausShard[999], 999);
  EXPECT_EQ(LPM_FillShardViewInfo(view, nullptr, 1000, 0), MPI_RET_OK);  // count 0 once complete
  LPM_FreeShardView(view);
  // A view of no entries cannot be made; callers get null for a total of 0.
  EXPECT_EQ(LPM_AllocShardView(0, 1), nullptr);
}

TEST(ShardView, RefusedChunksChangeNothing) {
  struct Case {
    const char* name;
    uint32_t total, count;
  };
  // 65535 + 2 overflows 16 bits: compared in 32 bits it must still be refused.
  const Case cases[] = {{"beyond the total", 1000, 260},
                        {"another report's total", 1200, 10},
                        {"count wraps 16 bits", 1000, 65535 + 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LPM_SHARD_VIEW_T* view = LPM_AllocShardView(1000, 1);
    ASSERT_NE(view, nullptr);
    // With 750 entries present, 260 more would end at 1010. The 10 of the second case would fit,
    // so only its differing total is at fault. In the third, 65537 cut to 16 bits is 1, and 751
    // would wrongly pass.
    auto first = Chunk(0, 750);
    ASSERT_EQ(LPM_FillShardViewInfo(view, first.data(), 1000, 750), MPI_RET_OK);
    std::vector<uint16_t> more(c.count, 0xAAAA);
    KlogMark mark;
    EXPECT_EQ(LPM_FillShardViewInfo(view, more.data(), c.total, c.count), MPI_RET_FAIL);
    EXPECT_TRUE(mark.Has("shard Memory is not enough."));
    EXPECT_EQ(view->usCurNum, 750);
    // The refused data is all 0xAAAA, so a 0 here proves that nothing was copied before the
    // refusal.
    EXPECT_EQ(view->ausShard[750], 0);
    LPM_FreeShardView(view);
  }
}

TEST(VnodeView, ItemsSetTheirEntryAndAnOutOfRangeIndexIsSkipped) {
  LPM_VNODE_VIEW_T* view = LPM_AllocVnodeView(4);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->auiVnode[3], 0xFFFFFFFFu);
  // An item is index, TPG and CPU, stored as TPG << 16 | CPU: {2, 1, 7} makes entry 2 equal
  // 0x00010007. Entries without an item stay 0xFFFFFFFF.
  const LPM_VNODE_ITEM_T items[] = {{2, 1, 7}, {0, 0, 3}, {9, 5, 5}};
  KlogMark mark;
  ASSERT_EQ(LPM_FillVnodeViewInfo(view, items, 4, 3), MPI_RET_OK);
  EXPECT_EQ(mark.Count("vnode index {9} out of vnode view total {4}"), 1);
  EXPECT_EQ(view->auiVnode[2], (1u << 16) | 7);
  EXPECT_EQ(view->auiVnode[0], 3u);
  EXPECT_EQ(view->auiVnode[1], 0xFFFFFFFFu);
  // The skipped item counts as received, otherwise the view could never reach its total.
  EXPECT_EQ(view->usCurNum, 3);
  EXPECT_EQ(LPM_FillVnodeViewInfo(view, nullptr, 4, 0), MPI_RET_FAIL);
  EXPECT_EQ(LPM_FillVnodeViewInfo(view, items, 4, 2), MPI_RET_FAIL);  // 3 + 2 > 4
  EXPECT_EQ(LPM_FillVnodeViewInfo(view, items, 5, 1), MPI_RET_FAIL);  // another total
  ASSERT_EQ(LPM_FillVnodeViewInfo(view, items, 4, 1), MPI_RET_OK);
  // Completeness counts items, not distinct entries: the last one repeats index 2, and entries 1
  // and 3 are still unknown.
  EXPECT_TRUE(LPM_VnodeViewComplete(view));
  LPM_FreeVnodeView(view);
}

TEST(VnodeView, LogTextHoldsTheWidestEntriesAndACutBufferKeepsWholeEntries) {
  LPM_VNODE_VIEW_T* view = LPM_AllocVnodeView(3);
  ASSERT_NE(view, nullptr);
  const LPM_VNODE_ITEM_T items[] = {{0, 1, 2}, {1, 31, 15}};
  ASSERT_EQ(LPM_FillVnodeViewInfo(view, items, 3, 2), MPI_RET_OK);  // entry 2 stays unknown
  char text[64];
  LPM_VnodeViewText(view, text, sizeof(text));
  EXPECT_STREQ(text, " 1| 2,31|15,65535|65535,");
  // The first two entries take 6 characters each, 13 bytes with the terminator. The third needs 12
  // more, so it is left out whole instead of being cut in the middle.
  char small[14];
  std::memset(small, 'X', sizeof(small));
  LPM_VnodeViewText(view, small, sizeof(small));
  EXPECT_STREQ(small, " 1| 2,31|15,");
  KlogMark mark;
  LPM_LogVnodeView(4, view);
  EXPECT_TRUE(mark.Has("Get the vode view of array{4} tpgid|cpuid { 1| 2,31|15,65535|65535,}."));
  LPM_FreeVnodeView(view);
}

TEST(UnitView, ItemsFillMapAndMasks) {
  // Left uninitialised on purpose of the check: the 0x20 and 0 found in slot 2 must have been
  // written by the fill itself.
  uint8_t map[4];
  uint16_t mask[4];
  const uint32_t items[] = {0x00050003, 0x00050000, 0x00010010 /* CPU 16: skipped */,
                            0x00200001 /* above 0x1FFFFF: skipped */, 0x0001000F};
  ASSERT_EQ(LPM_FillUnitViewInfo(items, 5, map, mask), MPI_RET_OK);
  EXPECT_EQ(map[0], 5);
  // Two items name TPG 5, so they share slot 0 and their CPU bits 3 and 0 combine to 9. CPU 15 is
  // the last that fits the 16-bit mask.
  EXPECT_EQ(mask[0], (1u << 3) | 1u);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(mask[1], 1u << 15);
  EXPECT_EQ(map[2], 0x20);
  EXPECT_EQ(mask[2], 0);

  const uint32_t five[] = {0x00000001, 0x00010001, 0x00020001, 0x00030001, 0x00040001};
  KlogMark mark;
  // TPGs 0 to 3 take all four slots, so TPG 4 finds neither its own slot nor a free one.
  EXPECT_EQ(LPM_FillUnitViewInfo(five, 5, map, mask), MPI_RET_FAIL);
  EXPECT_TRUE(mark.Has("There is not TpgId{4} in unit map[0 1 2 3]."));
}

}  // namespace

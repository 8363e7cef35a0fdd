// Command data buffers: pieces of at most 16 KiB over a chain of nodes, copies, release.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bal_sgl.h"
#include "khost/mem.h"
#include "mpi_mem.h"

namespace {

// Builds, copies and frees command data buffers that hang on a chain of nodes starting at first_.
// That node belongs to the fixture; further nodes and the buffers come from the allocator and go
// back through the free functions. Leaks are found by MPI_GetAllocMemory returning to 0, which
// works only if each test frees what it took. Injected allocation failures outlast a call, so they
// are reset after each test.
class BalSglTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&first_, 0, sizeof(first_));
    first_.ucEntryCount = 1;
  }
  void TearDown() override { kh::mem_fail_reset(); }

  std::vector<uint32_t> PieceLengths() {
    std::vector<uint32_t> lengths;
    for (BAL_CMD_SGL_T* n = &first_; n != nullptr; n = n->pstNext) {
      EXPECT_EQ(n->ucEntryCount, 1);
      lengths.push_back(BAL_SglEntry(n, 0)->uiLength);
      // In an allocated chain uiTotalLen covers only the node's own piece; the full length is the
      // sum over the nodes.
      EXPECT_EQ(n->uiTotalLen, BAL_SglEntry(n, 0)->uiLength);
    }
    return lengths;
  }

  BAL_CMD_SGL_T first_;
};

TEST_F(BalSglTest, LongBuffersSpreadOverNodesOfAtMost16K) {
  struct Case {
    uint32_t length;
    std::vector<uint32_t> pieces;
  };
  // 40000 is two pieces of 16384 and a rest of 7232. One byte over the limit already costs a
  // second node, while length 0 succeeds with one empty piece and no memory taken.
  const Case cases[] = {
      {40000, {16384, 16384, 7232}},
      {16384, {16384}},
      {16385, {16384, 1}},
      {100, {100}},
      {0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(BAL_CmdSglAlloc(&first_, c.length), MPI_RET_OK);
    EXPECT_EQ(PieceLengths(), c.pieces);
    EXPECT_EQ(MPI_GetAllocMemory() > 0, c.length > 0);
    // Also resets first_, so the next row can allocate on the same node again.
    BAL_CmdSglFree(&first_);
    EXPECT_EQ(first_.pstNext, nullptr);
    EXPECT_EQ(first_.uiTotalLen, 0u);
    EXPECT_EQ(MPI_GetAllocMemory(), 0);
  }
}

TEST_F(BalSglTest, BuffersAreZeroFilledAndTakenWithoutSleeping) {
  // Only allocations that do not sleep may succeed.
  kh::mem_fail_inject(kh::MemClass::kSleeping, 0, -1);
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, -1);
  ASSERT_EQ(BAL_CmdSglBufferAlloc(&first_, 300), MPI_RET_OK);
  const uint8_t zero[300] = {};
  // Memory from the allocator may hold old data; the buffer has to come back cleared.
  EXPECT_EQ(std::memcmp(BAL_SglEntry(&first_, 0)->pBuffer, zero, sizeof(zero)), 0);
  BAL_CmdSglBufferFree(&first_);
  EXPECT_EQ(BAL_SglEntry(&first_, 0)->pBuffer, nullptr);
  EXPECT_EQ(first_.uiTotalLen, 0u);
  EXPECT_EQ(MPI_GetAllocMemory(), 0);
}

TEST_F(BalSglTest, FailuresFreeWhatWasTaken) {
  // This function fills a single entry and does not chain, so one byte above 16384 is an error
  // here, whereas BAL_CmdSglAlloc would add a node.
  EXPECT_EQ(BAL_CmdSglBufferAlloc(&first_, 16385), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(BAL_CmdSglBufferAlloc(nullptr, 10), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(BAL_CmdSglAlloc(nullptr, 10), MPI_RET_INVALID_PARAM);

  kh::mem_fail_inject(kh::MemClass::kAtomic, 0, 1);
  EXPECT_EQ(BAL_CmdSglBufferAlloc(&first_, 10), MPI_RET_NO_MEMORY);

  // Buffer, node, then the second buffer fails: the whole chain goes.
  kh::mem_fail_inject(kh::MemClass::kAtomic, 2, 1);
  // The injection lets two allocations pass and fails the third. A buffer that fails inside the
  // chain is reported as MPI_RET_FAIL, although the buffer function alone gives MPI_RET_NO_MEMORY.
  EXPECT_EQ(BAL_CmdSglAlloc(&first_, 40000), MPI_RET_FAIL);
  EXPECT_EQ(first_.pstNext, nullptr);
  EXPECT_EQ(MPI_GetAllocMemory(), 0);

  // Buffer, then the second node fails.
  kh::mem_fail_inject(kh::MemClass::kAtomic, 1, 1);
  // A node that cannot be allocated gives MPI_RET_NO_MEMORY instead; the buffer already taken is
  // released as well.
  EXPECT_EQ(BAL_CmdSglAlloc(&first_, 40000), MPI_RET_NO_MEMORY);
  EXPECT_EQ(MPI_GetAllocMemory(), 0);
}

TEST_F(BalSglTest, CopiesBetweenTheChainAndAFlatBuffer) {
  ASSERT_EQ(BAL_CmdSglBufferAlloc(&first_, 1000), MPI_RET_OK);
  std::vector<uint8_t> flat(1200);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<uint8_t>(i * 7);
  // Only 1000 of the 1200 bytes are copied, yet the result is OK, so a caller cannot learn of a
  // short copy from it.
  EXPECT_EQ(BAL_FlatToSglCopy(flat.data(), &first_, 1200), MPI_RET_OK);  // at most the total
  std::vector<uint8_t> back(1200, 0xEE);
  EXPECT_EQ(BAL_SglToFlatCopy(&first_, back.data(), 1200), MPI_RET_OK);
  EXPECT_TRUE(std::equal(flat.begin(), flat.begin() + 1000, back.begin()));
  // The first byte past the buffer's 1000 keeps its marker, so the copy back stopped at the total
  // too.
  EXPECT_EQ(back[1000], 0xEE);

  BAL_ZeroSgl(&first_);
  // Zeroing clears the contents but keeps the buffer and its length, so the node can be copied
  // from right away.
  EXPECT_EQ(BAL_SglToFlatCopy(&first_, back.data(), 10), MPI_RET_OK);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(BAL_SglToFlatCopy(&first_, back.data(), 0), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(BAL_FlatToSglCopy(nullptr, &first_, 10), MPI_RET_INVALID_PARAM);
  BAL_CmdSglBufferFree(&first_);
}

TEST_F(BalSglTest, ExistingBuffersGoIntoEntriesOfTheNode) {
  // A node with three entries, allocated with room for them.
  std::vector<uint8_t> storage(BAL_CmdSglNodeSize(3));
  // The entries lie behind the node's header, so the storage must be sized for all three. The
  // vector zero-fills it, which leaves the unused entry 1 with length 0.
  auto* node = reinterpret_cast<BAL_CMD_SGL_T*>(storage.data());
  node->ucEntryCount = 3;
  char a[4] = "abc";
  char b[3] = "de";
  EXPECT_EQ(BAL_SetupSglBuffer(node, 0, a, 3), MPI_RET_OK);
  EXPECT_EQ(BAL_SetupSglBuffer(node, 2, b, 2), MPI_RET_OK);
  // Indexes run from 0 to ucEntryCount - 1, so 3 is already outside.
  EXPECT_EQ(BAL_SetupSglBuffer(node, 3, b, 2), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(BAL_SetupSglBuffer(nullptr, 0, b, 2), MPI_RET_INVALID_PARAM);
  // The copy takes at most this total, so it is set to the sum of both pieces, 3 + 2. Entry 1 is
  // empty and adds nothing between "abc" and "de".
  node->uiTotalLen = 5;
  char flat[6] = {};
  EXPECT_EQ(BAL_SglToFlatCopy(node, flat, 5), MPI_RET_OK);
  EXPECT_STREQ(flat, "abcde");
}

}  // namespace

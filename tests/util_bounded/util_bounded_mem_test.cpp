// Bounded memory functions: result codes, destination resets, overlap and size boundaries.
#include "util_bounded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest destination size that the functions accept, 2^31 - 1. The next constant is one more
// and is refused with 34, except by the unchecked variants.
constexpr size_t kBig = 0x7FFFFFFF;
constexpr size_t kTooBig = 0x80000000;
// All 32 characters differ, so the text after a call shows which offset each byte came from:
// offset 10 is A and offset 16 is G.
const std::string kArena = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

std::string zeros(size_t n)
{
    return std::string(n, '\0');
}

// One request on a 32-byte arena; dest and src are offsets into it, -1 for NULL.
struct CopyCase {
    // Copy and move have separate expectations because they part on overlap, where memcpy_s fails
    // with 182 and memmove_s succeeds.
    const char *name;
    int dest;
    int src;
    size_t destMax;
    size_t count;
    int copyRc; // memcpy_s and its fixed variants
    std::string copyAfter;
    int moveRc;
    std::string moveAfter;
    bool uncheckedCopies; // memcpy_s_fixed_unchecked completes the copy with 0
};

// The rows also fix the order of the checks: a destMax that is zero or too large gives 34 and
// leaves the arena alone, even when src is null. A null src, a count that is too large or an
// overlap clears destMax bytes. With dest 4, src 0 and count 8, memcpy_s zeroes offsets 4 to 11,
// while memmove_s puts 01234567 there.
const std::vector<CopyCase> &copy_cases()
{
    static const std::vector<CopyCase> cases = {
        {"fits", 0, 16, 8, 8, 0, "GHIJKLMN89ABCDEFGHIJKLMNOPQRSTUV", 0, "GHIJKLMN89ABCDEFGHIJKLMNOPQRSTUV", false},
        {"count zero", 0, 16, 8, 0, 0, kArena, 0, kArena, false},
        {"destMax zero", 0, 16, 0, 0, 34, kArena, 34, kArena, false},
        {"destMax zero with count", 0, 16, 0, 4, 34, kArena, 34, kArena, false},
        {"dest null", -1, 16, 8, 8, 22, kArena, 22, kArena, false},
        {"src null", 0, -1, 8, 4, 150, zeros(8) + kArena.substr(8), 150, zeros(8) + kArena.substr(8), false},
        {"count above destMax", 0, 16, 8, 9, 162, zeros(8) + kArena.substr(8), 162, zeros(8) + kArena.substr(8), false},
        {"dest equals src", 4, 4, 8, 8, 0, kArena, 0, kArena, false},
        {"dest inside src", 4, 0, 8, 8, 182, "0123" + zeros(8) + kArena.substr(12), 0,
         "012301234567" + kArena.substr(12), false},
        {"src inside dest", 0, 4, 8, 8, 182, zeros(8) + kArena.substr(8), 0, "456789AB" + kArena.substr(8), false},
        {"adjacent regions", 8, 0, 8, 8, 0, "0123456701234567" + kArena.substr(16), 0,
         "0123456701234567" + kArena.substr(16), false},
        {"destMax one", 0, 16, 1, 1, 0, "G" + kArena.substr(1), 0, "G" + kArena.substr(1), false},
        {"destMax largest", 0, 16, kBig, 4, 0, "GHIJ" + kArena.substr(4), 0, "GHIJ" + kArena.substr(4), false},
        {"destMax above largest", 0, 16, kTooBig, 4, 34, kArena, 34, kArena, true},
        {"destMax above largest, src null", 0, -1, kTooBig, 4, 34, kArena, 34, kArena, false},
    };
    return cases;
}

using CopyFn = int (*)(void *, size_t, const void *, size_t);

// The two flags choose which expectation of a row applies to the function: move takes the move
// columns, and unchecked matters just for rows marked uncheckedCopies.
struct CopyFamily {
    const char *name;
    CopyFn fn;
    bool unchecked;
    bool move;
};

class BoundedCopy : public ::testing::TestWithParam<CopyFamily> {};

TEST_P(BoundedCopy, CaseTable)
{
    const CopyFamily &f = GetParam();
    for (const CopyCase &c : copy_cases()) {
        SCOPED_TRACE(c.name);
        // Each row gets a new arena, since the call writes into it.
        std::string arena = kArena;
        void *dest = c.dest < 0 ? nullptr : &arena[static_cast<size_t>(c.dest)];
        const void *src = c.src < 0 ? nullptr : &arena[static_cast<size_t>(c.src)];
        // The huge destMax values exceed the arena, which works because a successful copy touches
        // count bytes only. A row that expects the destination to be cleared must keep destMax
        // within the 32 bytes.
        const int rc = f.fn(dest, c.destMax, src, c.count);
        if (f.move) {
            EXPECT_EQ(rc, c.moveRc);
            EXPECT_EQ(arena, c.moveAfter);
        } else if (f.unchecked && c.uncheckedCopies) {
            EXPECT_EQ(rc, 0);
            // The expected text is fixed here, so a row marked uncheckedCopies must copy 4 bytes
            // from offset 16 to offset 0.
            EXPECT_EQ(arena, "GHIJ" + kArena.substr(4));
        } else {
            EXPECT_EQ(rc, c.copyRc);
            EXPECT_EQ(arena, c.copyAfter);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, BoundedCopy,
                         ::testing::Values(CopyFamily{"memcpy_s", memcpy_s, false, false},
                                           CopyFamily{"memcpy_s_fixed", memcpy_s_fixed, false, false},
                                           CopyFamily{"memcpy_s_fixed_unchecked", memcpy_s_fixed_unchecked,
                                                      true, false},
                                           CopyFamily{"memmove_s", memmove_s, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The inline copy of the fixed variants for every short length, aligned and not, and the
// library path just above it.
TEST(BoundedCopyFixed, EveryLengthAndAlignment)
{
    alignas(8) unsigned char src[96];
    for (size_t i = 0; i < sizeof(src); ++i) {
        // The step of 7 gives neighbouring bytes different values, and none of the 96 equals the
        // 0xEE that dest is filled with, so a byte that was not copied cannot pass unnoticed.
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    for (size_t offset : {0, 3, 8}) {
        // Even at offset 8 the longest copy ends at byte 88 of 96, which leaves bytes behind it to
        // show an overrun.
        for (size_t len = 0; len <= 80; ++len) {
            alignas(8) unsigned char dest[96];
            std::memset(dest, 0xEE, sizeof(dest));
            ASSERT_EQ(memcpy_s_fixed(dest + offset, sizeof(dest) - offset, src + offset, len), 0);
            for (size_t i = 0; i < sizeof(dest); ++i) {
                // Checks the whole buffer, so that writes before the offset or past the length
                // fail as well as missing ones.
                const bool copied = i >= offset && i < offset + len;
                ASSERT_EQ(dest[i], copied ? src[i] : 0xEE) << "offset " << offset << " len " << len << " i " << i;
            }
        }
    }
}

// One fill request on a 16-byte buffer. There is no separate column for the unchecked result,
// which is always a fill of 4 bytes.
struct FillCase {
    const char *name;
    bool destNull;
    size_t destMax;
    size_t count;
    int rc;
    std::string after;
    bool uncheckedFills;
};

using FillFn = int (*)(void *, size_t, int, size_t);

struct FillFamily {
    const char *name;
    FillFn fn;
    bool unchecked;
};

class BoundedFill : public ::testing::TestWithParam<FillFamily> {};

TEST_P(BoundedFill, CaseTable)
{
    const std::string fresh(16, 'x');
    // Two results differ from the copy functions: destMax and count both zero succeed with 0
    // instead of 34, and a count above destMax fills the destination with the requested byte, not
    // with zeros, while still returning 162.
    const std::vector<FillCase> cases = {
        {"fits", false, 8, 4, 0, "aaaa" + fresh.substr(4), false},
        {"whole destination", false, 8, 8, 0, "aaaaaaaa" + fresh.substr(8), false},
        {"destMax and count zero", false, 0, 0, 0, fresh, false},
        {"destMax zero", false, 0, 1, 34, fresh, false},
        {"dest null", true, 8, 4, 22, fresh, false},
        {"count above destMax fills with the byte", false, 8, 9, 162, "aaaaaaaa" + fresh.substr(8), false},
        {"destMax one", false, 1, 1, 0, "a" + fresh.substr(1), false},
        {"destMax largest", false, kBig, 4, 0, "aaaa" + fresh.substr(4), false},
        {"destMax above largest", false, kTooBig, 4, 34, fresh, true},
    };
    const FillFamily &f = GetParam();
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf = fresh;
        // As with the copies, an oversized destMax is harmless to the buffer because these rows
        // write just 4 bytes.
        const int rc = f.fn(c.destNull ? nullptr : buf.data(), c.destMax, 'a', c.count);
        if (f.unchecked && c.uncheckedFills) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(buf, "aaaa" + fresh.substr(4));
        } else {
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(buf, c.after);
        }
    }
}

// The last part turns each entry's name into the test's suffix, so names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Functions, BoundedFill,
                         ::testing::Values(FillFamily{"memset_s", memset_s, false},
                                           FillFamily{"memset_s_fixed", memset_s_fixed, false},
                                           FillFamily{"memset_s_fixed_unchecked", memset_s_fixed_unchecked, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BoundedFillFixed, WordAndByteFills)
{
    // None of the three values equals the 0x11 background, so a filled byte can be told from an
    // untouched one.
    for (int value : {0, 0xFF, 0x5A}) {
        for (size_t offset : {0, 5}) {
            // With offset 5 the longest fill ends at byte 45 of 64, and the rest of the buffer
            // shows whether it ran over.
            for (size_t len = 0; len <= 40; ++len) {
                alignas(8) unsigned char buf[64];
                std::memset(buf, 0x11, sizeof(buf));
                ASSERT_EQ(memset_s_fixed(buf + offset, sizeof(buf) - offset, value, len), 0);
                for (size_t i = 0; i < sizeof(buf); ++i) {
                    const bool filled = i >= offset && i < offset + len;
                    // The unsigned byte is widened to int for the comparison, so 0xFF is compared
                    // as 255 and matches.
                    ASSERT_EQ(buf[i], filled ? value : 0x11) << value << " " << offset << " " << len;
                }
            }
        }
    }
}

} // namespace

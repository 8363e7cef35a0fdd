// Bounded string functions: result codes, resets (first byte only), overlap and boundaries.
#include "util_bounded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest destMax accepted. The rows using it pass a 64-byte arena, so they also rely on the
// functions touching only the bytes the strings need, without filling or scanning the claimed
// size.
constexpr size_t kBig = 0x7FFFFFFF;
// The first refused size. As a destMax it gives 34 and leaves the destination alone; as a
// strncat_s count it gives 162 and a reset.
constexpr size_t kTooBig = 0x80000000;

// A 64-byte arena: the destination starts as `initial` followed by 'x' bytes (no terminator
// unless initial has one), so a reset shows as a NUL first byte with the rest kept.
struct Arena {
    char buf[64];
    explicit Arena(const char *initial, size_t initialLen)
    {
        // The fill comes first so that every byte after the initial text is a known 'x'. With
        // initialLen 0 nothing is copied over it, which gives a destination with no terminator
        // anywhere in its 64 bytes.
        std::memset(buf, 'x', sizeof(buf));
        std::memcpy(buf, initial, initialLen);
    }
};

struct CopyCase {
    const char *name;
    bool destNull;
    size_t destMax;
    const char *src;
    // In these tables 22 (null dest) and 34 (bad destMax) come with an untouched destination. The
    // codes 150 (null src or unterminated destination), 162 (does not fit) and 182 (overlap) come
    // with a cleared first byte.
    int rc;
    const char *after; // nullptr: destination untouched
};

TEST(StrcpyS, CaseTable)
{
    // The rows keep only the c_str() pointer, so this string must outlive the table and stay
    // unchanged.
    const std::string longSrc(40, 'L');
    // A source needs its length plus one byte: 7 characters fit in 8 bytes, 8 do not. The null
    // dest row also has a valid size and source, so its 22 can come only from the pointer.
    const std::vector<CopyCase> cases = {
        {"fits", false, 8, "abc", 0, "abc"},
        {"destMax - 1 characters", false, 8, "abcdefg", 0, "abcdefg"},
        {"destMax characters", false, 8, "abcdefgh", 162, ""},
        {"empty into one byte", false, 1, "", 0, ""},
        {"one character into one byte", false, 1, "a", 162, ""},
        {"longer than the inline copy", false, 64, longSrc.c_str(), 0, longSrc.c_str()},
        {"largest destMax", false, kBig, "abc", 0, "abc"},
        {"src null", false, 8, nullptr, 150, ""},
        {"dest null", true, 8, "abc", 22, nullptr},
        {"destMax zero", false, 0, "abc", 34, nullptr},
        {"destMax above largest", false, kTooBig, "abc", 34, nullptr},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit length 3 copies two z and the terminator. Untouched then reads as "zz", and
        // a reset as "" with a z still in the second byte.
        Arena a("zz\0", 3);
        EXPECT_EQ(strcpy_s(c.destNull ? nullptr : a.buf, c.destMax, c.src), c.rc);
        EXPECT_STREQ(a.buf, c.after != nullptr ? c.after : "zz");
        // Rows refused without a write have a null after and are skipped here. For the others, a z
        // in the second byte also shows that no part of the source was copied before the failure
        // was found.
        if (c.rc != 0 && c.after != nullptr) {
            EXPECT_EQ(a.buf[1], 'z') << "a reset clears the first byte only";
        }
    }
}

// Source and destination within one buffer; offsets into "abcdefgh".
struct AliasCase {
    const char *name;
    size_t dest;
    size_t src;
    size_t destMax;
    size_t count; // strncpy_s only
    int rc;
    const char *whole; // the buffer afterwards, read from its start
};

TEST(StrcpyS, AliasedRegions)
{
    // Size is checked even when dest equals src: "abcdefgh" needs 9 bytes, so destMax 8 gives 162
    // although nothing would move. A reset lands on dest, not on the start of the buffer, so with
    // dest at offset 2 the text "ab" remains in front of it.
    const std::vector<AliasCase> cases = {
        {"dest equals src, short", 0, 0, 14, 0, 0, "abcdefgh"},
        {"dest equals src, no room", 0, 0, 8, 0, 162, ""},
        {"dest inside src", 2, 0, 14, 0, 182, "ab"},
        {"src inside dest", 0, 2, 14, 0, 182, ""},
    };
    for (const AliasCase &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[16] = "abcdefgh";
        EXPECT_EQ(strcpy_s(buf + c.dest, c.destMax, buf + c.src), c.rc);
        EXPECT_STREQ(buf, c.whole);
    }
}

struct CountCase {
    const char *name;
    bool destNull;
    size_t destMax;
    const char *src;
    // Upper limit on the characters taken from src; the terminator comes on top of it.
    size_t count;
    int rc;
    const char *after;
};

TEST(StrncpyS, CaseTable)
{
    // What must fit is the smaller of count and the source length, plus one. Count 100 with 7
    // characters needs 8 bytes and succeeds; with 10 characters it fails. A count of all ones is
    // refused even for "abc", while 0x7FFFFFFF is accepted.
    const std::vector<CountCase> cases = {
        {"count zero leaves an empty string", false, 8, "abcdef", 0, 0, ""},
        {"count below the source", false, 8, "abcdef", 3, 0, "abc"},
        {"count above the source", false, 8, "abc", 6, 0, "abc"},
        {"count at destMax, short source", false, 8, "abc", 8, 0, "abc"},
        {"count at destMax, source of destMax", false, 8, "abcdefgh", 8, 162, ""},
        {"count above destMax, long source", false, 8, "abcdefghij", 100, 162, ""},
        {"count above destMax, fitting source", false, 8, "abcdefg", 100, 0, "abcdefg"},
        {"count all ones", false, 8, "abc", static_cast<size_t>(-1), 162, ""},
        {"count largest", false, 8, "abc", kBig, 0, "abc"},
        {"destMax one", false, 1, "abc", 1, 162, ""},
        {"src null", false, 8, nullptr, 3, 150, ""},
        {"dest null", true, 8, "abc", 3, 22, nullptr},
        {"destMax zero", false, 0, "abc", 3, 34, nullptr},
        {"destMax above largest", false, kTooBig, "abc", 3, 34, nullptr},
    };
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.name);
        Arena a("zz\0", 3);
        EXPECT_EQ(strncpy_s(c.destNull ? nullptr : a.buf, c.destMax, c.src, c.count), c.rc);
        EXPECT_STREQ(a.buf, c.after != nullptr ? c.after : "zz");
    }
}

TEST(StrncpyS, AliasedRegions)
{
    // Touching regions count as overlapping. Copying 3 characters from offset 0 to offset 3 gives
    // 182, although the characters themselves do not collide; with dest at offset 4, one byte
    // further, the copy succeeds.
    const std::vector<AliasCase> cases = {
        {"dest equals src terminates in place", 0, 0, 10, 3, 0, "abc"},
        {"dest inside the copied part", 3, 0, 10, 5, 182, "abc"},
        {"dest right after the copied part", 3, 0, 10, 3, 182, "abc"},
        {"src inside dest", 0, 2, 10, 4, 182, ""},
        {"disjoint within one buffer", 4, 0, 10, 3, 0, "abcdabc"},
    };
    for (const AliasCase &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[16] = "abcdefgh";
        EXPECT_EQ(strncpy_s(buf + c.dest, c.destMax, buf + c.src, c.count), c.rc);
        EXPECT_STREQ(buf, c.whole);
    }
}

struct CatCase {
    const char *name;
    const char *initial; // nullptr: the destination has no terminator within destMax
    bool destNull;
    size_t destMax;
    const char *src;
    size_t count; // strncat_s only
    int rc;
    // Never null in these tables: rows that must leave the destination alone repeat the initial
    // text here.
    const char *after;
};

TEST(StrcatS, CaseTable)
{
    // Old length, source length and terminator must fit together: 3 + 2 + 1 = 6 bytes for "abcde",
    // so destMax 5 fails and the old text is lost too. An unterminated destination gives 150, not
    // the 162 of a result that is too long.
    const std::vector<CatCase> cases = {
        {"fits exactly", "abc", false, 6, "de", 0, 0, "abcde"},
        {"one byte short", "abc", false, 5, "de", 0, 162, ""},
        {"empty onto empty in one byte", "", false, 1, "", 0, 0, ""},
        {"one character into one byte", "", false, 1, "a", 0, 162, ""},
        {"long source", "ab", false, 32, "0123456789abcdefghij", 0, 0, "ab0123456789abcdefghij"},
        {"unterminated destination", nullptr, false, 8, "a", 0, 150, ""},
        {"src null", "abc", false, 8, nullptr, 0, 150, ""},
        {"dest null", "abc", true, 8, "d", 0, 22, "abc"},
        {"destMax zero", "abc", false, 0, "d", 0, 34, "abc"},
        {"destMax above largest", "abc", false, kTooBig, "d", 0, 34, "abc"},
        {"largest destMax", "abc", false, kBig, "d", 0, 0, "abcd"},
    };
    for (const CatCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The + 1 takes the terminator along. For a null initial the length is 0, so the arena
        // stays all 'x'.
        Arena a(c.initial != nullptr ? c.initial : "", c.initial != nullptr ? strlen(c.initial) + 1 : 0);
        EXPECT_EQ(strcat_s(c.destNull ? nullptr : a.buf, c.destMax, c.src), c.rc);
        // after is not used for the unterminated rows; the bytes are checked directly, and the 'x'
        // in the second one shows that only the first was cleared.
        if (c.initial == nullptr) {
            EXPECT_EQ(a.buf[0], '\0');
            EXPECT_EQ(a.buf[1], 'x');
        } else {
            EXPECT_STREQ(a.buf, c.after);
        }
    }
}

TEST(StrncatS, CaseTable)
{
    // Count is applied before the fit is checked: "defgh" cut to 2 needs 3 + 2 + 1 = 6 of 8 bytes,
    // cut to 5 it needs 9 and fails. A count above the largest is refused even though "de" would
    // fit.
    const std::vector<CatCase> cases = {
        {"count cuts the source", "abc", false, 8, "defgh", 2, 0, "abcde"},
        {"count above the source", "abc", false, 8, "de", 10, 0, "abcde"},
        {"cut source still too long", "abc", false, 8, "defgh", 5, 162, ""},
        {"count zero appends nothing", "abc", false, 8, "de", 0, 0, "abc"},
        {"count above largest", "abc", false, 8, "de", kTooBig, 162, ""},
        {"unterminated destination", nullptr, false, 8, "a", 1, 150, ""},
        {"src null", "abc", false, 8, nullptr, 1, 150, ""},
        {"dest null", "abc", true, 8, "d", 1, 22, "abc"},
        {"destMax zero", "abc", false, 0, "d", 1, 34, "abc"},
    };
    for (const CatCase &c : cases) {
        SCOPED_TRACE(c.name);
        Arena a(c.initial != nullptr ? c.initial : "", c.initial != nullptr ? strlen(c.initial) + 1 : 0);
        EXPECT_EQ(strncat_s(c.destNull ? nullptr : a.buf, c.destMax, c.src, c.count), c.rc);
        if (c.initial == nullptr) {
            EXPECT_EQ(a.buf[0], '\0');
        } else {
            EXPECT_STREQ(a.buf, c.after);
        }
    }
}

TEST(StrcatS, AliasedRegions)
{
    {
        char buf[16] = "abc";
        EXPECT_EQ(strcat_s(buf, 16, buf + 1), 182) << "source inside the destination's string";
        EXPECT_EQ(buf[0], '\0');
    }
    {
        // The destination string starts at offset 1, so the reset clears that byte and the "a"
        // before it survives.
        char buf[16] = "abc";
        EXPECT_EQ(strcat_s(buf + 1, 15, buf), 182) << "destination inside the source";
        EXPECT_STREQ(buf, "a");
    }
    {
        // This gives 162 and not the overlap code, although "abcabc" and its terminator would need
        // only 7 of the 16 bytes. Code that tells the two results apart must expect this case.
        char buf[16] = "abc";
        EXPECT_EQ(strcat_s(buf, 16, buf), 162) << "appending a string to itself";
        EXPECT_EQ(buf[0], '\0');
    }
    {
        // No terminator within destMax, and the source starts right after it.
        char buf[16];
        // Eight 'x' fill the whole claimed size, and "yz" with its terminator follows directly.
        // The result 150 shows that the search for the end stops at destMax and does not run on to
        // the terminator at offset 10.
        std::memset(buf, 'x', 8);
        std::memcpy(buf + 8, "yz", 3);
        EXPECT_EQ(strcat_s(buf, 8, buf + 8), 150);
        EXPECT_EQ(buf[0], '\0');
        EXPECT_STREQ(buf + 8, "yz");
    }
}

TEST(StrtokS, SplitsAndKeepsTheCursor)
{
    // An array and not a pointer to a literal, because the split writes terminators into the text.
    char text[] = "  a,b  ";
    char *ctx = nullptr;
    char *t1 = strtok_s(text, " ,", &ctx);
    ASSERT_NE(t1, nullptr);
    EXPECT_STREQ(t1, "a");
    char *t2 = strtok_s(nullptr, " ,", &ctx);
    ASSERT_NE(t2, nullptr);
    EXPECT_STREQ(t2, "b");
    // Only blanks are left after "b". They are skipped up to the terminator at offset 7, and a
    // further call from there returns null again.
    EXPECT_EQ(strtok_s(nullptr, " ,", &ctx), nullptr);
    EXPECT_EQ(ctx, text + 7) << "cursor on the terminator";
    EXPECT_EQ(strtok_s(nullptr, " ,", &ctx), nullptr);
}

TEST(StrtokS, EdgeArguments)
{
    char text[] = "a,,b";
    char *ctx = nullptr;
    // These refused calls must leave both text and ctx as they are: the third expects ctx to be
    // null still, and the splitting below needs "a,,b" uncut.
    EXPECT_EQ(strtok_s(text, nullptr, &ctx), nullptr);
    EXPECT_EQ(strtok_s(text, ",", nullptr), nullptr);
    EXPECT_EQ(strtok_s(nullptr, ",", &ctx), nullptr) << "no text and no cursor";

    EXPECT_STREQ(strtok_s(text, ",", &ctx), "a");
    EXPECT_STREQ(strtok_s(nullptr, ",", &ctx), "b") << "runs of delimiters are skipped";
    // After the last token the cursor points at the terminator and is not null, so one more call
    // has a valid place to start from.
    EXPECT_EQ(*ctx, '\0');

    char whole[] = " rest of line";
    // With no delimiters nothing is skipped or cut, so the leading blank stays in the token.
    EXPECT_STREQ(strtok_s(whole, "", &ctx), " rest of line") << "an empty delimiter set";
}

} // namespace

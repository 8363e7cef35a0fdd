// Bounded formatted writers: argument checks, counts, truncation and resets.
#include "util_bounded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One past 0x7FFFFFFF. As a destMax it is refused before anything is written, so the buffer keeps
// its old text. As a count in the snprintf_s table it also gives -1, but there the buffer is
// reset.
constexpr size_t kTooBig = 0x80000000;
// Accepted as a count although 0x7FFFFFFF and 0x80000000 are not: destMax alone then limits the
// output, and output that does not fit resets the buffer instead of being cut.
constexpr size_t kAllOnes = static_cast<size_t>(-1);

// The format stays a variable here on purpose: the tables feed refused and null formats.
int call_sprintf(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsprintf_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}

int call_snprintf(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf_s(dest, destMax, count, format, ap);
    va_end(ap);
    return n;
}

int call_trunc(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf_trunc_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}

// The destination starts as "zzzzzzzzzzzzzzzzzzz" (19 z and a terminator) in a 32-byte buffer.
struct Dest {
    char buf[32];
    Dest()
    {
        std::memset(buf, 'z', sizeof(buf));
        buf[19] = '\0';
    }
};
// Must match what the Dest constructor leaves, so change the two together.
const char *const kUntouched = "zzzzzzzzzzzzzzzzzzz";

struct WriteCase {
    const char *name;
    bool destNull;
    size_t destMax;
    size_t count; // snprintf_s only
    const char *format;
    // Characters written without the terminator, or -1. A cut by snprintf_s also returns -1, so
    // only the text in after tells a cut from a reset.
    int rc;
    const char *after;
};

TEST(SprintfS, CaseTable)
{
    // The terminator needs a byte of its own. With destMax 8, "abcdef7" has 7 characters and fits,
    // while "abcdefg7" has 8 and clears the buffer.
    const std::vector<WriteCase> cases = {
        {"fits", false, 8, 3, "abc%d", 4, "abc3"},
        {"exactly destMax - 1", false, 8, 7, "abcdef%d", 7, "abcdef7"},
        {"exactly destMax", false, 8, 7, "abcdefg%d", -1, ""},
        {"refused format", false, 8, 0, "ab%n", -1, ""},
        {"null format resets", false, 8, 0, nullptr, -1, ""},
        {"null dest", true, 8, 0, "abc", -1, kUntouched},
        {"destMax zero", false, 0, 0, "abc", -1, kUntouched},
        {"destMax above largest", false, kTooBig, 0, "abc", -1, kUntouched},
        {"null format, destMax above largest", false, kTooBig, 0, nullptr, -1, kUntouched},
        {"destMax one, empty output", false, 1, 0, "", 0, ""},
        {"destMax one, one character", false, 1, 0, "a", -1, ""},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new buffer for each row, so a reset left by one row cannot satisfy the next.
        Dest d;
        // the table's count column carries the one int argument
        EXPECT_EQ(call_sprintf(c.destNull ? nullptr : d.buf, c.destMax, c.format, static_cast<int>(c.count)), c.rc);
        EXPECT_STREQ(d.buf, c.after);
    }
}

TEST(SnprintfS, CaseTable)
{
    // Cut text survives only when count is what stops the output. Count 4 in 10 bytes keeps
    // "abcd", but count 4 in 4 bytes leaves no room for the terminator and gives "". Count
    // 0x7FFFFFFE is still accepted and 0x7FFFFFFF is not.
    const std::vector<WriteCase> cases = {
        {"count below the output keeps count characters", false, 10, 4, "abcdef", -1, "abcd"},
        {"count above the output", false, 10, 20, "abcdef", 6, "abcdef"},
        {"count equal to the output", false, 10, 6, "abcdef", 6, "abcdef"},
        {"count zero", false, 10, 0, "abc", -1, ""},
        {"count zero, empty output", false, 10, 0, "", 0, ""},
        {"count at destMax, output fits", false, 10, 10, "abcdef", 6, "abcdef"},
        {"count at destMax, output too long", false, 4, 4, "abcdef", -1, ""},
        {"count all ones, fits", false, 10, kAllOnes, "abcdef", 6, "abcdef"},
        {"count all ones, too long", false, 4, kAllOnes, "abcdef", -1, ""},
        {"count largest", false, 10, 0x7FFFFFFF, "abc", -1, ""},
        {"count largest minus one", false, 10, 0x7FFFFFFE, "abc", 3, "abc"},
        {"count above largest", false, 10, kTooBig, "abc", -1, ""},
        {"refused format below count", false, 10, 4, "ab%", -1, ""},
        {"null format", false, 10, 4, nullptr, -1, ""},
        {"null dest", true, 10, 4, "abc", -1, kUntouched},
        {"destMax zero", false, 0, 4, "abc", -1, kUntouched},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Dest d;
        // No argument follows the format, so a row added to this table must not use a conversion
        // that reads one.
        EXPECT_EQ(call_snprintf(c.destNull ? nullptr : d.buf, c.destMax, c.count, c.format), c.rc);
        EXPECT_STREQ(d.buf, c.after);
    }
}

TEST(SnprintfTruncS, CutOutputIsKept)
{
    Dest d;
    // Five bytes hold four characters and the terminator. The result is the kept length 4, where
    // snprintf_s reports a cut as -1.
    EXPECT_EQ(call_trunc(d.buf, 5, "abcdef"), 4);
    EXPECT_STREQ(d.buf, "abcd");
    EXPECT_EQ(call_trunc(d.buf, 5, "abcd"), 4) << "an output of destMax - 1 is complete";
    EXPECT_STREQ(d.buf, "abcd");
    EXPECT_EQ(call_trunc(d.buf, 5, "abcde"), 4) << "an output of destMax is cut";
    EXPECT_STREQ(d.buf, "abcd");
    // Truncation is tolerated but a refused format is not: it still returns -1 and clears the text
    // left by the previous call.
    EXPECT_EQ(call_trunc(d.buf, 8, "x%n"), -1);
    EXPECT_STREQ(d.buf, "");
    // The first buffer is empty by now and could not show that a call left it alone.
    Dest untouched;
    EXPECT_EQ(call_trunc(untouched.buf, 0, "abc"), -1);
    EXPECT_STREQ(untouched.buf, kUntouched);
}

TEST(SprintfS, VariadicFormsMatchTheListForms)
{
    char buf[32];
    EXPECT_EQ(sprintf_s(buf, sizeof(buf), "session%d", 12), 9);
    EXPECT_STREQ(buf, "session12");
    // The full text "rport-1:2-3" has 11 characters, so count 10 drops the last digit and returns
    // -1. The next call allows 31 and gets all 11.
    EXPECT_EQ(snprintf_s(buf, sizeof(buf), 10, "rport-%d:%d-%d", 1, 2, 3), -1);
    EXPECT_STREQ(buf, "rport-1:2-");
    EXPECT_EQ(snprintf_s(buf, sizeof(buf), sizeof(buf) - 1, "rport-%d:%d-%d", 1, 2, 3), 11);
    EXPECT_STREQ(buf, "rport-1:2-3");
    EXPECT_EQ(snprintf_trunc_s(buf, 6, "%s", "truncated"), 5);
    EXPECT_STREQ(buf, "trunc");
}

} // namespace

// The library's own formatted input engine through sscanf_s: sizes after %c/%s/%[, the result
// count, integer saturation, sets, widths and the first-destination clearing of an empty text.
#include "util_bounded.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(FormatInput, EmptyTextClearsTheFirstTextDestination)
{
    struct Case {
        const char *format;
        // Follows its buffer in the argument list, in the same unsigned type as the 4u and 64u
        // literals of the later tests.
        unsigned size;
        const char *after;
    };
    // Clearing needs a first conversion that stores text and has a usable size. Literal text
    // before it does no harm, as in "key %s". A suppressed conversion or a %d in front, a size of
    // 0 or an unclosed set leaves "zz" in place.
    const std::vector<Case> cases = {
        {"%s", 8, ""},
        {"%c", 8, ""},
        {"%[a-z]", 8, ""},
        {"key %s", 8, ""},
        {"%*s %s", 8, "zz"},
        {"%s", 0, "zz"},
        {"%d %s", 8, "zz"},
        {"%[a-z", 8, "zz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        char buf[8] = "zz";
        int dummy = 0;
        // A leading %d takes a pointer of its own, so dummy must come first for buf and its size
        // to line up with %s. The row starting with %*s needs none, since a suppressed conversion
        // takes no argument.
        if (std::strncmp(c.format, "%d", 2) == 0) {
            EXPECT_EQ(sscanf_s("", c.format, &dummy, buf, c.size), -1);
        } else {
            EXPECT_EQ(sscanf_s("", c.format, buf, c.size), -1);
        }
        EXPECT_STREQ(buf, c.after);
    }
    EXPECT_EQ(sscanf_s(nullptr, "%d", nullptr), -1);
    EXPECT_EQ(sscanf_s("1", nullptr), -1);
}

TEST(FormatInput, DeviceNames)
{
    int id = -5;
    // Two kinds of failure: 0 means the text was there but did not match, -1 means it ran out
    // before the first conversion.
    EXPECT_EQ(sscanf_s("sessionx", "session%d", &id), 0);
    EXPECT_EQ(sscanf_s("session", "session%d", &id), -1) << "the text ended before the conversion";
    EXPECT_EQ(sscanf_s("session12", "session%d", &id), 1);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(sscanf_s("host3", "session%d", &id), 0);

    int a = 0, b = 0, c = 0;
    EXPECT_EQ(sscanf_s("rport-3:0-12", "rport-%d:%d-%d", &a, &b, &c), 3);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 12);
    // The text ends before the second dash, so two fields are stored and the third keeps its old
    // value. A full match shows only as a count equal to the number of fields.
    EXPECT_EQ(sscanf_s("rport-3:0", "rport-%d:%d-%d", &a, &b, &c), 2);
    EXPECT_EQ(sscanf_s("target1:0:0", "rport-%d:%d-%d", &a, &b, &c), 0);
}

TEST(FormatInput, ConfigurationLines)
{
    char key[64];
    char value[64];
    int number = 0;
    // Each %s is followed by its buffer and then that buffer's size; %d takes a pointer alone.
    EXPECT_EQ(sscanf_s("path_timeout 30", "%s %d", key, 64u, &number), 2);
    EXPECT_STREQ(key, "path_timeout");
    EXPECT_EQ(number, 30);
    EXPECT_EQ(sscanf_s("  load_balance \t round-robin\n", "%s %s", key, 64u, value, 64u), 2);
    EXPECT_STREQ(key, "load_balance");
    EXPECT_STREQ(value, "round-robin");
    // Text that ends after a stored field gives the count so far, not -1.
    EXPECT_EQ(sscanf_s("lonely", "%s %s", key, 64u, value, 64u), 1);
}

TEST(FormatInput, TextFieldsStayWithinTheirSize)
{
    char buf[8];
    int n = 0;

    // Seven z and a terminator fill all 8 bytes, so any stray write can be seen.
    std::memcpy(buf, "zzzzzzz", 8);
    // A field that does not fit is not cut: it fails, is not counted, and its first byte is
    // cleared. The z at offset 4 shows that nothing went past the given size.
    EXPECT_EQ(sscanf_s("abcde", "%s", buf, 4u), 0) << "five letters do not fit in 4 bytes";
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[4], 'z');

    EXPECT_EQ(sscanf_s("7 abcde", "%d %s", &n, buf, 4u), 1);
    EXPECT_EQ(n, 7);

    EXPECT_EQ(sscanf_s("abc", "%s", buf, 4u), 1) << "three letters and the terminator fit";
    EXPECT_STREQ(buf, "abc");

    char small[4];
    char rest[8];
    // Width 3 stops the field before the size becomes a problem, and the next %s goes on with the
    // remaining "def". A width of size - 1 is how a long field can be split without failing.
    EXPECT_EQ(sscanf_s("abcdef", "%3s%s", small, 4u, rest, 8u), 2);
    EXPECT_STREQ(small, "abc");
    EXPECT_STREQ(rest, "def");

    std::memcpy(buf, "zzzzzzz", 8);
    EXPECT_EQ(sscanf_s("  x", "%c", buf, 8u), 1);
    EXPECT_EQ(buf[0], ' ') << "%c does not skip whitespace";
    EXPECT_EQ(buf[1], 'z') << "%c writes no terminator";

    std::memcpy(buf, "zzzzzzz", 8);
    EXPECT_EQ(sscanf_s("abcdef", "%4c", buf, 8u), 1);
    // Compared by explicit length because %4c stores exactly four characters and no terminator;
    // the fifth byte is still the old z.
    EXPECT_EQ(std::string(buf, 5), "abcdz");

    EXPECT_EQ(sscanf_s("abcdef", "%4c", buf, 3u), 0) << "four characters into three bytes";
    EXPECT_EQ(buf[0], '\0');

    EXPECT_EQ(sscanf_s("1 abc 2", "%d %s %d", &n, buf, 0u, &n), 1) << "a size of 0 ends the scan";
    // A null destination gives -1 even after a field was stored, unlike a size of 0 or one too
    // small, which keep the count so far.
    EXPECT_EQ(sscanf_s("abc", "%s", nullptr, 8u), -1) << "a NULL destination fails the call";
    EXPECT_EQ(sscanf_s("1 abc", "%d %s", &n, nullptr, 8u), -1);
    EXPECT_EQ(sscanf_s("abc", "%s", buf, 0x80000000u), 0) << "a size above the largest";
}

TEST(FormatInput, CharacterSets)
{
    struct Case {
        const char *text;
        const char *format;
        int rc;
        const char *after;
    };
    // A ] right after the opening or after ^ is an ordinary member, and so is a dash at either
    // end. A reversed range is not swapped: [z-a] means z, dash and a, so "y" does not match. In
    // [a-c-e] the second dash is literal. When nothing matches the buffer is kept, but a field too
    // long for it, 8 letters and a terminator here, clears it.
    const std::vector<Case> cases = {
        {"abc123", "%[a-z]", 1, "abc"},
        {"ab,cd", "%[^,]", 1, "ab"},
        {"]a]b", "%[]a]", 1, "]a]"},
        {"]x", "%[^]]", 0, "zz"},
        {"a-b", "%[a-]", 1, "a-"},
        {"-ab", "%[-a]", 1, "-a"},
        {"za-b", "%[z-a]", 1, "za-"},
        {"y", "%[z-a]", 0, "zz"},
        {"a-c-e", "%[a-c-e]", 1, "a-c-e"},
        {"abcdef", "%3[a-z]", 1, "abc"},
        {" abc", "%[a-z]", 0, "zz"},
        {"abc", "%[abc", 0, ""},
        {"abcdefgh", "%[a-z]", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        char buf[8] = "zz";
        EXPECT_EQ(sscanf_s(c.text, c.format, buf, 8u), c.rc);
        EXPECT_STREQ(buf, c.after);
    }
    int n = 0;
    // A suppressed set takes neither a buffer nor a size, so &n is the first argument used.
    EXPECT_EQ(sscanf_s("abc12", "%*[a-z]%d", &n), 1);
    EXPECT_EQ(n, 12);
}

struct IntCase {
    const char *text;
    const char *format;
    int rc;
    int64_t value; // read back from the target's width, sign-extended for signed targets
};

TEST(FormatInput, IntegersIntoInt)
{
    // Values are limited to 64 bits first and then cut to the low 32. So 2147483648 becomes
    // INT32_MIN, a huge positive number becomes LLONG_MAX and stores -1, and a huge negative one
    // becomes LLONG_MIN and stores 0. Sign and prefix count towards the width: "%1d" sees only "-"
    // and fails, "%3x" reads "0x1" as 1. With %i a leading 0 means octal, so "08" stops at the 8
    // and stores 0.
    const std::vector<IntCase> cases = {
        {"42", "%d", 1, 42},
        {"  -42", "%d", 1, -42},
        {"+7", "%d", 1, 7},
        {"2147483648", "%d", 1, INT32_MIN},
        {"99999999999999999999999", "%d", 1, -1},
        {"-99999999999999999999999", "%d", 1, 0},
        {"9223372036854775808", "%d", 1, -1},
        {"-9223372036854775808", "%d", 1, 0},
        {"-1", "%u", 1, -1},
        {"-4294967296", "%u", 1, 0},
        {"-4294967297", "%u", 1, -1},
        {"777", "%o", 1, 511},
        {"0x1F", "%x", 1, 31},
        {"1f", "%X", 1, 31},
        {"0x", "%x", 1, 0},
        {"0x10", "%i", 1, 16},
        {"010", "%i", 1, 8},
        {"-10", "%i", 1, -10},
        {"08", "%i", 1, 0},
        {"12", "%D", 1, 12},
        {"12345", "%2d", 1, 12},
        {"-5", "%1d", 0, 99},
        {"-5", "%2d", 1, -5},
        {"0x1F", "%2x", 0, 99},
        {"0x1F", "%3x", 1, 1},
        {"x", "%d", 0, 99},
        {"-", "%d", -1, 99},
        {"-x", "%d", 0, 99},
        {"12", "%I32d", 1, 12},
        {"12", "%wd", 1, 12},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " on " + c.text);
        // No row converts to 99, so finding it afterwards proves that a failed conversion stored
        // nothing.
        int v = 99;
        EXPECT_EQ(sscanf_s(c.text, c.format, &v), c.rc);
        EXPECT_EQ(v, c.value);
    }
}

TEST(FormatInput, IntegersIntoOtherSizes)
{
    long long ll = 0;
    EXPECT_EQ(sscanf_s("99999999999999999999999", "%lld", &ll), 1);
    EXPECT_EQ(ll, LLONG_MAX);
    EXPECT_EQ(sscanf_s("-99999999999999999999999", "%lld", &ll), 1);
    EXPECT_EQ(ll, LLONG_MIN);
    EXPECT_EQ(sscanf_s("9223372036854775808", "%lld", &ll), 1);
    EXPECT_EQ(ll, LLONG_MAX);
    EXPECT_EQ(sscanf_s("-9223372036854775808", "%lld", &ll), 1);
    EXPECT_EQ(ll, LLONG_MIN);
    EXPECT_EQ(sscanf_s("-9223372036854775809", "%I64d", &ll), 1);
    EXPECT_EQ(ll, LLONG_MIN);
    // A long long receives %ld and %Id here, which relies on both storing 64 bits; 1 << 40 would
    // be lost in a 32-bit store.
    EXPECT_EQ(sscanf_s("1099511627776", "%ld", &ll), 1);
    EXPECT_EQ(ll, 1LL << 40);
    EXPECT_EQ(sscanf_s("1099511627776", "%Id", &ll), 1);
    EXPECT_EQ(ll, 1LL << 40);
    EXPECT_EQ(sscanf_s("-1", "%jd", &ll), 1);
    EXPECT_EQ(ll, -1);

    unsigned long long ull = 0;
    EXPECT_EQ(sscanf_s("18446744073709551615", "%llu", &ull), 1);
    EXPECT_EQ(ull, ULLONG_MAX);
    EXPECT_EQ(sscanf_s("18446744073709551616", "%llu", &ull), 1);
    EXPECT_EQ(ull, ULLONG_MAX);
    // A minus sign wraps for unsigned targets and is not an error: -2 becomes ULLONG_MAX - 1. Only
    // a magnitude beyond 64 bits is held at the limit.
    EXPECT_EQ(sscanf_s("-2", "%llu", &ull), 1);
    EXPECT_EQ(ull, ULLONG_MAX - 1);
    EXPECT_EQ(sscanf_s("ffffffffffffffff", "%llx", &ull), 1);
    EXPECT_EQ(ull, ULLONG_MAX);

    short s = 0;
    // The low 16 bits are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(sscanf_s("70000", "%hd", &s), 1);
    EXPECT_EQ(s, static_cast<short>(70000));
    EXPECT_EQ(sscanf_s("-3", "%hd", &s), 1);
    EXPECT_EQ(s, -3);
    EXPECT_EQ(sscanf_s("-4294967297", "%hu", &s), 1) << "short: all ones only on overflow";
    EXPECT_EQ(s, static_cast<short>(-4294967297LL));

    // The neighbours of a narrow target stay as they were.
    unsigned char bytes[3] = {0xEE, 0xEE, 0xEE};
    // 300 is 0x12C, so the byte receives 0x2C, which is 44. A store wider than one byte would
    // change bytes[2].
    EXPECT_EQ(sscanf_s("300", "%hhd", &bytes[1]), 1);
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(bytes[1], 300 & 0xFF);
    EXPECT_EQ(bytes[2], 0xEE);

    // Starts as a non-null value so that the null pointer expected next must have been stored:
    // "0x1F" is read as a plain 0 that ends at the x.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(sscanf_s("0x1F", "%p", &p), 1);
    EXPECT_EQ(p, nullptr) << "%p takes no prefix";
    EXPECT_EQ(sscanf_s("1F", "%p", &p), 1);
    EXPECT_EQ(p, reinterpret_cast<void *>(0x1F));

    long long big = 0;
    int after = 0;
    EXPECT_EQ(sscanf_s("12z5", "%Iz%d", &big, &after), 2) << "an I before another letter reads an i field";
    EXPECT_EQ(big, 12);
    EXPECT_EQ(after, 5);
}

TEST(FormatInput, SuppressionCountsAndLiterals)
{
    int a = 0, b = 0, n = -1;
    EXPECT_EQ(sscanf_s("1 2", "%*d %d", &a), 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(sscanf_s("12 34", "%d%n", &a, &n), 1) << "%n adds nothing to the count";
    EXPECT_EQ(n, 2);
    // %hhn writes one byte of n, hence the mask. The blank in the format has already consumed the
    // one in the text, so the position is 3.
    EXPECT_EQ(sscanf_s("12 34", "%d %hhn%d", &a, &n, &b), 2);
    EXPECT_EQ(n & 0xFF, 3);
    // %n stores the position even when no field is counted, which makes it a way to check that a
    // purely literal format matched to its end.
    EXPECT_EQ(sscanf_s("abc", "abc%n", &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sscanf_s("abc", "%n", nullptr), -1);

    // The sign in %% behaves like a conversion: it skips blanks, and a wrong letter gives -1 even
    // though a number was already stored. If the text simply ends there, the count of 1 stands.
    EXPECT_EQ(sscanf_s("50%", "%d%%", &a), 1);
    EXPECT_EQ(sscanf_s("50 %", "%d%%", &a), 1) << "whitespace before the letter is skipped";
    EXPECT_EQ(sscanf_s("50x", "%d%%", &a), -1) << "a letter that does not match fails";
    EXPECT_EQ(sscanf_s("50", "%d%%", &a), 1);
    EXPECT_EQ(sscanf_s("1 2", "%d%{%d", &a, &b), 1) << "%{ ends the scan";

    EXPECT_EQ(sscanf_s("1\n\t 2", "%d %d", &a, &b), 2);
    // A blank in the format matches any run of whitespace, including none, so "%d, %d" accepts
    // "1,2".
    EXPECT_EQ(sscanf_s("1,2", "%d, %d", &a, &b), 2);
    EXPECT_EQ(sscanf_s("1 ,2", "%d,%d", &a, &b), 1) << "literals do not skip whitespace";
    EXPECT_EQ(sscanf_s("12", "%d %d", &a, &b), 1);
    EXPECT_EQ(sscanf_s("   ", "%d", &a), -1);
    EXPECT_EQ(sscanf_s("x", "%*d"), 0);
}

TEST(FormatInput, RefusedFormats)
{
    int a = 0;
    // The width 2147483690 is above 0x7FFFFFFF and the whole call is refused; 214748369 is large
    // but still valid.
    EXPECT_EQ(sscanf_s("1", "%2147483690d", &a), -1);
    EXPECT_EQ(sscanf_s("1", "%214748369d", &a), 1);
    EXPECT_EQ(sscanf_s("1", "%d%", &a), -1) << "a format ending inside a conversion";
    EXPECT_EQ(sscanf_s("1", "%d", nullptr), -1);
}

TEST(FormatInput, FloatingPoint)
{
    float f = 0;
    double d = 0;
    long double ld = 0;
    EXPECT_EQ(sscanf_s("3.5", "%f", &f), 1);
    EXPECT_FLOAT_EQ(f, 3.5f);
    EXPECT_EQ(sscanf_s("-2.25e2", "%lf", &d), 1);
    EXPECT_DOUBLE_EQ(d, -225.0);
    EXPECT_EQ(sscanf_s(".5", "%le", &d), 1);
    EXPECT_DOUBLE_EQ(d, 0.5);
    EXPECT_EQ(sscanf_s("1.5", "%Lf", &ld), 1);
    EXPECT_EQ(ld, 1.5L);
    // The decimal point counts towards the width, so three characters give "1.2".
    EXPECT_EQ(sscanf_s("1.2345", "%3f", &f), 1);
    EXPECT_FLOAT_EQ(f, 1.2f);
    EXPECT_EQ(sscanf_s("1e400", "%f", &f), 1);
    EXPECT_TRUE(std::isinf(f));
    // -1e300 fits a double but not the float that %G stores into, so it becomes negative infinity.
    EXPECT_EQ(sscanf_s("-1e300", "%G", &f), 1);
    EXPECT_TRUE(std::isinf(f) && f < 0);
    EXPECT_EQ(sscanf_s(".x", "%f", &f), 0);
    int n = 0;
    EXPECT_EQ(sscanf_s("2.5 7", "%*f %d", &n), 1);
    EXPECT_EQ(n, 7);

    // A number text longer than the local buffer.
    const std::string longNumber = "1." + std::string(1000, '0') + "1";
    // The final 1 is the 1001st decimal, far below what a double can hold, so the expected value
    // is 1.0.
    EXPECT_EQ(sscanf_s(longNumber.c_str(), "%lf", &d), 1);
    EXPECT_DOUBLE_EQ(d, 1.0);
}

TEST(FormatInput, WideDestinations)
{
    // Sizes for wide destinations count characters, not bytes: 4u matches the four elements, so
    // "hey" fits with its terminator and "four" does not.
    wchar_t w[4];
    EXPECT_EQ(sscanf_s("hi", "%ls", w, 4u), 1);
    EXPECT_EQ(std::wstring(w), L"hi");
    EXPECT_EQ(sscanf_s("hey", "%S", w, 4u), 1);
    EXPECT_EQ(std::wstring(w), L"hey");
    EXPECT_EQ(sscanf_s("four", "%ls", w, 4u), 0);
    EXPECT_EQ(w[0], L'\0');
    EXPECT_EQ(sscanf_s("xy", "%lc", w, 4u), 1);
    EXPECT_EQ(w[0], L'x');
    // With a 4-byte wchar_t this is 0x80000000 bytes, one more than the largest size.
    EXPECT_EQ(sscanf_s("x", "%ls", w, 0x20000000u), 0) << "a wide size above the largest";
    char narrow[4];
    // The h makes %S store narrow text, so the size is in bytes again.
    EXPECT_EQ(sscanf_s("ab", "%hS", narrow, 4u), 1);
    EXPECT_STREQ(narrow, "ab");
}

// Multibyte text into wide destinations; the locale is restored for the other tests.
TEST(FormatInput, WideDestinationsInUtf8)
{
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string saved = setlocale(LC_CTYPE, nullptr);
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    wchar_t w[4];
    // The literal is split before the b because a hex escape would otherwise take it in as another
    // digit. Results are only collected until the locale is restored, and checked afterwards.
    const int decoded = sscanf_s("a\xC3\xA9" "b", "%ls", w, 4u);
    const std::wstring first(w);
    // C3 opens a two-byte sequence, but b cannot continue it. Only the broken byte is replaced,
    // and reading goes on with the b.
    const int broken = sscanf_s("a\xC3" "b", "%ls", w, 4u);
    const std::wstring second(w);
    int value = 0;
    const int literal = sscanf_s("\xC3\xA9=5", "\xC3\xA9=%d", &value);
    int euro = 0;
    const int threeBytes = sscanf_s("\xE2\x82\xAC" "7", "\xE2\x82\xAC%d", &euro);
    // The two characters differ only in their third byte, so this fails only if literals are
    // compared over the whole sequence.
    const int otherCharacter = sscanf_s("\xE2\x82\xAD" "7", "\xE2\x82\xAC%d", &euro);
    setlocale(LC_CTYPE, saved.c_str());

    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(first, L"a\u00E9b");
    EXPECT_EQ(broken, 1) << "an undecodable byte reads as ?";
    EXPECT_EQ(second, L"a?b");
    EXPECT_EQ(literal, 1);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(threeBytes, 1);
    EXPECT_EQ(euro, 7);
    EXPECT_EQ(otherCharacter, 0);
}

} // namespace

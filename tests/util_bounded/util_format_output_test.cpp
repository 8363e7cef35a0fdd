// The library's own formatted output engine, seen through sprintf_s: conversions, flags, widths,
// precision caps, length modifiers, refusals and the bounded stream.
#include "util_bounded.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// No format attribute: the tables hold formats a compiler would reject (%n, %I64d, %w...).
int format_into(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The result of vsprintf_s goes back unchanged, so the tests see its own answer: the number of
    // characters written without the terminator, or -1 for a refusal.
    const int n = vsprintf_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}

// The arguments of a variadic call cannot be stored in a table, so each row keeps a closure that
// makes the whole call once it is given a buffer and its size. The format is stored beside it only
// to label a failure.
struct FormatCase {
    const char *format;
    std::function<int(char *, size_t)> run;
    const char *expect; // nullptr: refused, -1 and an empty string
};

// The lambda captures nothing, so arguments must be constants or literals. A case that passes the
// address of a local has to call format_into directly, as the %n case in Refusals does. __VA_OPT__
// drops the comma when a row has no arguments.
#define FMT(expect, f, ...) \
    FormatCase{f, [](char *b, size_t n) { return format_into(b, n, f __VA_OPT__(, ) __VA_ARGS__); }, expect}

void run_table(const std::vector<FormatCase> &cases)
{
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.format);
        char buf[128];
        // The filler makes a missing terminator or an untouched buffer show up as a wrong string.
        // The buffer is filled anew for every row, so no row can pass on the text of the one
        // before.
        std::memset(buf, 'z', sizeof(buf));
        const int n = c.run(buf, sizeof(buf));
        if (c.expect == nullptr) {
            EXPECT_EQ(n, -1);
            EXPECT_STREQ(buf, "");
        } else {
            // The count leaves out the terminator, so "42" must return 2.
            EXPECT_EQ(n, static_cast<int>(strlen(c.expect)));
            EXPECT_STREQ(buf, c.expect);
        }
    }
}

TEST(FormatOutput, Integers)
{
    // With a precision the 0 flag no longer pads: "%05.3d" of 7 becomes 007 and then two leading
    // spaces. The # flag of %o adds a zero only where the digits do not already start with one:
    // 255 is 377, so precision 3 gives 0377, while precision 5 already gives 00377. INT_MIN is
    // here because its magnitude does not fit in an int.
    run_table({
        FMT("42", "%d", 42),
        FMT("-2147483648", "%d", INT_MIN),
        FMT("-2147483648", "%i", INT_MIN),
        FMT("4294967295", "%u", -1),
        FMT("-0042", "%05d", -42),
        FMT("42   |", "%-5d|", 42),
        FMT("42   |", "%-05d|", 42),
        FMT("  007", "%05.3d", 7),
        FMT("", "%.0d", 0),
        FMT("0", "%d", 0),
        FMT("+5", "%+d", 5),
        FMT(" 5", "% d", 5),
        FMT("+5", "%+ d", 5),
        FMT("-5", "% d", -5),
        FMT("ff", "%x", 255),
        FMT("FF", "%X", 255),
        FMT("0xff", "%#x", 255),
        FMT("0XFF", "%#X", 255),
        FMT("0", "%#x", 0),
        FMT("0x00ff", "%#06x", 255),
        FMT("0x00ff", "%#.4x", 255),
        FMT("10", "%o", 8),
        FMT("010", "%#o", 8),
        FMT("0", "%#o", 0),
        FMT("0", "%#.0o", 0),
        FMT("0377", "%#.3o", 255),
        FMT("00377", "%#.5o", 255),
        FMT("session12", "session%d", 12),
        FMT("rport-3:0-12", "rport-%d:%d-%d", 3, 0, 12),
    });
}

TEST(FormatOutput, PlusFlagLeavesUnsignedAlone)
{
    // A sign flag applies to signed conversions only, so the count stays 1 rather than 2.
    char buf[16];
    EXPECT_EQ(format_into(buf, sizeof(buf), "%+u", 5u), 1);
    EXPECT_STREQ(buf, "5");
}

TEST(FormatOutput, LengthModifiers)
{
    run_table({
        FMT("-1", "%hd", 65535),
        FMT("5", "%hu", 65536 + 5),
        FMT("-1", "%hhd", 255),
        FMT("7", "%hhu", 256 + 7),
        FMT("-9223372036854775808", "%lld", LLONG_MIN),
        FMT("18446744073709551615", "%llu", ULLONG_MAX),
        FMT("1122334455667788", "%lx", 0x1122334455667788LL),
        FMT("-1", "%ld", -1L),
        FMT("-1", "%I64d", -1LL),
        FMT("1099511627776", "%Id", 1LL << 40),
        FMT("ffffffffff", "%Ix", 0xFFFFFFFFFFLL),
        FMT("-1", "%I32d", -1),
        FMT("4294967295", "%I32u", -1),
        FMT("-7", "%jd", static_cast<intmax_t>(-7)),
        FMT("123", "%zu", static_cast<size_t>(123)),
        FMT("123", "%Zu", static_cast<size_t>(123)),
        FMT("-3", "%td", static_cast<ptrdiff_t>(-3)),
        FMT("-3", "%qd", -3LL),
        FMT("-3", "%Ld", -3LL),
        FMT("42", "%wd", 42),
        FMT("42", "%Nd", 42),
        FMT("4294967295", "%u", 0xFFFFFFFFu),
    });
}

TEST(FormatOutput, LetterIWithoutSizeIsText)
{
    // When no size or conversion follows the I, the percent sign and any width are dropped and the
    // rest is copied as text. No argument is consumed: in "a%Iz%d" the 3 is still there for %d.
    run_table({
        FMT("Iy", "%Iy"),
        FMT("Iy", "%5Iy"),
        FMT("aIz3", "a%Iz%d", 3),
        FMT("I3", "%I3"),
        FMT("I6x", "%I6x"),
    });
}

TEST(FormatOutput, PointersCharactersAndStrings)
{
    // A null pointer is padded as text, so even "%010p" fills with spaces. For other pointers the
    // zeros go between the prefix and the digits: 0xAB at width 8 is 0x, four zeros, ab. Precision
    // does not add digits to a pointer. %c keeps the low byte, so 0x141 prints as 0x41, the letter
    // A.
    run_table({
        FMT("(nil)", "%p", nullptr),
        FMT("     (nil)", "%10p", nullptr),
        FMT("     (nil)", "%010p", nullptr),
        FMT("(nil)     |", "%-10p|", nullptr),
        FMT("0x1234", "%p", reinterpret_cast<void *>(0x1234)),
        FMT("0xabcdef", "%p", reinterpret_cast<void *>(0xABCDEF)),
        FMT("0x0000ab", "%08p", reinterpret_cast<void *>(0xAB)),
        FMT("0xab    |", "%-8p|", reinterpret_cast<void *>(0xAB)),
        FMT("0x12", "%.5p", reinterpret_cast<void *>(0x12)),
        FMT("A", "%c", 'A'),
        FMT("  A", "%3c", 'A'),
        FMT("  A", "%03c", 'A'),
        FMT("A  |", "%-3c|", 'A'),
        FMT("A", "%c", 0x141),
        FMT("(null)", "%s", static_cast<const char *>(nullptr)),
        FMT("ab", "%.2s", "abcdef"),
        FMT("   ab", "%5s", "ab"),
        FMT("   ab", "%05s", "ab"),
        FMT("ab   |", "%-5s|", "ab"),
        FMT("abcdef", "%2s", "abcdef"),
        FMT("", "%s", ""),
        FMT("a=1", "%s=%d", "a", 1),
        FMT("B", "%C", static_cast<wint_t>(L'B')),
        FMT("B", "%lc", static_cast<wint_t>(L'B')),
        FMT("B", "%wc", static_cast<wint_t>(L'B')),
        FMT("B", "%hC", 'B'),
        FMT("hi", "%ls", L"hi"),
        FMT("hi", "%S", L"hi"),
        FMT("   hi", "%5ls", L"hi"),
        FMT("h", "%.1ls", L"hi"),
        FMT("narrow", "%hS", "narrow"),
        FMT("(null)", "%ls", static_cast<const wchar_t *>(nullptr)),
    });
}

// In the C locale characters above 0x7F have no narrow form.
TEST(FormatOutput, UnwritableWideCharacters)
{
    // The two forms differ: a single character that cannot be written is left out and the text
    // goes on, while one inside a wide string refuses the whole call, dropping the "a" already
    // produced.
    run_table({
        FMT("ab", "a%lcb", static_cast<wint_t>(0x20AC)),
        FMT(nullptr, "a%lsb", L"x\x20ACy"),
    });
}

TEST(FormatOutput, StarWidthAndPrecision)
{
    // A negative star width means left alignment in its absolute value, so -5 gives "42" and three
    // spaces. A negative star precision counts as none given, so the whole of "abcdef" is printed.
    // 2147483690 is above INT_MAX and must end in a refusal, not in a wrapped small or negative
    // number.
    run_table({
        FMT("   42", "%*d", 5, 42),
        FMT("42   |", "%*d|", -5, 42),
        FMT("007", "%.*d", 3, 7),
        FMT("7", "%.*d", -1, 7),
        FMT("   007", "%*.*d", 6, 3, 7),
        FMT("ab", "%.*s", 2, "abcdef"),
        FMT("abcdef", "%.*s", -1, "abcdef"),
        FMT(nullptr, "%*d", 214748361, 1),
        FMT(nullptr, "%*d", -214748361, 1),
        FMT(nullptr, "%.*d", 214748361, 1),
        FMT(nullptr, "%2147483690d", 1),
        FMT(nullptr, "%.2147483690d", 1),
    });
}

TEST(FormatOutput, FloatingPoint)
{
    // The sign comes before the zero fill: -3.5 at width 10 is a minus, five zeros and 3.50. For
    // %g a precision of 0 counts as 1, and 12 has exponent 1, so it prints in exponent form. L and
    // q fetch a long double, I64 and w a plain double. The last row expects a count of 0 with
    // empty text, which is not the -1 of a refusal.
    run_table({
        FMT("1.500000", "%f", 1.5),
        FMT("3.14", "%.2f", 3.14159),
        FMT("   3.142", "%8.3f", 3.14159),
        FMT("3.14    |", "%-8.2f|", 3.14159),
        FMT("-000003.50", "%010.2f", -3.5),
        FMT("+1.2e+04", "%+.1e", 12345.0),
        FMT("1.2E+04", "%.1E", 12345.0),
        FMT("0.0001", "%g", 0.0001),
        FMT("1e+01", "%.0g", 12.0),
        FMT("2.500000", "%Lf", 2.5L),
        FMT("2.5", "%.1qf", 2.5L),
        FMT("    1.00", "%*.*f", 8, 2, 1.0),
        FMT("1.00    |", "%*.*f|", -8, 2, 1.0),
        FMT("1.000000", "%.*f", -1, 1.0),
        FMT("1.50", "%.2I64f", 1.5),
        FMT("1.50", "%.2wf", 1.5),
        FMT("x=2.0", "x=%.1F", 2.0),
        FMT("", "%.214748012f", 1.0),
    });
}

TEST(FormatOutput, Refusals)
{
    // Stays 77 if %n is refused before anything is stored through its pointer.
    int untouched = 77;
    // Text produced before the bad conversion is discarded too, so "abc%" leaves an empty string.
    // Order matters within a conversion: "%l5d" has its width after the modifier and is refused. A
    // percent sign is printed only by a bare "%%", not with a flag, width or precision in between.
    run_table({
        FMT(nullptr, "%"),
        FMT(nullptr, "abc%"),
        FMT(nullptr, "%-"),
        FMT(nullptr, "%5"),
        FMT(nullptr, "%."),
        FMT(nullptr, "%.3"),
        FMT(nullptr, "%l"),
        FMT(nullptr, "%hh"),
        FMT(nullptr, "%a", 1.0),
        FMT(nullptr, "%A", 1.0),
        FMT(nullptr, "%y"),
        FMT(nullptr, "%-%"),
        FMT(nullptr, "%5%"),
        FMT(nullptr, "%.5%"),
        FMT(nullptr, "%**d", 1, 2),
        FMT(nullptr, "%.*.*d", 1, 2, 3),
        FMT(nullptr, "%5.3.2d", 1),
        FMT(nullptr, "%l5d", 1),
        FMT(nullptr, "%.-3d", 1),
        FMT("%", "%%"),
        FMT("100%", "%d%%", 100),
    });
    char buf[16];
    EXPECT_EQ(format_into(buf, sizeof(buf), "ab%n", &untouched), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(untouched, 77) << "%n writes nothing";
}

TEST(FormatOutput, PrecisionIsCappedAt512Digits)
{
    // With room for 1024 bytes, an uncapped 600 digits would fit and be returned, so the 512 can
    // only come from the cap.
    std::vector<char> buf(1024);
    ASSERT_EQ(format_into(buf.data(), buf.size(), "%.600d", 1), 512);
    // append, not operator+ on the temporary: that trips a false bounds warning in the compiler's
    // inlined string copy.
    EXPECT_EQ(std::string(buf.data()), std::string(511, '0').append("1"));
    // The octal prefix stays within the cap, because the padded digits already begin with a zero.
    ASSERT_EQ(format_into(buf.data(), buf.size(), "%#.600o", 8), 512);
    // The cap covers the digits only; the bar after them makes 513.
    ASSERT_EQ(format_into(buf.data(), buf.size(), "%-.600x|", 255), 513);
}

TEST(FormatOutput, BoundedStream)
{
    char buf[8];
    std::memset(buf, 'z', sizeof(buf));
    // The size passed is 6 while the array has 8 bytes, so buf[6] and buf[7] act as guards. Five
    // characters and the terminator fill the 6 exactly; a sixth character turns the call into a
    // refusal.
    EXPECT_EQ(format_into(buf, 6, "%s", "abcde"), 5) << "size - 1 bytes are complete";
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(format_into(buf, 6, "%s", "abcdef"), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(buf[6], 'z') << "nothing written beyond the destination";
    EXPECT_EQ(format_into(buf, 6, "%100d", 1), -1) << "padding stops at the end of the room";
    EXPECT_EQ(buf[6], 'z');
    EXPECT_EQ(format_into(buf, 6, "%-100d", 1), -1);
    EXPECT_EQ(format_into(buf, 6, "%214748369d", 1), -1);
    EXPECT_EQ(buf[6], 'z');
    // One digit, the point and 20 decimals make 22 characters, far more than the room.
    EXPECT_EQ(format_into(buf, 6, "%.20f", 1.0), -1);
    EXPECT_EQ(buf[6], 'z');
}

TEST(FormatOutput, LongTextPastTheInlineCopy)
{
    const std::string longText(300, 'q');
    std::vector<char> buf(700);
    // 300 characters plus the two brackets make 302, and 700 bytes leave room for them.
    EXPECT_EQ(format_into(buf.data(), buf.size(), "<%s>", longText.c_str()), 302);
    EXPECT_EQ(std::string(buf.data()), "<" + longText + ">");
    EXPECT_EQ(format_into(buf.data(), buf.size(), "%600.2f", 1.0), 600) << "a width beyond the work buffer";
    // "1.00" takes the last 4 of the 600 columns, so it starts at index 596.
    EXPECT_EQ(std::string(buf.data()).substr(596), "1.00");
}

} // namespace

// Text machinery of the main configuration file: cleaning, splitting at "=", trimming,
// unquoting and the logical-line reader.
#include "conf_fixture.h"
#include "uil_conf_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

/* Trace-log lines of these checks go to a temporary root. */
class ConfLineTest : public ConfRootTest {};

// Key mode drops blanks, quotes, semicolons, control bytes and bytes of 0x80 and above, and cuts
// at "#". Rule mode keeps blanks and quotes because values may contain blanks. In the fifth case
// the blank between ";" and "#" therefore survives as the last character of the result.
TEST_F(ConfLineTest, CleaningModes)
{
    struct Case {
        const char *in;
        int32_t mode;
        const char *out;
    } cases[] = {
        {"  timezone_offset = \"60\"; # local", UIL_CFG_FILTER_KEY, "timezone_offset=60"},
        {"log_disk = a b;\r\n", UIL_CFG_FILTER_KEY, "log_disk=ab"},
        {"x\t=\x01y\x7f\xc3\xa9\n", UIL_CFG_FILTER_KEY, "x=y"},
        {"# version = 3", UIL_CFG_FILTER_KEY, ""},
        {"ruler_name = \"a b\", vendor_id = \"V\"; # c", UIL_CFG_FILTER_RULE,
         "ruler_name = \"a b\", vendor_id = \"V\" "},
        {"ruler_name = \"a;b\"\t\n", UIL_CFG_FILTER_RULE, "ruler_name = \"ab\""},
    };
    for (const Case &c : cases) {
        // The filter shortens the text in place, so it needs a writable copy; c_str() ends at the
        // new terminator while line.size() keeps the old length.
        std::string line = c.in;
        ASSERT_EQ(UIL_CfgLineFilter(line.data(), c.mode), MPI_RET_OK);
        EXPECT_STREQ(line.c_str(), c.out) << c.in;
    }
    EXPECT_EQ(UIL_CfgLineFilter(nullptr, 0), MPI_RET_FAIL);
}

TEST_F(ConfLineTest, SplitAtEquals)
{
    // For a key, leading "=" are skipped and the text up to the next "=" is taken, so "=a=b" gives
    // "a". For a value, a second "=" anywhere or an empty right side is a failure.
    struct Case {
        const char *src;
        int32_t part;
        bool ok;
        const char *out;
    } cases[] = {
        {"a=b", UIL_CFG_PART_VALUE, true, "b"},    {"a=b=c", UIL_CFG_PART_VALUE, false, ""},
        {"=a=b", UIL_CFG_PART_VALUE, false, ""},   {"a==b", UIL_CFG_PART_VALUE, false, ""},
        {"a=", UIL_CFG_PART_VALUE, false, ""},     {"ab", UIL_CFG_PART_VALUE, false, ""},
        {"a=b", UIL_CFG_PART_KEY, true, "a"},      {"a=b=c", UIL_CFG_PART_KEY, true, "a"},
        {"=a=b", UIL_CFG_PART_KEY, true, "a"},     {"a==b", UIL_CFG_PART_KEY, true, "a"},
        {"===", UIL_CFG_PART_KEY, false, ""},      {"abcd=e", UIL_CFG_PART_KEY, false, ""},
    };
    for (const Case &c : cases) {
        // Filled without a terminator, so an empty string after a failure proves that the call
        // wrote it. Four bytes hold three characters, which is why the key of "abcd=e" fails.
        char buf[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(UIL_GetStringFromEqual(c.src, buf, sizeof(buf), c.part), c.ok) << c.src;
        EXPECT_STREQ(buf, c.out) << c.src;
    }
}

TEST_F(ConfLineTest, TrimAndUnquote)
{
    std::string t = "  a b  ";
    UIL_FilterBeginEndSpace(t.data());
    EXPECT_STREQ(t.c_str(), "a b");
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {{"\"x y\"", "x y"}, {"\"x", "\"x"}, {"x\"", "x\""}, {"\"", ""}, {"\"\"", ""}};
    for (const Case &c : cases) {
        std::string s = c.in;
        // Quotes go only as a pair. A lone quote is both first and last character and so leaves an
        // empty string.
        UIL_FilterBeginEndChar(s.data(), '"');
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
}

std::vector<std::string> ReadLogicalLines(const std::string &text, uint32_t len)
{
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    std::vector<std::string> lines;
    // The buffer is as long as the caller asks, so that a length of 4 can force cut lines; each
    // line is copied out before the next read overwrites it.
    std::vector<char> buf(len);
    while (UIL_ReadLineFromFile(buf.data(), len, f) != nullptr) {
        lines.emplace_back(buf.data());
    }
    fclose(f);
    return lines;
}

TEST_F(ConfLineTest, LogicalLines)
{
    using L = std::vector<std::string>;
    // The backslash stands before "b", not at the end of the line, and still joins: it and the
    // line feed vanish.
    EXPECT_EQ(ReadLogicalLines("a\\b\nc\nd\n", 512), (L{"abc\n", "d\n"}));
    EXPECT_EQ(ReadLogicalLines("last", 512), (L{"last"}));
    /* The rest of an over-long logical line, also across a backslash, is no line of its own. */
    EXPECT_EQ(ReadLogicalLines("abcdefgh\\\nijk\nnext\n", 4), (L{"abc", "nex"}));
    // "abc" fills the buffer, so its line feed is dropped and must not come back as an empty line.
    EXPECT_EQ(ReadLogicalLines("abc\nok\n", 4), (L{"abc", "ok\n"}));
}

TEST_F(ConfLineTest, PhysicalLinesSkipTheRestOfAnOverLongLine)
{
    const std::string text = std::string(600, 'x') + "version=9\nnext";
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    char buf[512];
    std::vector<std::string> lines;
    // A limit of 511 yields 510 characters; the other 90 and "version=9" must not surface, or the
    // tail would read as a setting.
    while (UIL_ReadPhysicalLine(buf, 511, f)) {
        lines.emplace_back(buf);
    }
    fclose(f);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], std::string(510, 'x'));
    EXPECT_EQ(lines[1], "next");
}

}  // namespace

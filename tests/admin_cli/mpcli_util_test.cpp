// The small utilities: trimming, centring, rules, digit counts, lower-casing, free space and
// canonical paths.
#include <gmock/gmock.h>

#include <filesystem>
#include <sys/vfs.h>

#include "mpcli_test_env.h"
#include "mpcli_util.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;

// The temporary root of the environment matters to the path test; the string test needs just the
// captured output.
class MpcliUtil : public CliEnv {};

TEST_F(MpcliUtil, TrimCentreRulesDigits)
{
    struct Trim {
        std::string in, out;
    } trims[] = {{"ab  ", "ab"}, {"   ", ""}, {"", ""}, {" a b", " a b"}};
    // Copies each case, because the trim writes its terminator into the string. The all-blank case
    // has to stop at the start of the buffer, and leading blanks stay.
    for (Trim t : trims) {
        MPCLI_ClearStrEndSpace(t.in.data());
        EXPECT_STREQ(t.in.c_str(), t.out.c_str());
    }
    // An odd number of blanks puts the extra one on the right: "abc" in 10 leaves 7, split into 3
    // and 4. A width smaller than the text prints the text uncut.
    struct Centre {
        const char *text;
        uint32_t width;
        std::string out;
    } centres[] = {{"abc", 10, "   abc    "}, {"ab", 5, " ab  "}, {"abc", 0, "abc"},
                   {"abc", 3, "abc"},        {"abcd", 2, "abcd"}, {"", 2, "  "}};
    for (const Centre &c : centres)
        EXPECT_EQ(Output([&] { MPCLI_CoutStrInMiddleSpace(c.text, c.width); }), c.out) << c.text << c.width;
    // The format is expanded before centring: "4-x" has 3 characters, so a width of 7 leaves 2
    // blanks on either side.
    EXPECT_EQ(Output([] { MPCLI_PrintCentredFormat(7, "%d-%s", 4, "x"); }), "  4-x  ");
    EXPECT_EQ(Output([] { MPCLI_PrintDashLine(0); }), "");
    EXPECT_EQ(Output([] { MPCLI_PrintDashLine(3); }), "---");
    EXPECT_EQ(Output([] { MPCLI_PrintEqualLine(4); }), "====");
    // Zero still takes one column.
    EXPECT_EQ(MPCLI_GetDigit(0), 1u);
    // 10 is the digit count of 4294967295, the value -1 has as an unsigned 32-bit number.
    EXPECT_EQ(MPCLI_GetDigit(-1), 10u);
    EXPECT_EQ(MPCLI_GetDigit(16383), 5u);

    char text[] = "AbC-É9xY";
    MPCLI_StrToLower(text, 3);
    EXPECT_STREQ(text, "abc-É9xY");
    // The count is larger than the array, so the call has to stop at the terminator. The letter
    // outside ASCII stays as it is.
    MPCLI_StrToLower(text, 100);
    EXPECT_STREQ(text, "abc-É9xy");
}

TEST_F(MpcliUtil, FreeSpaceAndCanonicalPaths)
{
    struct statfs fs;
    // Makes sure that the root can be queried at all, since 0 is also the function's answer to a
    // failure.
    ASSERT_EQ(statfs(root_.c_str(), &fs), 0);
    const uint64_t kib = MPICLI_GetDiskFreeSpace(root_.c_str());
    EXPECT_GT(kib, 0u);
    EXPECT_EQ(MPICLI_GetDiskFreeSpace((root_ + "/missing").c_str()), 0u);
    EXPECT_EQ(MPICLI_GetDiskFreeSpace(nullptr), 0u);

    namespace fs_ = std::filesystem;
    fs_::create_directories(root_ + "/a/b");
    fs_::create_directory_symlink(root_ + "/a/b", root_ + "/link");
    const std::string canonical = fs_::canonical(root_ + "/a/b").string();
    char path[4096];
    // The link has to be followed before ".." is applied: link leads to a/b, its parent is a, and
    // b below that is a/b again. Shortening the text alone would give root_/b, which does not
    // exist.
    snprintf(path, sizeof(path), "%s/link/../b/.", root_.c_str());
    EXPECT_EQ(MPCLI_CanonicalizeFilePath(path, sizeof(path)), 1024);
    EXPECT_EQ(std::string(path), canonical);
    snprintf(path, sizeof(path), "%s/link", root_.c_str());
    EXPECT_EQ(MPCLI_CanonicalizeFilePath(path, sizeof(path)), 1024);
    EXPECT_EQ(std::string(path), canonical);

    const std::string missing = root_ + "/nothing/here";
    snprintf(path, sizeof(path), "%s", missing.c_str());
    // 1030 is the failure code, 1024 the success above. A path that cannot be resolved stays in
    // the buffer unchanged, unlike one that does not fit.
    EXPECT_EQ(MPCLI_CanonicalizeFilePath(path, sizeof(path)), 1030);
    EXPECT_EQ(std::string(path), missing);
    // A canonical path longer than the caller's size empties the buffer.
    char small[256];
    snprintf(small, sizeof(small), "%s", root_.c_str());
    EXPECT_EQ(MPCLI_CanonicalizeFilePath(small, 8), 1030);
    EXPECT_STREQ(small, "");
    // "/" resolves on its own, so the refusal comes from the size: 4096 was accepted above, 5000
    // is not.
    char big[5000] = "/";
    EXPECT_EQ(MPCLI_CanonicalizeFilePath(big, sizeof(big)), 1030);
}

}  // namespace

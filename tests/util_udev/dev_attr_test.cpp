// Attribute files and the text helpers of the device programs. This program runs without a udev
// test bed under a root of its own, so the attribute helpers take their sys paths under that root,
// and no udev context is made that would read the machine's own /sys.
#include <gmock/gmock.h>

#include <cstring>

#include "uia_test_env.h"
#include "util_dev_attr.h"
#include "util_host_devices.h"
#include "util_udev.h"
#include "vx_root.h"

namespace {

using uiatest::Env;

class DevAttr : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        std::filesystem::create_directories(Under(dir_));
    }
    void Put(const std::string &name, const std::string &text) const
    {
        std::ofstream(Under(dir_ + "/" + name)) << text;
    }
    // The sys path the helpers are given: found under the root.
    const std::string dir_ = "/sys/attr";
};

TEST_F(DevAttr, Read)
{
    struct Case {
        const char *what;
        std::string text;
        int32_t size;
        int ret;
        std::string got;
    } cases[] = {
        {"line feed dropped", std::string(63, 'w') + "\n", 255, 64, std::string(63, 'w')},
        {"empty attribute", "", 255, 0, ""},
        {"no line feed", "- - -", 255, 5, "- - -"},
        {"only what fits before the terminator", "123456789", 5, 4, "1234"},
        {"inner line feed stays", "a\nb\n", 255, 4, "a\nb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Put("attr", c.text);
        char buf[300];
        memset(buf, '#', sizeof(buf));
        EXPECT_EQ(INTF_UTIL_Read(dir_.c_str(), "attr", buf, c.size), c.ret);
        EXPECT_EQ(std::string(buf), c.got);
        EXPECT_EQ(buf[c.size], '#');  // nothing written past the size
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DevAttr, PathLimitsAndFailures)
{
    char buf[16] = {0};
    // dir + "/" + file: 254 characters fit, 255 do not.
    const std::string base = "/p";
    std::filesystem::create_directories(Under(base));
    const std::string fits(254 - base.size() - 1, 'f');
    std::ofstream(Under(base + "/" + fits)) << "x";
    EXPECT_EQ(INTF_UTIL_Read(base.c_str(), fits.c_str(), buf, sizeof(buf)), 1);
    const std::string over = fits + "g";
    EXPECT_EQ(INTF_UTIL_Read(base.c_str(), over.c_str(), buf, sizeof(buf)), -1);
    EXPECT_EQ(INTF_UTIL_Write(base.c_str(), over.c_str(), "1", 1), -1);
    EXPECT_EQ(INTF_UTIL_Read(dir_.c_str(), "missing", buf, sizeof(buf)), -1);
    EXPECT_EQ(INTF_UTIL_Read(dir_.c_str(), "missing", buf, -1), -1);
    EXPECT_EQ(INTF_UTIL_Write(dir_.c_str(), "nodir/missing", "1", 1), -1);
    Put("delete", "");
    EXPECT_EQ(INTF_UTIL_Write(dir_.c_str(), "delete", "1", -1), -1);
    EXPECT_EQ(INTF_UTIL_Read(dir_.c_str(), ".", buf, sizeof(buf)), -1);  // read fails: a directory
    std::vector<std::string> bodies;
    for (const uiatest::TraceLine &l : Lines()) bodies.push_back(l.body);
    EXPECT_THAT(bodies, testing::ElementsAre(
                            "structure full name fail with dir{" + base + "} file{" + over + "}.",
                            "structure full name fail with path{" + base + "} file{" + over + "}.",
                            "open file{" + dir_ + "/missing} failed!",
                            "open file{" + dir_ + "/nodir/missing} failed!",
                            "read fail in file{" + dir_ + "/.} with ret{-1}."));
}

TEST_F(DevAttr, Write)
{
    Put("scan", "");
    EXPECT_EQ(INTF_UTIL_Write(dir_.c_str(), "scan", "- - -", 5), 5);
    EXPECT_EQ(INTF_UTIL_Write(dir_.c_str(), "scan", "1", 0), 0);
    std::ifstream in(Under(dir_ + "/scan"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "- - -");  // opened without truncation: the attribute takes one write
}

// Under a root of its own and without a udev test bed the machine's devices are out of reach: no
// udev context is made, so no walk reads the host's /sys; under the real root they are reachable.
std::vector<std::string> g_walked;
void Walked(const char *sysPath, struct udev_device *) { g_walked.emplace_back(sysPath); }

TEST_F(DevAttr, TheMachinesDevicesAreOutOfReachUnderARoot)
{
    EXPECT_FALSE(UTIL_HostDevicesReachable());
    EXPECT_EQ(UTIL_UdevNew(), nullptr);
    g_walked.clear();
    EXPECT_NE(INTF_UTIL_UdevGetDevice("block", Walked), 1024);
    EXPECT_TRUE(g_walked.empty());
    std::vector<std::string> bodies;
    for (const uiatest::TraceLine &l : Lines()) bodies.push_back(l.body);
    EXPECT_THAT(bodies, testing::Contains("udev refused: " + std::string(UTIL_HostDevicesRefusal()) + "."));
    char out[4096];
    EXPECT_EQ(UTIL_ResolveSysPath("/sys/block/sda", out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), Under("/sys/block/sda"));

    vxroot::set_root("/");
    EXPECT_TRUE(UTIL_HostDevicesReachable());
    EXPECT_EQ(UTIL_ResolveSysPath("/sys/block/sda", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "/sys/block/sda");
    vxroot::set_root(root_);
}

TEST(StrSplit, TokensInOrder)
{
    struct Case {
        const char *text;
        const char *sep;
        std::vector<std::string> tokens;
    } cases[] = {
        {"left::right", "::", {"left", "right"}},
        {"whole", "::", {"whole"}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"ab", "abc", {"ab"}},  // separator longer than the text
        {"a,b", "", {"a,b"}},
        {"", ",", {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string copy = c.text;
        char *cursor = copy.data();
        std::vector<std::string> got;
        for (int i = 0; i < 10 && cursor != nullptr; ++i) got.push_back(UTIL_StrSplitBySeparator(&cursor, c.sep));
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(cursor, nullptr);
        EXPECT_EQ(UTIL_StrSplitBySeparator(&cursor, c.sep), nullptr);
    }
    char text[] = "a b";
    char *cursor = text;
    EXPECT_EQ(UTIL_StrSplitBySeparator(&cursor, nullptr), nullptr);
    EXPECT_EQ(cursor, text);
    EXPECT_EQ(UTIL_StrSplitBySeparator(nullptr, " "), nullptr);
}

TEST(TextTests, DigitsHexAndTrim)
{
    struct Case {
        const char *text;
        bool digit, hex;
    } cases[] = {
        {"", true, true},     {"0123456789", true, true}, {"09aFbE", false, true},
        {"12 ", false, false}, {"0x1f", false, false},     {"g", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UTIL_IsDigitString(c.text), c.digit) << c.text;
        EXPECT_EQ(UTIL_IsHexString(c.text), c.hex) << c.text;
    }
    EXPECT_FALSE(UTIL_IsDigitString(nullptr));
    EXPECT_FALSE(UTIL_IsHexString(nullptr));

    struct Trim {
        std::string text;
        int32_t size;
        std::string want;
    } trims[] = {
        {"ACME    ", 9, "ACME"},   {"    ", 5, ""},           {"A B ", 5, "A B"},
        {"tab\t", 5, "tab\t"},     {"ACME    ", 8, "ACME    "},  // does not end within the size
        {"ACME  ", 0, "ACME  "},
    };
    for (const Trim &t : trims) {
        std::vector<char> buf(t.text.begin(), t.text.end());
        buf.push_back('\0');
        UTIL_TrimTailSpace(buf.data(), t.size);
        EXPECT_EQ(std::string(buf.data()), t.want) << "[" << t.text << "] " << t.size;
    }
    UTIL_TrimTailSpace(nullptr, 4);
}

TEST(TextTests, BytesToHex)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17 + 10);
    char buf[40];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(UTIL_BytesToHexString(bytes, 16, buf, 32), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(UTIL_BytesToHexString(bytes, 16, buf, 33), MPI_RET_OK);
    EXPECT_STREQ(buf, "0a1b2c3d4e5f708192a3b4c5d6e7f809");
    EXPECT_EQ(buf[33], '#');
    EXPECT_EQ(UTIL_BytesToHexString(bytes, 0, buf, 1), MPI_RET_OK);
    EXPECT_STREQ(buf, "");
    // Twice a count above 2^31 does not wrap to a length that seems to fit.
    EXPECT_EQ(UTIL_BytesToHexString(bytes, 0x80000001u, buf, 40), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(UTIL_BytesToHexString(nullptr, 1, buf, 40), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(UTIL_BytesToHexString(bytes, 1, nullptr, 40), MPI_RET_INVALID_PARAM);
}

}  // namespace

// Device-side reader of the support-array rules ("\x20" matching, the rule list from the file)
// and the general line reader.
#include "conf_fixture.h"

#include "util_fixed_open.h"
#include "util_rule_reader.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

UDEV_PRODUCT_RULE_T MakeRule(const char *vendor, const char *product)
{
    // Zeroing leaves the name, the driver and the link empty. strcpy checks no length, so callers
    // must pass texts that fit the fields; the longest used here has 63 characters.
    UDEV_PRODUCT_RULE_T r {};
    strcpy(r.vendor_id, vendor);
    strcpy(r.product_id, product);
    return r;
}

/* Trace-log lines of these checks go to a temporary root. */
class RuleReaderTest : public ConfRootTest {};

// The device's product may end in any number of the four-character sequence "\x20", which is
// removed before an exact comparison. Real blanks, a cut "\x2" and a sequence in the middle are
// not removed, and the vendor is compared as it stands. A null product counts as empty, so it
// matches only a rule without a product.
TEST_F(RuleReaderTest, EscapedBlankMatching)
{
    const UDEV_PRODUCT_RULE_T sansim = MakeRule("VARNEX", "SANSIM");
    const UDEV_PRODUCT_RULE_T vendorOnly = MakeRule("VARNEX", "");
    const std::string p63(63, 'p');
    const UDEV_PRODUCT_RULE_T longest = MakeRule("VARNEX", p63.c_str());
    // Stripped, these 67 characters would equal the rule's 63, but the length is judged first and
    // the match fails.
    const std::string p64 = p63 + "\\x20"; /* fits no 64-byte copy, even if it would strip */
    struct Case {
        const char *vendor;
        const char *product;
        const UDEV_PRODUCT_RULE_T *rule;
        bool match;
    } cases[] = {
        {"VARNEX", "SANSIM", &sansim, true},
        {"VARNEX", "SANSIM\\x20", &sansim, true},
        {"VARNEX", "SANSIM\\x20\\x20\\x20", &sansim, true},
        {"VARNEX", "SANSIM  ", &sansim, false},
        {"VARNEX", "SANSIM\\x2", &sansim, false},
        {"VARNEX", "SAN\\x20SIM", &sansim, false},
        {"VARNEX", "\\x20", &vendorOnly, true},
        {"varnex", "SANSIM", &sansim, false},
        {"VARNEX ", "SANSIM", &sansim, false},
        {nullptr, "SANSIM", &sansim, false},
        {"VARNEX", nullptr, &sansim, false},
        {"VARNEX", nullptr, &vendorOnly, true},
        {"VARNEX", p63.c_str(), &longest, true},
        {"VARNEX", p64.c_str(), &longest, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UDEV_MatchProductStr(c.vendor, c.product, c.rule), c.match)
            << (c.vendor ? c.vendor : "(null)") << "/" << (c.product ? c.product : "(null)");
    }
}

class RuleReaderFileTest : public ConfRootTest {
protected:
    void TearDown() override
    {
        // The rule list is global to the process, so it is emptied before the next test can see
        // it.
        UDEV_FreeProductList();
        ConfRootTest::TearDown();
    }

    std::vector<std::string> Load(const std::string &file)
    {
        Write(kMain, file);
        // Emptying the list first makes sure that what is compared below comes from this file
        // alone.
        UDEV_FreeProductList();
        EXPECT_TRUE(UDEV_InitConfig());
        std::vector<std::string> out;
        // The list is a ring through the global head. Each rule becomes name, vendor, product and
        // driver with bars between them, so that an empty field stays visible: "|X||" has only a
        // vendor.
        for (const UDEV_PRODUCT_RULE_T *r = g_udevProductList.next; r != &g_udevProductList;
             r = r->next) {
            out.push_back(std::string(r->ruler_name) + "|" + r->vendor_id + "|" + r->product_id +
                          "|" + r->driver);
        }
        return out;
    }
};

// Each file's rules, and whether the file is one that every reader takes alike: a program that
// acts on the rules (gives devices back when no rule names them) must tell a file it may not take
// from one without arrays.
TEST_F(RuleReaderFileTest, RuleLists)
{
    using V = std::vector<std::string>;
    // The name alone takes up 531 characters, more than a line may have, so the vendor behind it
    // must never show up as a rule.
    const std::string over =
        "ruler_name=" + std::string(520, 'a') + ",vendor_id=EVIL,product_id=X\n";
    // The line feed is left off so that the cases can end, extend or cut the line. Its first 60
    // characters stop two letters into product_id, which leaves a rule with a vendor and an empty
    // product.
    const std::string rule =
        "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
        "driver = \"kq-default\";";
    static const char kBinary[] = "\x7f" "ELF\x02\x01\x01\0\0\0\n[vendors]\nvendor_id=X\n";
    // The explicit size keeps the zero bytes; building the string from the pointer alone would end
    // at the first of them.
    const std::string binary(kBinary, sizeof(kBinary) - 1);
    constexpr UDEV_RULE_FILE_E kRead = UDEV_RULE_FILE_READ;
    constexpr UDEV_RULE_FILE_E kRefused = UDEV_RULE_FILE_REFUSED;
    // Rules and state are checked apart because a refused file can still fill the list: "A B" is
    // listed as "AB", and a rule cut short is listed without its product. Behind the section line
    // even "[common]" becomes a rule with empty fields. A filled list is therefore no sign that
    // the file may be acted on.
    struct Case {
        const char *name;
        std::string file;
        V rules;
        UDEV_RULE_FILE_E state;
    } cases[] = {
        {"no [vendors] line", "[common]\nruler_name=r,vendor_id=V\n", {}, kRefused},
        {"standard rule line",
         "[common]\n[vendors]\nruler_name = \"Ruler_VARNEX_SANSIM\", vendor_id = \"VARNEX\", "
         "product_id = \"SANSIM\", driver = \"kq-default\";\n",
         {"Ruler_VARNEX_SANSIM|VARNEX|SANSIM|kq-default"}, kRead},
        {"an empty [vendors] section names no array", "[common]\nversion = \"2\";\n[vendors]\n", {}, kRead},
        {"more than four pairs: the keys of the driver's own are passed over",
         "[common]\n[vendors]\n" + rule.substr(0, rule.size() - 1) + ", max_qdepth_per_disk = 256, sn = \"S1\";\n",
         {"Ruler_VARNEX_VX5600|VARNEX|VX5600|kq-default"}, kRead},
        {"a commented-out rule names no array",
         "[common]\n[vendors]\n  # ruler_name = \"r\", vendor_id = \"OLD\", product_id = \"P\";\n", {}, kRead},
        {"blanks inside a value vanish here, which the other readers keep", "[common]\n[vendors]\nvendor_id = \"A B\";\n",
         {"|AB||"}, kRefused},
        {"control bytes and bytes of 0x80 and above vanish",
         "[vendors]\nvendor_id=VA\x01R\x1fNEX\xc3\xa9\xff,product_id=SAN\x80SIM\x1b\n", {"|VARNEX|SANSIM|"}, kRefused},
        {"bytes of 0x80 and above in a comment",
         "[common]\n# caf\xc3\xa9\n[vendors]\nruler_name=r,vendor_id=K;\n", {"r|K||"}, kRead},
        {"binary garbage", binary, {"|X||"}, kRefused},
        {"backslash in the middle joins the next line",
         "[common]\n[vendors]\nruler_name=r,vendor_\\\nid=C,product_id=D;\n", {"r|C|D|"}, kRead},
        {"last line without line feed is read here, not by the driver", "[common]\n[vendors]\nruler_name=r,vendor_id=E;",
         {"r|E||"}, kRefused},
        {"cut inside the last rule line", "[common]\n[vendors]\n" + rule.substr(0, 60),
         {"Ruler_VARNEX_VX5600|VARNEX||"}, kRefused},
        {"cut right after the section line", "[common]\n[vendors]", {}, kRefused},
        {"pair without '=' does not inherit", "[vendors]\nvendor_id=F,product_id\n", {"|F||"}, kRefused},
        {"a value too long for its field drops the rule",
         "[vendors]\nvendor_id=" + std::string(64, 'v') + "\nvendor_id=J\n", {"|J||"}, kRefused},
        {"later headers are rules with empty fields", "[vendors]\n[common]\nvendor_id=G\n", {"|||", "|G||"}, kRefused},
        {"rest of an over-long line is skipped", "[vendors]\n" + over + "vendor_id=H\n", {"|H||"}, kRefused},
        {"over-long line joined by a backslash is skipped whole",
         "[vendors]\nruler_name=" + std::string(520, 'a') + "\\\n,vendor_id=EVIL\nvendor_id=I\n", {"|I||"}, kRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Load has to come first, as it writes the file that the state calls below judge.
        EXPECT_EQ(Load(c.file), c.rules);
        // Starting at -1 proves that the call sets the number. It is 0 for refused files too,
        // since they could be read.
        int err = -1;
        UTIL_CONF_VERDICT_T verdict = {};
        EXPECT_EQ(UDEV_GetRuleFileState(&err, &verdict), c.state);
        EXPECT_EQ(err, 0);
        // The state is the verdict that the writers of the file give on the same bytes.
        EXPECT_EQ(verdict.verdict, UTIL_ConfJudge(c.file.data(), c.file.size(), nullptr));
        char refusal[256];
        // The result is true when there is a reason to refuse, and only then is the text looked
        // at.
        EXPECT_EQ(UDEV_RuleFileRefusal(refusal, sizeof(refusal)), c.state != kRead);
        if (c.state != kRead) {
            EXPECT_THAT(refusal, ::testing::StartsWith("/etc/vx_plus.conf: "));
        }
    }
    Load("[common]\n[vendors]\n" + rule + "\nruler_name=r, colour=red, vendor_id=X;\n");
    char refusal[256];
    ASSERT_TRUE(UDEV_RuleFileRefusal(refusal, sizeof(refusal)));
    EXPECT_STREQ(refusal, "/etc/vx_plus.conf: bad rule (line 4: unknown key \"colour\")");
}

TEST_F(RuleReaderFileTest, SupportQuestions)
{
    Load("[vendors]\nvendor_id=VARNEX,product_id=SANSIM\nvendor_id=ONLYV\n");
    EXPECT_TRUE(UDEV_DeviceIsSupport("VARNEX", "SANSIM\\x20\\x20"));
    EXPECT_FALSE(UDEV_DeviceIsSupport("VARNEX", "OTHER"));
    // The rule for ONLYV names no product, so a device without one matches it; the VARNEX rule
    // names one and does not match such a device.
    EXPECT_TRUE(UDEV_DeviceIsSupport("ONLYV", nullptr));
    EXPECT_FALSE(UDEV_DeviceIsSupport("VARNEX", nullptr));
    UDEV_FreeProductList();
    // With no list loaded the answer is plainly false, the same as for an unsupported array, so
    // this question alone cannot tell the two apart.
    EXPECT_FALSE(UDEV_DeviceIsSupport("VARNEX", "SANSIM"));

    ASSERT_EQ(unlink(Real(kMain).c_str()), 0);
    EXPECT_FALSE(UDEV_InitConfig());
    EXPECT_FALSE(UDEV_DeviceIsSupport("VARNEX", "SANSIM"));
    int err = 0;
    // The verdict may be left out by passing null; the error number alone then says why the file
    // was not read.
    EXPECT_EQ(UDEV_GetRuleFileState(&err, nullptr), UDEV_RULE_FILE_UNREAD);
    EXPECT_EQ(err, ENOENT);
    char refusal[256];
    ASSERT_TRUE(UDEV_RuleFileRefusal(refusal, sizeof(refusal)));
    EXPECT_STREQ(refusal, "/etc/vx_plus.conf cannot be read (No such file or directory)");

    // Anything but a regular file in its place (a directory) gives no rules either.
    ASSERT_EQ(mkdir(Real(kMain).c_str(), 0755), 0);
    EXPECT_FALSE(UDEV_InitConfig());
    // An empty ring is a head that points to itself. A failed load must leave it like that, or
    // walks such as the one in Load would not end properly.
    EXPECT_EQ(g_udevProductList.next, &g_udevProductList);
    EXPECT_EQ(UDEV_GetRuleFileState(&err, nullptr), UDEV_RULE_FILE_UNREAD);
    // A directory has no system error number to report here, so a value of its own stands for it
    // and gets its own wording in the refusal.
    EXPECT_EQ(err, UTIL_FIXED_NOT_REGULAR);
    ASSERT_TRUE(UDEV_RuleFileRefusal(refusal, sizeof(refusal)));
    EXPECT_STREQ(refusal, "/etc/vx_plus.conf cannot be read (not a regular file)");
    ASSERT_EQ(rmdir(Real(kMain).c_str()), 0);
}

struct Collected {
    std::vector<std::string> lines;
    // Index of the line at which Collect fails; the default is never reached, so all lines are
    // taken.
    size_t failAt = SIZE_MAX;
};

MPI_RESULT_E Collect(char *line, uint32_t len, void *data)
{
    Collected *c = static_cast<Collected *>(data);
    EXPECT_EQ(strlen(line), len);
    // The test comes before the line is stored, so the refused line is missing from the result:
    // with failAt 1, "a" is kept and "b" is not.
    if (c->lines.size() == c->failAt) {
        return MPI_RET_FAIL;
    }
    c->lines.emplace_back(line, len);
    return MPI_RET_OK;
}

class LineReaderTest : public ConfRootTest {};

// This reader differs from UIL_ReadLineFromFile. A backslash before the line feed joins the lines
// but stays in the text, line feeds are removed, and a line that is too long is skipped whole
// instead of being delivered cut. Empty lines still reach the callback.
TEST_F(LineReaderTest, LinesReachTheCallback)
{
    using V = std::vector<std::string>;
    // These two lengths stand on either side of the limit: 510 characters are delivered, one more
    // is not.
    const std::string l510(510, 'x');
    const std::string l511(511, 'y');
    // Appended in place: a temporary's operator+ trips a false bounds warning in the compiler's
    // inlined string copy.
    const std::string twoLong = l510 + "\n" + l511 + "\nz\n";
    std::string tooLong(700, 'w');
    tooLong += "\nz\n";
    struct Case {
        const char *name;
        std::string file;
        V lines;
    } cases[] = {
        {"backslash before the line feed stays", "a\\\nb\n\nc\n", {"a\\b", "", "c"}},
        {"510 characters delivered, 511 skipped", twoLong, {l510, "z"}},
        {"longer lines are skipped whole", tooLong, {"z"}},
        {"last line without line feed", "a\nb", {"a", "b"}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Write("/etc/lines.txt", c.file);
        Collected got;
        EXPECT_EQ(INTF_UTIL_ReadFileHandleByLine("/etc/lines.txt", &got, Collect), MPI_RET_OK);
        EXPECT_EQ(got.lines, c.lines);
    }
    Collected stop;
    stop.failAt = 1;
    Write("/etc/lines.txt", "a\nb\nc\n");
    // A failing callback ends the reading at once, so "c" is never offered, and the caller gets
    // 1050 instead of MPI_RET_OK.
    EXPECT_EQ(INTF_UTIL_ReadFileHandleByLine("/etc/lines.txt", &stop, Collect), 1050);
    EXPECT_EQ(stop.lines, (V{"a"}));
    EXPECT_EQ(INTF_UTIL_ReadFileHandleByLine("/etc/missing.txt", &stop, Collect), MPI_RET_FAIL);
}

}  // namespace

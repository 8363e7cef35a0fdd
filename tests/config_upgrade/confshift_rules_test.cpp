// The rules confshift carries: every rule line this release takes, from the current file or the
// backup, comes through as it stands; and a rewrite that would not read back as composed is not
// written.
#include "confshift_env.h"
#include "rule_edit_cases.h"

namespace cfguptest {
namespace {

// The backup paths are named whole: the files of this program share one unit of compilation, and
// others hold file-local names of the same spelling.

const std::string kWrittenHead = "[common]\nversion = 2;\n[vendors]\n";

bool LeftSomethingBehind(const std::vector<std::string> &log)
{
    for (const std::string &line : log) {
        if (line.find("left behind") != std::string::npos) return true;
    }
    return false;
}

TEST_F(ConfshiftTest, EveryRuleThisReleaseTakesIsCarriedWhole)
{
    for (const ruleedit::RuleEdit &c : ruleedit::RuleEdits()) {
        SCOPED_TRACE(c.name);
        // From the backup of an older release, after the current file's rule.
        Put(kConf, (ruleedit::kHead + ruleedit::kShipped).c_str());
        Put(cfguptest::kOldConf, (ruleedit::kHead + c.lines).c_str());
        Put(kXml, kCurXml);
        testproc::Result r = Run({"-r5"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Read(kConf), kWrittenHead + ruleedit::kShipped + c.carried);
        EXPECT_FALSE(LeftSomethingBehind(Log()));

        // From the current file, before the backup's rule.
        Put(kConf, (ruleedit::kHead + c.lines).c_str());
        Put(cfguptest::kOldConf, (ruleedit::kHead + ruleedit::kShipped).c_str());
        Put(cfguptest::kOldXml, kCurXml);
        r = Run({"-r8"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Read(kConf), kWrittenHead + c.carried + ruleedit::kShipped);
        EXPECT_FALSE(LeftSomethingBehind(Log()));
    }
    // A backup whose last rule lacks its line feed: the rule is carried with one.
    const std::string last = "ruler_name = nolf, vendor_id = ACME, product_id = NOLF;";
    Put(kConf, (ruleedit::kHead + ruleedit::kShipped).c_str());
    Put(cfguptest::kOldConf, (ruleedit::kHead + last).c_str());
    EXPECT_EQ(Run({"-r5"}).status, 0);
    EXPECT_EQ(Read(kConf), kWrittenHead + ruleedit::kShipped + last + "\n");
}

// An old rule that this release would not take as its line stands is rebuilt from its vendor and
// product when that rebuilt line is one it takes, and else left behind: either way the sound rules
// beside it are carried, the command succeeds, and standard error names the backup's line and why.
TEST_F(ConfshiftTest, AnOldRuleThatCannotBeTakenIsLeftBehindAndNamed)
{
    const std::string sound = "ruler_name = \"ok\", vendor_id = \"ACME\", product_id = \"OK\", driver = \"kq-default\";\n";
    const std::string bak = std::string(cfguptest::kOldConf) + ": the rule on line 5 is ";
    const struct {
        const char *name;
        std::string rule;     // the backup's line 5, after the sound rule on line 4
        std::string carried;  // what comes of it in the current file
        std::string printed;
    } cases[] = {
        {"an unknown key: rebuilt", "ruler_name = R3, vendor_id = ACME, product_id = OLD, colour = red, driver = kq-old;\n",
         "ruler_name = \"Ruler_ACME_OLD\", vendor_id = \"ACME\", product_id = \"OLD\", driver = \"kq-default\";\n",
         bak + "not taken as it stands (unknown key \"colour\"): rebuilt from its vendor and product with driver "
               "kq-default, left behind: ruler_name = R3, colour = red, driver = kq-old\n"},
        {"a last line whose backslash finds no line after it: rebuilt",
         "ruler_name = BS, vendor_id = ACME, product_id = BS, driver = kq-old;\\",
         "ruler_name = \"Ruler_ACME_BS\", vendor_id = \"ACME\", product_id = \"BS\", driver = \"kq-default\";\n",
         bak + "not taken as it stands (a line that never ends): rebuilt from its vendor and product with driver "
               "kq-default, left behind: ruler_name = BS, driver = kq-old\n"},
        {"a single-quoted vendor", "ruler_name = \"q\", vendor_id = 'NVQ1', product_id = \"P1\", driver = \"d\";\n", "",
         bak + "left behind: not taken as it stands (a quote inside the value of \"vendor_id\") nor rebuilt (a quote "
               "inside the value of \"ruler_name\")\n"},
        {"a vendor of 9 characters", "ruler_name = L, vendor_id = NINECHARS, product_id = P, driver = d;\n", "",
         bak + "left behind: not taken as it stands (the value of \"vendor_id\" is longer than 8 characters) nor rebuilt "
               "(no usable vendor_id)\n"},
        {"a '#' in a value", "ruler_name = H, vendor_id = AC#ME, product_id = P, driver = d;\n", "",
         bak + "left behind: not taken as it stands (no closing ';') nor rebuilt (no driver)\n"},
        {"an unknown key and no driver", "ruler_name = U, vendor_id = ACME, product_id = U, colour = red;\n", "",
         bak + "left behind: not taken as it stands (unknown key \"colour\") nor rebuilt (no driver)\n"},
        {"an unknown key and no product: rebuilt as a rule of the vendor",
         "ruler_name = R4, vendor_id = ACME, colour = red, driver = kq-old;\n",
         "ruler_name = \"Ruler_ACME_stub\", vendor_id = \"ACME\", driver = \"kq-default\";\n",
         bak + "not taken as it stands (unknown key \"colour\"): rebuilt from its vendor and product with driver "
               "kq-default, left behind: ruler_name = R4, colour = red, driver = kq-old\n"},
        {"narrowed by sn, with an unknown key: not rebuilt into a rule of every LUN of its vendor and product",
         "ruler_name = \"R_W\", vendor_id = \"NVW1\", product_id = \"P1\", sn = \"abc123\", colour = \"red\", "
         "driver = \"kq-old\";\n",
         "",
         bak + "left behind: not taken as it stands (unknown key \"colour\") nor rebuilt (narrowed by sn, which a "
               "rebuild from its vendor and product would drop)\n"},
        {"narrowed by revision_id, with a queue depth out of range: left behind the same way",
         "ruler_name = RV, vendor_id = NVW1, product_id = P1, revision_id = 2.1, max_qdepth_per_disk = 4096, "
         "driver = kq-old;\n",
         "",
         bak + "left behind: not taken as it stands (the value of \"max_qdepth_per_disk\" is not a number from 128 to 2048) nor "
               "rebuilt (narrowed by revision_id, which a rebuild from its vendor and product would drop)\n"},
        {"two rules on one line: the first rebuilt, the second left behind",
         "ruler_name = A, vendor_id = ACME, product_id = A, driver = d; ruler_name = B, vendor_id = ACME, product_id = B, "
         "driver = d;\n",
         "ruler_name = \"Ruler_ACME_A\", vendor_id = \"ACME\", product_id = \"A\", driver = \"kq-default\";\n",
         bak + "not taken as it stands (text after the first ';'): rebuilt from its vendor and product with driver "
               "kq-default, left behind: ruler_name = A, driver = d, ruler_name = B, vendor_id = ACME, product_id = B, "
               "driver = d\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *word : {"-r5", "-r8"}) {
            SCOPED_TRACE(word);
            Put(kConf, (ruleedit::kHead + ruleedit::kShipped).c_str());
            Put(cfguptest::kOldConf, (ruleedit::kHead + sound + c.rule).c_str());
            Put(kXml, kCurXml);
            Put(cfguptest::kOldXml, kCurXml);
            Put(kLog, nullptr);
            const Apart r = RunApart({word});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.printed);
            EXPECT_EQ(Read(kConf), kWrittenHead + ruleedit::kShipped + sound + c.carried);
            // The log says "rebuilt" only of a rule that is written.
            const std::vector<std::string> log = Log();
            const bool rebuilt = std::any_of(log.begin(), log.end(), [](const std::string &l) {
                return l.find("rebuilt from") != std::string::npos;
            });
            EXPECT_EQ(rebuilt, !c.carried.empty()) << ::testing::PrintToString(log);
        }
    }
}

// An old rule is matched to a rule already there by the keys that choose the LUNs it takes over
// (vendor_id, product_id, revision_id, sn): a rule narrowed by a serial number or a revision is
// carried beside the array's rule, one that chooses the same LUNs as a rule of the current file, or
// of the backup before it, is not, and is named with that rule's file and line unless that rule
// is its very line. A second run changes neither file.
TEST_F(ConfshiftTest, AnOldRuleIsMatchedByTheKeysThatChooseItsLuns)
{
    const std::string bak = std::string(cfguptest::kOldConf) + ": the rule on line ";
    const std::string same = " holds a rule of the same vendor_id, product_id, revision_id and sn\n";
    const std::string narrowed =
        "ruler_name = \"Ruler_VARNEX_LUN1\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
        "sn = \"6afa7f922c37dfda2000000000000001\", max_qdepth_per_disk = 256, driver = \"kq-default\";\n";
    const std::string other = "ruler_name = X, vendor_id = VARNEX, product_id = VX5600, max_qdepth_per_disk = 512;\n";
    const std::string acmeA = "ruler_name = A1, vendor_id = ACME, product_id = A, driver = kq-default;\n";
    const std::string acmeA2 = "ruler_name = A2, vendor_id = ACME, product_id = A, driver = kq-lab;\n";
    const std::string revision = "ruler_name = R, vendor_id = VARNEX, product_id = VX5600, revision_id = 2.1;\n";
    const struct {
        const char *name;
        std::string current;  // the current file's rules, from line 4
        std::string old;      // the backup's rules, from line 4
        std::string written;  // the rules of the rewritten file
        std::string printed;
    } cases[] = {
        {"a rule narrowed by a serial number beside the array's rule: carried", ruleedit::kShipped,
         narrowed, ruleedit::kShipped + narrowed, ""},
        {"a rule narrowed by a revision: carried", ruleedit::kShipped, revision, ruleedit::kShipped + revision, ""},
        {"the array's rule with other pairs: not carried, named", ruleedit::kShipped, other, ruleedit::kShipped,
         bak + "4 is not carried: /etc/vx_plus.conf line 4" + same},
        {"the array's rule as it stands in the current file: not carried, not named", ruleedit::kShipped,
         ruleedit::kShipped + narrowed, ruleedit::kShipped + narrowed, ""},
        {"the same, the backup's last line without its line feed", ruleedit::kShipped,
         ruleedit::kShipped.substr(0, ruleedit::kShipped.size() - 1), ruleedit::kShipped, ""},
        {"a rule narrowed the same way: not carried, named", ruleedit::kShipped + narrowed,
         "ruler_name = LUN1, vendor_id = VARNEX, product_id = VX5600, sn = 6afa7f922c37dfda2000000000000001;\n",
         ruleedit::kShipped + narrowed, bak + "4 is not carried: /etc/vx_plus.conf line 5" + same},
        {"a second rule of a vendor the current file lacks: the first carried, the second named",
         ruleedit::kShipped, acmeA + acmeA2, ruleedit::kShipped + acmeA,
         bak + "5 is not carried: " + cfguptest::kOldConf + " line 4" + same},
        {"the same, the backup's line ended by CR LF: the same rule, not named", ruleedit::kShipped,
         ruleedit::kShipped.substr(0, ruleedit::kShipped.size() - 1) + "\r\n", ruleedit::kShipped, ""},
        {"a rule to be rebuilt is matched as its rebuilt line", ruleedit::kShipped,
         "ruler_name = C, vendor_id = VARNEX, product_id = VX5600, colour = red, driver = d;\n",
         ruleedit::kShipped,
         bak + "4 is not carried: not taken as it stands (unknown key \"colour\"), and /etc/vx_plus.conf line 4 holds "
               "a rule of the same vendor_id, product_id, revision_id and sn as its rebuild from its vendor and "
               "product\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *word : {"-r5", "-r8"}) {
            SCOPED_TRACE(word);
            Put(kConf, (ruleedit::kHead + c.current).c_str());
            Put(cfguptest::kOldConf, (ruleedit::kHead + c.old).c_str());
            Put(kXml, kCurXml);
            Put(cfguptest::kOldXml, kCurXml);
            Apart r = RunApart({word});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.printed);
            const std::string conf = Read(kConf);
            const std::string xml = Read(kXml);
            EXPECT_EQ(conf, kWrittenHead + c.written);
            r = RunApart({word});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Read(kConf), conf) << "a second run";
            EXPECT_EQ(Read(kXml), xml) << "a second run";
        }
    }
}

// A key of the current file whose value holds a backslash reads alike where it stands, before a
// comment; rewritten as the last key (the backup holds none), it would join the [vendors] heading to
// it and every rule would be lost: nothing is written, and the command names the file and the line.
TEST_F(ConfshiftTest, ARewriteThatWouldNotReadBackIsNotWritten)
{
    const std::string current = "[common]\nversion = \"2\";\nlog_disk = C:\\x;\n# the disks\n[vendors]\n" + ruleedit::kShipped;
    for (const char *word : {"-r5", "-r8"}) {
        SCOPED_TRACE(word);
        Put(kConf, current.c_str());
        Put(cfguptest::kOldConf, ("[common]\n[vendors]\n" + ruleedit::kShipped).c_str());
        Put(kXml, kCurXml);
        Put(cfguptest::kOldXml, kCurXml);
        const testproc::Result r = Run({word});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "/etc/vx_plus.conf: the new content would be refused: not parsable (line 3: a section header "
                         "joined to the line before it)\n");
        EXPECT_EQ(Read(kConf), current);
    }
}

}  // namespace
}  // namespace cfguptest

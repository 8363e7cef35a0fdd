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

// A key whose value holds a backslash reads alike where it stands, before a comment; rewritten as
// the last key (both files hold it), it would join the [vendors] heading to it and every rule would
// be lost: nothing is written, and the command names the file and the line.
TEST_F(ConfshiftTest, ARewriteThatWouldNotReadBackIsNotWritten)
{
    const std::string current = "[common]\nversion = \"2\";\nlog_disk = C:\\x;\n# the disks\n[vendors]\n" + ruleedit::kShipped;
    for (const char *word : {"-r5", "-r8"}) {
        SCOPED_TRACE(word);
        Put(kConf, current.c_str());
        Put(cfguptest::kOldConf, ("[common]\nlog_disk = C:\\x;\n# the disks\n[vendors]\n" + ruleedit::kShipped).c_str());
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

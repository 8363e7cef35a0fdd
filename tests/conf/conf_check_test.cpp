// The whole-file check of the main configuration file, and the rewrites that a file failing it
// never gets: a key set, a rule added or removed leave the file and its backup as they were and
// name the line that does not read.
#include "conf_fixture.h"
#include "other_user_lock.h"

#include "uil_cfg_cause.h"
#include "uil_conf_check.h"
#include "util_conf_verdict.h"
#include "../../tarq/common/inc/vx_conf_keys.h"
#include "uil_conf_common.h"
#include "uil_conf_vendor.h"
#include "util_waits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Template()
{
    std::ifstream in(VX_CONF_TEMPLATE);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string CauseOf(const std::string &content)
{
    UTIL_CONF_VERDICT_T verdict = {};
    const UTIL_CONF_VERDICT_E got = UTIL_ConfJudge(content.data(), content.size(), &verdict);
    EXPECT_EQ(got, verdict.verdict);
    char cause[UIL_CFG_CAUSE_LEN];
    UTIL_ConfVerdictCause(&verdict, cause, sizeof(cause));
    EXPECT_EQ(got == UTIL_CONF_SOUND, cause[0] == '\0') << cause;
    return cause;
}

// The text, the lines and the headings of a main file: what every reader needs before it takes a
// rule from it.
TEST(ConfVerdict, WhatReadsAsAMainConfigurationFile)
{
    const std::string head = "[common]\nversion = \"2\";\n[vendors]\n";
    const struct {
        const char *name;
        std::string content;
        std::string cause;  // "" for a sound file
    } cases[] = {
        {"the shipped file", Template(), ""},
        {"an empty [vendors] section", head, ""},
        {"comments, blank lines, carriage returns, UTF-8 in a comment, text after a key's ';'",
         "# caf\xc3\xa9\r\n\n \t\n[common]\r\nversion = \"2\"; # two\r\n[vendors]   \r\n# the end", ""},
        {"a rule over two lines joined by a backslash",
         "[common]\n[vendors]\nruler_name = \"a\", vendor_id = \"V\", \\\n  product_id = \"P\", driver = \"d\";\n", ""},
        {"a key line over two lines joined by a backslash", "[common]\nversion = \\\n\"5\";\n[vendors]\n", ""},

        {"empty", "", "no [vendors] section"},
        {"comments and blank lines only", "# made by hand\n\n \t\n", "no [vendors] section"},
        {"key lines before any header, no [vendors]", "version = 2;\n[common]\nlb_min_io = 1;\n",
         "no [vendors] section"},
        {"[vendors] without [common]: the driver would load the backup", "version = 2;\n[vendors]\n",
         "no [common] section before [vendors]"},
        {"a line cut short inside its quotes", "[common]\nversion = \"2\";\nholdon_timeout = \"60",
         "not parsable (line 3: no closing quote)"},
        {"a key line without its ';'", "[common]\nversion = 2\n[vendors]\n", "not parsable (line 2: no closing ';')"},
        {"a rule without its ';'", "[common]\n[vendors]\nruler_name = \"a\", vendor_id = \"V\"\n",
         "not parsable (line 3: no closing ';')"},
        {"a rule pair without '='", "[common]\n[vendors]\nruler_name = \"a\", vendor_id;\n",
         "not parsable (line 3: no '=')"},
        {"a key line without a key", "[common]\n = \"5\";\n", "not parsable (line 2: no key before '=')"},
        {"a joined line counts from its first line", "[common]\nversion = \\\n2\nlb_min_io = 1;\n",
         "not parsable (line 2: no closing ';')"},
        {"binary bytes", "[common]\nversion = 2;\n\x7f" "ELF\x02\x01", "not parsable (line 3: a byte that is no text (0x7f))"},
        {"a NUL byte", std::string("[common]\nversion = 2;\0\n", 22), "not parsable (line 2: a byte that is no text (0x00))"},
        {"UTF-8 characters of two to four bytes in comments",
         "# \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\n[common]\n[vendors]\n", ""},
        {"a byte that starts no UTF-8 character", "[common]\n# caf\xe9\n", "not parsable (line 2: a byte that is no text (0xe9))"},
        {"a lone continuation byte", "[common]\n# \x80\n", "not parsable (line 2: a byte that is no text (0x80))"},
        {"a byte past the last lead byte", "[common]\n# \xf5\x80\x80\x80\n",
         "not parsable (line 2: a byte that is no text (0xf5))"},
        {"a character cut by the end of the file", "[common]\n# \xe2\x82", "not parsable (line 2: a byte that is no text (0xe2))"},
        {"a four-byte lead with three bytes after it cut short", "[common]\n# \xf0\x9f\x98\n",
         "not parsable (line 2: a byte that is no text (0xf0))"},
        {"some other text (a hosts file)", "127.0.0.1\tlocalhost\n::1\tlocalhost\n", "not parsable (line 1: no closing ';')"},
        {"an unknown section", "[common]\n[general]\n", "not parsable (line 2: an unknown section header)"},
        {"a second [common]", "[common]\n[vendors]\n[common]\n", "not parsable (line 3: a second [common] header)"},
        {"[common] after [vendors]", "[vendors]\n[common]\n", "not parsable (line 2: [common] after [vendors])"},
        // The library finds its heading only at the start of a line; the driver and the device
        // reader only with nothing but blanks beside it.
        {"a heading after a blank", "[common]\n [vendors]\n", "not parsable (line 2: a section header not alone at the start of its line)"},
        {"a comment beside a heading", "[common]\n[vendors] # rules\n",
         "not parsable (line 2: a section header not alone at the start of its line)"},
        {"a heading joined with the next line", "[common]\n[vendors]\\\n\n",
         "not parsable (line 2: a section header not alone at the start of its line)"},
        // Every reader takes a line whole only up to the driver's 510 characters: the driver reads
        // the rest as a line of its own, a rule even after a comment's first 510 characters.
        {"a comment of 510 characters among the rules", head + "#" + std::string(509, 'c') + "\n", ""},
        {"a comment of 511 characters among the rules", head + "#" + std::string(510, 'c') + "\n",
         "not parsable (line 4: longer than 510 characters)"},
        {"a key line of 510 characters", "[common]\nlog_disk = " + std::string(498, 'd') + ";\n[vendors]\n", ""},
        {"a comment among the keys whose tail the driver reads as a key line",
         "[common]\n#" + std::string(510, 'c') + "holdon_timeout = 5;\n[vendors]\n",
         "not parsable (line 2: longer than 510 characters)"},
        {"a key line whose tail the driver reads as the [vendors] heading",
         "[common]\nversion = 2;" + std::string(500, ' ') + "[vendors]\nruler_name = a, vendor_id = V;\n",
         "not parsable (line 2: longer than 510 characters)"},
        {"a joined line longer than 510 characters before [common]",
         "# " + std::string(300, 'c') + "\\\n" + std::string(300, 'c') + "\n[common]\n[vendors]\n",
         "not parsable (line 1: longer than 510 characters)"},
        // The driver drops a last line without its line feed; the other readers take it.
        {"cut right after the [vendors] heading", "[common]\n[vendors]", "ends inside line 2 (cut short?)"},
        {"a whole last rule without its line feed",
         head + "ruler_name = \"a\", vendor_id = \"V\", product_id = \"P\", driver = \"d\";",
         "ends inside line 4 (cut short?)"},
        // A backslash joins the next line wherever it stands on its line; one that finds no line
        // after it leaves a line the driver never ends, and so never reads.
        {"a last rule ended by a backslash",
         head + "ruler_name = \"a\", vendor_id = \"V\", product_id = \"P\", driver = \"d\";\\\n",
         "ends inside line 4 (cut short?)"},
        {"a backslash inside the last rule's value",
         head + "ruler_name = \"a\", vendor_id = \"V\", product_id = \"P\", driver = \"kq-\\default\";\n",
         "ends inside line 4 (cut short?)"},
        {"a rule joined over two lines and cut short names its first line",
         head + "ruler_name = \"a\", vendor_id = \"V\", \\\nproduct_id = \"P\";", "ends inside line 4 (cut short?)"},
        {"a last comment ended by a backslash: no rule lost", head + "# notes in C:\\\n", ""},
        {"a [vendors] heading whose backslash finds no line after it", "[common]\n[vendors]\\\n",
         "ends inside line 2 (cut short?)"},
        {"a backslash inside a comment joins the next line to the comment",
         "[common]\n# kept from C:\\old\nthis line belongs to the comment\n[vendors]\n", ""},
        {"a [vendors] heading joined to a comment, where the library would start the rules",
         "[common]\n# notes \\\n[vendors]\nruler_name = a, vendor_id = V;\n",
         "not parsable (line 2: a section header joined to the line before it)"},
        {"the same with blanks after the joined heading",
         "[common]\n# notes \\\n[vendors] \t\nruler_name = a, vendor_id = V;\n",
         "not parsable (line 2: a section header joined to the line before it)"},
        {"the same on lines ended by carriage returns",
         "[common]\r\n# notes \\\r\n[vendors]\r\nruler_name = a, vendor_id = V;\r\n",
         "not parsable (line 2: a section header joined to the line before it)"},
        {"a control byte past column 510 of a [common] comment",
         "[common]\n#" + std::string(600, 'c') + "\x01\n[vendors]\n", "not parsable (line 2: a byte that is no text (0x01))"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CauseOf(c.content), c.cause);
    }
}

// The rule lines every reader takes alike, and the edges where one of them would take another
// rule or none: the cause names the line.
TEST(ConfVerdict, ARuleIsTakenAlikeByEveryReader)
{
    const std::string head = "[common]\nversion = \"2\";\n[vendors]\n";
    const std::string shipped =
        "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", driver = \"kq-default\"";
    const struct {
        const char *name;
        std::string rule;   // the line after the heading, without its line feed
        std::string why;    // "" for a sound rule
    } cases[] = {
        {"the shipped rule", shipped + ";", ""},
        {"a fifth pair the driver reads", shipped + ", max_qdepth_per_disk = 256;", ""},
        {"every rule key once",
         "ruler_name=r, vendor_id=V, product_id=P, revision_id=1, sn=S1, disk_timeout=0, max_qdepth_per_disk=2048, "
         "driver=d, loadbalance=round-robin, failback=auto, failover=manual, max_cmd_retries=128, cmd_retry_delay=60, "
         "max_busy_retries=0, busy_retry_delay=1, lb=x, fb=auto, fo=manual;", ""},
        {"unquoted values, blanks after the ';'", "ruler_name=r,vendor_id=V,product_id=P;  \t", ""},
        {"a commented-out rule", "# " + shipped + ";", ""},
        {"the longest vendor and product, punctuation in values",
         "ruler_name = !~, vendor_id = VARNEX12, product_id = P234567890123456;", ""},
        {"a key of 63 characters with its blanks", "ruler_name = r," + std::string(53, ' ') + "vendor_id = V;", ""},
        {"a key of 64 characters with its blanks", "ruler_name = r," + std::string(54, ' ') + "vendor_id = V;",
         "the pair of \"vendor_id\" holds more than 63 characters on a side of '='"},

        {"an unknown key", "ruler_name = \"r\", colour = \"red\", vendor_id = \"V\";", "unknown key \"colour\""},
        {"an abbreviated key", "ruler_name = r, vendor = V;", "unknown key \"vendor\""},
        {"a quoted key", "ruler_name = r, \"vendor_id\" = V;", "unknown key \"\"vendor_id\"\""},
        {"a value out of its range", shipped + ", max_qdepth_per_disk = 4096;",
         "the value of \"max_qdepth_per_disk\" is not a number from 128 to 2048"},
        {"a number that is none", shipped + ", disk_timeout = 12s;",
         "the value of \"disk_timeout\" is not a number from 0 to 65535"},
        {"a number too long for any range", shipped + ", disk_timeout = 99999999999999999999;",
         "the value of \"disk_timeout\" is not a number from 0 to 65535"},
        {"a word none of its key's", shipped + ", failback = sometimes;", "the value of \"failback\" is none of its words"},
        {"a rule not beginning with its name", "vendor_id = V, ruler_name = r;", "it does not begin with \"ruler_name\""},
        {"a key given twice", "ruler_name = r, vendor_id = A, vendor_id = B;", "key \"vendor_id\" given twice"},
        {"a blank inside a value", "ruler_name = r, vendor_id = \"VAR NEX\";", "a blank inside the value of \"vendor_id\""},
        {"a quote inside a value", "ruler_name = r, vendor_id = VAR\"NEX\";", "a quote inside the value of \"vendor_id\""},
        {"single quotes around a vendor", "ruler_name = r, vendor_id = 'VARNEX';", "a quote inside the value of \"vendor_id\""},
        {"single quotes around a product", "ruler_name = r, vendor_id = V, product_id = 'VX5600';",
         "a quote inside the value of \"product_id\""},
        {"quotes around two values", "ruler_name = r, vendor_id = \"A, product_id = B\";",
         "a quote inside the value of \"vendor_id\""},
        {"an empty value", "ruler_name = r, vendor_id = \"\";", "no value for \"vendor_id\""},
        {"a byte of 0x80 and above in a value", "ruler_name = r, vendor_id = V\xc3\xa9;",
         "a character other than ASCII in the value of \"vendor_id\""},
        {"a second '='", "ruler_name = r, vendor_id = A=B;", "a second '=' in the pair of \"vendor_id\""},
        {"a ';' inside the rule", "ruler_name = r; vendor_id = V;", "text after the first ';'"},
        {"a comment after the rule", shipped + "; # ours", "a '#' in a rule line"},
        {"a vendor longer than 8 characters", "ruler_name = r, vendor_id = VARNEXPLUS;",
         "the value of \"vendor_id\" is longer than 8 characters"},
        {"a product longer than 16 characters", "ruler_name = r, vendor_id = V, product_id = P2345678901234567;",
         "the value of \"product_id\" is longer than 16 characters"},
        {"a value of 63 characters with its quotes", "ruler_name = \"" + std::string(60, 'n') + "\";", ""},
        {"a value of 64 characters with its quotes", "ruler_name = \"" + std::string(61, 'n') + "\";",
         "the pair of \"ruler_name\" holds more than 63 characters on a side of '='"},
        {"blanks after the ';' count with the last value", "ruler_name = \"" + std::string(58, 'n') + "\";   ",
         "the pair of \"ruler_name\" holds more than 63 characters on a side of '='"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = head + "# rules\n" + c.rule + "\n";
        EXPECT_EQ(CauseOf(file), c.why.empty() ? "" : "bad rule (line 5: " + c.why + ")");
    }
    // An over-long line is refused before its pairs are looked at.
    EXPECT_EQ(CauseOf(head + shipped + std::string(6000, ' ') + ";\n"), "not parsable (line 4: longer than 510 characters)");
    // A rule joined over two lines is named by its first.
    EXPECT_EQ(CauseOf(head + "ruler_name = r, \\\n colour = red;\n"), "bad rule (line 4: unknown key \"colour\")");
}

// Every number a rule key takes, at both ends of its range and one past each, and every word of a
// key that takes words, beside one that is none of them.
TEST(ConfVerdict, EveryRuleValueWithinItsRangeOrWords)
{
    const std::string head = "[common]\n[vendors]\nruler_name = r, ";
    int keys = 0;
    for (const KCF_PROPERTY_T &row : g_stKCFVendorProperty) {
        if (row.check != KCF_PROPERTY_CHECKED) {
            continue;
        }
        ++keys;
        const std::string key = row.key;
        std::vector<std::pair<std::string, bool>> values;
        if (row.kind == KCF_PROPERTY_NUMBER) {
            values = {{std::to_string(row.min), true}, {std::to_string(row.max), true},
                      {std::to_string(row.min - 1), false}, {std::to_string(row.max + 1), false}};
        } else {
            for (const char *word : row.words) {
                if (word != nullptr) values.emplace_back(word, true);
            }
            values.emplace_back("sometimes", false);
        }
        for (const auto &[value, taken] : values) {
            SCOPED_TRACE(key + " = " + value);
            const std::string why = row.kind == KCF_PROPERTY_NUMBER
                                        ? "the value of \"" + key + "\" is not a number from " + std::to_string(row.min) +
                                              " to " + std::to_string(row.max)
                                        : "the value of \"" + key + "\" is none of its words";
            EXPECT_EQ(CauseOf(head + key + " = " + value + ";\n"), taken ? "" : "bad rule (line 3: " + why + ")");
        }
    }
    EXPECT_GT(keys, 0);
}

class ConfRewriteTest : public ConfRootTest {
protected:
    std::string Cause() const
    {
        char buf[UIL_CFG_CAUSE_LEN];
        return UIL_CfgCauseGet(buf, sizeof(buf)) ? buf : "";
    }
    std::vector<std::string> Names(const std::string &dir) const
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(Real(dir))) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Every writer of the main file reads it whole first; one that cannot parse it fails, says where,
// and leaves the file and its backup as they were (no temporary file either).
TEST_F(ConfRewriteTest, AFileThatCannotBeParsedIsNeverRewritten)
{
    const struct {
        const char *name;
        std::string content;
        const char *cause;
    } files[] = {
        {"a line cut short",
         "[common]\nversion = \"2\";\nholdon_timeout = \"60\";\n[vendors]\nruler_name = \"a\", "
         "vendor_id = \"V\", product_id = \"P\", driver = \"kq-default",
         "/etc/vx_plus.conf: not parsable (line 5: no closing quote)"},
        {"binary bytes", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10),
         "/etc/vx_plus.conf: not parsable (line 1: a byte that is no text (0x7f))"},
        {"some other text", "root:x:0:0:root:/root:/bin/bash\n",
         "/etc/vx_plus.conf: not parsable (line 1: no closing ';')"},
        // These parse, but the device monitor would refuse to start on them: a rewrite would
        // leave a file whose only rules are the new ones.
        {"cut at a line end before [vendors]", Template().substr(0, Template().find("[vendors]")),
         "/etc/vx_plus.conf: no [vendors] section"},
        {"cut right after its [vendors] heading", "[common]\nversion = \"2\";\n[vendors]",
         "/etc/vx_plus.conf: ends inside line 3 (cut short?)"},
    };
    const struct {
        const char *name;
        std::function<int32_t()> run;
    } writers[] = {
        {"set a key", [] { return static_cast<int32_t>(INTF_UIL_SetConfigCommonKey("holdon_timeout", "100")); }},
        {"set a key to the value it holds",
         [] { return static_cast<int32_t>(INTF_UIL_SetConfigCommonKey("holdon_timeout", "60")); }},
        {"add a rule", [] { return INTF_UIL_AddVendor("QRV", "P1", "kq-default"); }},
        {"remove a rule", [] { return INTF_UIL_DelVendor("V", "P"); }},
    };
    const std::string backup = "[common]\nversion = \"2\";\n[vendors]\n";
    for (const auto &f : files) {
        for (const auto &w : writers) {
            SCOPED_TRACE(std::string(f.name) + ", " + w.name);
            Write(kMain, f.content);
            Write(kBak, backup);
            UIL_CfgCauseClear();
            EXPECT_EQ(w.run(), MPI_RET_FAIL);
            EXPECT_EQ(Read(kMain), f.content);
            EXPECT_EQ(Read(kBak), backup);
            EXPECT_EQ(Cause(), f.cause);
            EXPECT_EQ(Names("/etc"), (std::vector<std::string>{"vx_plus.conf", "vx_plus.conf.lock"}));
            EXPECT_EQ(Names("/opt/Varnex_NVMe/backup"), std::vector<std::string>{"vx_plus.conf.bak"});
        }
    }
    UIL_CfgCauseClear();
}

// What a writer is about to write is read back first: it must pass the verdict and hold exactly the
// rules the writer means it to hold; else the cause names the file and the line.
TEST_F(ConfRewriteTest, WhatAWriterWouldWriteIsReadBackFirst)
{
    const std::string head = "[common]\n[vendors]\n";
    const std::string a = "ruler_name = a, vendor_id = A;";
    const std::string b = "ruler_name = b, vendor_id = B;";
    const struct {
        const char *name;
        std::string content;
        std::vector<std::string> rules;
        std::string cause;  // "" when it may be written
    } cases[] = {
        {"the rules meant, a comment and a joined rule among them",
         head + a + "\n# notes\nruler_name = b, \\\nvendor_id = B;\n", {a, "ruler_name = b, vendor_id = B;"}, ""},
        {"no rule meant and none there", head, {}, ""},
        {"a content the verdict refuses", head + a + "\n" + "ruler_name = c, colour = red;\n", {a},
         "/etc/vx_plus.conf: the new content would be refused: bad rule (line 4: unknown key \"colour\")"},
        {"a rule a comment's backslash joins to it", head + "# C:\\notes\n" + b + "\n", {b},
         "/etc/vx_plus.conf: the rule written on line 4 would be joined to line 3 by a backslash"},
        {"a rule more than meant", head + a + "\n" + b + "\n", {a},
         "/etc/vx_plus.conf: the rules read back from line 4 would not be those written"},
        {"a rule more than meant, before the one meant", head + b + "\n" + a + "\n", {a},
         "/etc/vx_plus.conf: the rules read back from line 3 would not be those written"},
        {"a rule meant that is not there", head + a + "\n", {a, b},
         "/etc/vx_plus.conf: the rules read back from line 4 would not be those written"},
        {"another rule in its place", head + b + "\n", {a},
         "/etc/vx_plus.conf: the rules read back from line 3 would not be those written"},
        {"a rule a comment's backslash joins to it, its text also in a comment before the rules read",
         head + "# " + b + "\n" + a + "\n# C:\\notes\n" + b + "\n", {a, b},
         "/etc/vx_plus.conf: the rule written on line 6 would be joined to line 5 by a backslash"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UIL_CfgCauseClear();
        EXPECT_EQ(UIL_ConfCheckBeforeWrite(kMain, c.content, c.rules), c.cause.empty() ? MPI_RET_OK : MPI_RET_FAIL);
        EXPECT_EQ(Cause(), c.cause);
    }
    UIL_CfgCauseClear();
}

// The writer of one [common] key reads its new content back as the driver reads the key: where the
// key would not come back with its new value, or the content would fail the verdict or hold other
// rules, nothing is written (the backup neither) and the cause names the file and the line. The
// driver takes the key from the first line whose value it keeps, which may be a value the library
// passes over ("x7" is 0 to the driver): that line is the one rewritten. Only a value that the
// driver and the library both read already is left as it stands.
TEST_F(ConfRewriteTest, AKeyIsWrittenOnlyWhereEveryReaderTakesItBack)
{
    const std::string rule = "ruler_name = a, vendor_id = V, product_id = P, driver = d;\n";
    const std::string backup = "[common]\n[vendors]\n" + rule;
    const std::string tail = "[vendors]\n" + rule;
    const struct {
        const char *name;
        std::string content;
        std::string cause;  // "" when it is written
        std::string want;   // what is written then; the content itself when nothing is
        const char *value = "60";
    } cases[] = {
        {"a key line with a comment after it", "[common]\ntimezone_offset = \"0\"; # UTC\n[vendors]\n" + rule, "",
         "[common]\ntimezone_offset = \"60\"; # UTC\n[vendors]\n" + rule},
        {"no key line: one added at the end of [common]", "[common]\nversion = \"2\";\n[vendors]\n" + rule, "",
         "[common]\nversion = \"2\";\ntimezone_offset = \"60\";\n[vendors]\n" + rule},
        {"a comment whose backslash joins the key's line to it",
         "[common]\nversion = \"2\";\n# logs were kept in C:\\\ntimezone_offset = \"0\";\n[vendors]\n" + rule,
         "/etc/vx_plus.conf: the key \"timezone_offset\" written on line 4 would be joined to line 3 by a backslash", ""},
        {"the value already there, on a line that a comment's backslash joins to it",
         "[common]\n# C:\\\ntimezone_offset = \"60\";\n[vendors]\n" + rule,
         "/etc/vx_plus.conf: the key \"timezone_offset\" written on line 3 would be joined to line 2 by a backslash", ""},
        {"a key line split by a backslash, which only the driver reads as the key",
         "[common]\ntimezone_off\\\nset = \"30\";\n[vendors]\n" + rule,
         "/etc/vx_plus.conf: the key \"timezone_offset\" would be read back from line 2, not from line 4 where it is "
         "written", ""},
        {"a key line before [common], which the driver passes over",
         "timezone_offset = \"0\";\n[common]\nversion = \"2\";\n[vendors]\n" + rule,
         "/etc/vx_plus.conf: the key \"timezone_offset\" written on line 1 would not be read back", ""},
        {"a key line whose backslash joins the next, which would then stand alone",
         "[common]\ntimezone_offset = \"0\"\\\n;\n[vendors]\n" + rule,
         "/etc/vx_plus.conf: the new content would be refused: not parsable (line 3: no '=')", ""},
        {"a commented-out rule that a key line's backslash keeps in the comment",
         "[common]\n[vendors]\n" + rule + "# old: \\\ntimezone_offset = \"0\"\\\n" +
             "ruler_name = b, vendor_id = W, product_id = Q, driver = d;\n",
         "/etc/vx_plus.conf: the rules read back from line 6 would not be those written", ""},
        // The driver reads "x7" and "'7'" as 0 and "7abc" as 7, and keeps that line; the library
        // reads the later one.
        {"a value the library passes over before the value written",
         "[common]\ntimezone_offset = \"x7\";\ntimezone_offset = \"540\";\n" + tail, "",
         "[common]\ntimezone_offset = \"540\";\ntimezone_offset = \"540\";\n" + tail, "540"},
        {"digits and letters before the value written",
         "[common]\ntimezone_offset = \"7abc\";\ntimezone_offset = \"540\";\n" + tail, "",
         "[common]\ntimezone_offset = \"540\";\ntimezone_offset = \"540\";\n" + tail, "540"},
        {"a number in single quotes before another value",
         "[common]\ntimezone_offset = '7';\ntimezone_offset = \"540\";\n" + tail, "",
         "[common]\ntimezone_offset = \"60\";\ntimezone_offset = \"540\";\n" + tail},
        {"the value held on the one line of the key: nothing written",
         "[common]\ntimezone_offset = \"540\";\n" + tail, "", "[common]\ntimezone_offset = \"540\";\n" + tail, "540"},
        // The value is held where the driver takes it, but the library reads no line of the key:
        // the key is written where the library finds it too.
        {"the value only the driver reads, on a key line split by a backslash",
         "[common]\ntimezone_off\\\nset = \"60\";\n" + tail, "",
         "[common]\ntimezone_off\\\nset = \"60\";\ntimezone_offset = \"60\";\n" + tail},
        {"a key line split by a backslash whose value the driver passes over",
         "[common]\ntimezone_off\\\nset = \"5000\";\n" + tail, "",
         "[common]\ntimezone_off\\\nset = \"5000\";\ntimezone_offset = \"60\";\n" + tail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Write(kMain, c.content);
        Write(kBak, backup);
        UIL_CfgCauseClear();
        EXPECT_EQ(INTF_UIL_SetConfigCommonKey("timezone_offset", c.value), c.cause.empty() ? MPI_RET_OK : MPI_RET_FAIL);
        EXPECT_EQ(Cause(), c.cause);
        const bool written = c.cause.empty() && c.want != c.content;
        EXPECT_EQ(Read(kMain), written ? c.want : c.content);
        EXPECT_EQ(Read(kBak), written ? c.want : backup);
        // Whatever the write did, the driver now takes the key with the value asked for.
        if (c.cause.empty()) {
            EXPECT_TRUE(UIL_ConfKeyReadsAs(Read(kMain), UIL_GetParamByKey("timezone_offset", UIL_CFG_TABLE_COMMON),
                                           c.value));
        }
    }
    UIL_CfgCauseClear();
}

// A writer waits for a lock that another program holds only so long, then fails naming the lock and
// the wait, and changes nothing.
TEST_F(ConfRewriteTest, AWriterGivesUpOnALockAnotherHolds)
{
    const std::string file = "[common]\ntimezone_offset = \"0\";\n[vendors]\n"
                             "ruler_name = a, vendor_id = V, product_id = P, driver = kq-default;\n";
    const struct {
        const char *name;
        std::function<int32_t()> run;
    } writers[] = {
        {"set a key", [] { return static_cast<int32_t>(INTF_UIL_SetConfigCommonKey("timezone_offset", "60")); }},
        {"add a rule", [] { return INTF_UIL_AddVendor("QRV", "P1", "kq-default"); }},
        {"remove a rule", [] { return INTF_UIL_DelVendor("V", "P"); }},
    };
    Write("/etc/vx_plus.conf.lock", "");
    ASSERT_EQ(chmod(Real("/etc/vx_plus.conf.lock").c_str(), 0600), 0);  // root's alone, as root makes it
    // Another open of the lock file is another holder, even in this process.
    const int held = open(Real("/etc/vx_plus.conf.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // The writers run in a child, so that one that waits on regardless fails this test, not hangs it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 50);
        for (const auto &w : writers) {
            SCOPED_TRACE(w.name);
            Write(kMain, file);
            Write(kBak, file);
            UIL_CfgCauseClear();
            EXPECT_EQ(w.run(), MPI_RET_FAIL);
            EXPECT_EQ(Cause(), "/etc/vx_plus.conf.lock: still held by another writer after 50 ms");
            EXPECT_EQ(Read(kMain), file);
            EXPECT_EQ(Read(kBak), file);
        }
        _exit(HasFailure() ? 1 : 0);
    }
    int status = -1;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 6000) {
            kill(child, SIGKILL);
            (void)waitpid(child, &status, 0);
            ADD_FAILURE() << "a writer still waits on the lock after a minute";
            break;
        }
        usleep(10000);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(held);
}

// The writers' lock is root's alone and never a followed link: a lock file an older release left
// open to group root, held by a user of that group, holds no writer off (it is replaced by one of
// root's alone), and a link in its place fails every writer at once, naming the lock, without
// making what it points to.
TEST_F(ConfRewriteTest, NoOtherUserNorALinkStandsInTheWritersLock)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users need root";
    const std::string file = "[common]\ntimezone_offset = \"0\";\n[vendors]\n"
                             "ruler_name = a, vendor_id = V, product_id = P, driver = kq-default;\n";
    const std::string lock = Real("/etc/vx_plus.conf.lock");
    for (const char *dir : {"", "/etc"}) ASSERT_EQ(chmod(Real(dir).c_str(), 0755), 0);
    Write("/etc/vx_plus.conf.lock", "");
    ASSERT_EQ(chmod(lock.c_str(), 0640), 0);
    Write(kMain, file);
    Write(kBak, file);
    {
        const testlock::OtherUserLock other(lock, testlock::Kind::flock_exclusive);
        ASSERT_EQ(other.state(), 'L');
        UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 50);
        UIL_CfgCauseClear();
        EXPECT_EQ(INTF_UIL_SetConfigCommonKey("timezone_offset", "60"), MPI_RET_OK) << Cause();
        UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 0);
        EXPECT_NE(Read(kMain).find("timezone_offset = \"60\";"), std::string::npos) << Read(kMain);
        EXPECT_EQ(Mode("/etc/vx_plus.conf.lock"), 0600u);
        EXPECT_EQ(testlock::OtherUserLock(lock, testlock::Kind::flock_exclusive).state(), 'O');
    }

    const std::string target = Real("/outside.lock");
    std::filesystem::remove(lock);
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    const struct {
        const char *name;
        std::function<int32_t()> run;
    } writers[] = {
        {"set a key", [] { return static_cast<int32_t>(INTF_UIL_SetConfigCommonKey("timezone_offset", "120")); }},
        {"add a rule", [] { return INTF_UIL_AddVendor("QRV", "P1", "kq-default"); }},
        {"remove a rule", [] { return INTF_UIL_DelVendor("V", "P"); }},
    };
    const std::string before = Read(kMain);
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        UIL_CfgCauseClear();
        EXPECT_EQ(w.run(), MPI_RET_FAIL);
        EXPECT_EQ(Cause(), std::string("/etc/vx_plus.conf.lock: ") + strerror(ELOOP));
        EXPECT_EQ(Read(kMain), before);
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(std::filesystem::symlink_status(lock).type(), std::filesystem::file_type::symlink);
    }
    UIL_CfgCauseClear();
}

// An empty main file is refilled from its backup first; one that nothing refills has no
// [vendors] section and is no more rewritten than a file cut before it.
TEST_F(ConfRewriteTest, AnEmptyFileThatNothingRefillsIsNeverRewritten)
{
    for (const bool emptyBak : {false, true}) {
        SCOPED_TRACE(emptyBak ? "an empty backup" : "no backup");
        Write(kMain, "");
        if (emptyBak) {
            Write(kBak, "");
        } else {
            std::filesystem::remove(Real(kBak));
        }
        UIL_CfgCauseClear();
        EXPECT_EQ(INTF_UIL_SetConfigCommonKey("holdon_timeout", "100"), MPI_RET_FAIL);
        EXPECT_EQ(Cause(), "/etc/vx_plus.conf: no [vendors] section");
        EXPECT_EQ(INTF_UIL_AddVendor("QRV", "P1", "kq-default"), MPI_RET_FAIL);
        EXPECT_EQ(Read(kMain), "");
        EXPECT_EQ(Exists(kBak), emptyBak);
    }
    UIL_CfgCauseClear();
}

// The checks leave the readers alone and an empty file is still refilled from its backup.
TEST_F(ConfRewriteTest, ReadersAndTheRefillOfAnEmptyFileStayAsTheyWere)
{
    Write(kMain, "[common]\nholdon_timeout = \"60\";\nversion = \"2");
    char value[64] = {0};
    EXPECT_EQ(INTF_UIL_GetConfigCommonKey("holdon_timeout", value, sizeof(value)), MPI_RET_OK);
    EXPECT_STREQ(value, "60");

    Write(kMain, "");
    Write(kBak, "[common]\nholdon_timeout = \"60\";\n[vendors]\n");
    UIL_CfgCauseClear();
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("holdon_timeout", "100"), MPI_RET_OK);
    EXPECT_EQ(Read(kMain), "[common]\nholdon_timeout = \"100\";\n[vendors]\n");
    EXPECT_EQ(Cause(), "");
}

// A temporary file that a killed rewrite left beside the main file or its backup goes at the
// next take of the writers' lock; files of other names stay.
TEST_F(ConfRewriteTest, TheNextWriterRemovesWhatAnInterruptedRewriteLeft)
{
    Write(kMain, "[common]\n[vendors]\n");
    for (const char *left : {"/etc/.vx_plus.conf.a1B2c3", "/opt/Varnex_NVMe/backup/.vx_plus.conf.bak.ZZ9900"}) {
        Write(left, "half");
    }
    for (const char *kept : {"/etc/.vx_plus.conf.a1B2c", "/etc/.vx_plus.conf.a1B2c3d", "/etc/.vx_plus.conf.a1-2c3",
                             "/etc/.other.conf.a1B2c3"}) {
        Write(kept, "not ours");
    }
    ASSERT_EQ(INTF_UIL_SetConfigCommonKey("holdon_timeout", "100"), MPI_RET_OK);
    EXPECT_EQ(Names("/etc"),
              (std::vector<std::string>{".other.conf.a1B2c3", ".vx_plus.conf.a1-2c3", ".vx_plus.conf.a1B2c",
                                        ".vx_plus.conf.a1B2c3d", "vx_plus.conf", "vx_plus.conf.lock"}));
    EXPECT_EQ(Names("/opt/Varnex_NVMe/backup"), std::vector<std::string>{"vx_plus.conf.bak"});
}

}  // namespace

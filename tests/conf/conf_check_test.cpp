// The whole-file check of the main configuration file, and the rewrites that a file failing it
// never gets: a key set, a rule added or removed leave the file and its backup as they were and
// name the line that does not read.
#include "conf_fixture.h"

#include "uil_cfg_cause.h"
#include "uil_conf_check.h"
#include "uil_conf_common.h"
#include "uil_conf_vendor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CheckCase {
    const char *name;
    std::string content;
    uint32_t line;    // 0: the content can be parsed
    const char *what; // the fault's text otherwise
};

std::string Template()
{
    std::ifstream in(VX_CONF_TEMPLATE);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ConfCheck, WhatReadsAsAMainConfigurationFile)
{
    const CheckCase cases[] = {
        {"the shipped file", Template(), 0, ""},
        {"empty", "", 0, ""},
        {"comments and blank lines only", "# made by hand\n\n \t\n", 0, ""},
        {"comment after ';', carriage returns, UTF-8 in a comment",
         "# caf\xc3\xa9\r\n[common]\nversion = \"2\"; # two\r\n[vendors]\n", 0, ""},
        {"text after the ';' of a key line, no final line feed", "[common]\ntimezone_offset=60;abc", 0,
         ""},
        {"key lines before any header, no [vendors]", "version = 2;\n[common]\nlb_min_io = 1;\n", 0,
         ""},
        {"a rule over two lines joined by a backslash",
         "[common]\n[vendors]\nruler_name = \"a\", vendor_id = \"V\", \\\n  product_id = \"P\", "
         "driver = \"d\";\n",
         0, ""},
        {"a key line over two lines joined by a backslash", "[common]\nversion = \\\n\"5\";\n", 0, ""},

        {"a line cut short inside its quotes", "[common]\nversion = \"2\";\nholdon_timeout = \"60", 3,
         "no closing quote"},
        {"a key line without its ';'", "[common]\nversion = 2\n[vendors]\n", 2, "no closing ';'"},
        {"a rule without its ';'", "[common]\n[vendors]\nruler_name = \"a\", vendor_id = \"V\"\n", 3,
         "no closing ';'"},
        {"a rule pair without '='", "[common]\n[vendors]\nruler_name = \"a\", vendor_id;\n", 3,
         "no '='"},
        {"a key line without a key", "[common]\n = \"5\";\n", 2, "no key before '='"},
        {"a joined line counts from its first line", "[common]\nversion = \\\n2\nlb_min_io = 1;\n", 2,
         "no closing ';'"},
        {"binary bytes", "[common]\nversion = 2;\n\x7f" "ELF\x02\x01", 3,
         "a byte that is no text (0x7f)"},
        {"a NUL byte", std::string("[common]\nversion = 2;\0\n", 22), 2, "a byte that is no text (0x00)"},
        {"UTF-8 characters of two to four bytes in comments",
         "# \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\n[common]\n", 0, ""},
        {"a byte that starts no UTF-8 character", "[common]\n# caf\xe9\n", 2,
         "a byte that is no text (0xe9)"},
        {"a lone continuation byte", "[common]\n# \x80\n", 2, "a byte that is no text (0x80)"},
        {"a byte past the last lead byte", "[common]\n# \xf5\x80\x80\x80\n", 2,
         "a byte that is no text (0xf5)"},
        {"a character cut by the end of the file", "[common]\n# \xe2\x82", 2,
         "a byte that is no text (0xe2)"},
        {"a four-byte lead with three bytes after it cut short", "[common]\n# \xf0\x9f\x98\n", 2,
         "a byte that is no text (0xf0)"},
        {"some other text (a hosts file)", "127.0.0.1\tlocalhost\n::1\tlocalhost\n", 1,
         "no closing ';'"},
        {"an unknown section", "[common]\n[general]\n", 2, "an unknown section header"},
        {"a second [common]", "[common]\n[vendors]\n[common]\n", 3, "a second [common] header"},
        {"[common] after [vendors]", "[vendors]\n[common]\n", 2, "[common] after [vendors]"},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        UIL_CONF_FAULT_T fault = {};
        EXPECT_EQ(UIL_ConfIsParsable(c.content, &fault), c.line == 0);
        if (c.line != 0) {
            EXPECT_EQ(fault.line, c.line);
            EXPECT_STREQ(fault.what, c.what);
        }
    }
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
         "/etc/vx_plus.conf: ends inside a rule line (cut short?)"},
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

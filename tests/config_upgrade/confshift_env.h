// Fixture of the upgrade tool's tests: an installation under a fresh root (the current main file
// and user configuration XML, the backup directory, the log directory), the tool run on it as a
// separate process, and its log read back as "LEVEL function: text" lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace cfguptest {

constexpr const char *kConf = "/etc/vx_plus.conf";
constexpr const char *kXml = "/etc/dozi_rod_uded.xml";
constexpr const char *kOldConf = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";
constexpr const char *kOldXml = "/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak";
constexpr const char *kLog = "/opt/Varnex_NVMe/log/confshift";

class ConfshiftTest : public ::testing::Test {
 protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxcfgup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/etc");
        std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/backup");
        std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/log");
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string Path(const std::string &literal) const { return root_ + literal; }
    void Put(const std::string &literal, const char *text) const
    {
        std::filesystem::remove(Path(literal));
        if (text == nullptr) return;
        std::ofstream(Path(literal), std::ios::binary) << text;
    }
    std::string Read(const std::string &literal) const
    {
        std::ifstream in(Path(literal), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string &literal) const { return std::filesystem::exists(Path(literal)); }

    testproc::Result Run(std::vector<std::string> args, const std::vector<std::string> &env = {}) const
    {
        args.insert(args.begin(), CONFSHIFT_BIN);
        return testproc::RunCommand(testproc::AsRoot(args), root_, "", env);
    }

    // A run whose standard output and standard error are told apart.
    struct Apart {
        int status;
        std::string out;
        std::string err;
    };
    Apart RunApart(std::vector<std::string> args) const
    {
        const std::string errPath = Path("/stderr");
        std::filesystem::remove(errPath);
        args.insert(args.begin(), CONFSHIFT_BIN);
        const testproc::Result r = testproc::RunCommand(testproc::AsRoot(testproc::WithStderrTo(errPath, args)), root_);
        return {r.status, r.out, Read("/stderr")};
    }

    // The log as "LEVEL function: text" lines; with tool set, only the tool's own lines (the
    // management library's, of functions named UIL_ or INTF_, are left out). A text that holds
    // line feeds stays one entry.
    std::vector<std::string> Log(bool tool = true) const
    {
        static const std::regex kLine(
            R"(^\[[^\]]*\] \[[0-9a-f]{16}\] \[(\w+)\s*\] \[UIL\s*\] \[(\w+): \d+ \] (.*)$)");
        std::vector<std::string> out;
        std::vector<bool> keep;
        std::istringstream in(Read(kLog));
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, kLine)) {
                const std::string func = m[2];
                keep.push_back(!tool || (func.rfind("UIL_", 0) != 0 && func.rfind("INTF_", 0) != 0));
                out.push_back(m[1].str() + " " + func + ": " + m[3].str());
            } else if (!out.empty()) {
                out.back() += "\n" + line;
            }
        }
        std::vector<std::string> kept;
        for (size_t i = 0; i < out.size(); ++i)
            if (keep[i]) kept.push_back(out[i]);
        return kept;
    }

    std::string root_;
};

}  // namespace cfguptest

namespace cfguptest {

// The current installation most cases start from.
inline const char *const kCurConf =
    "[common]\n"
    "version = \"2\";\n"
    "disk_timeout = \"120\";\n"
    "default_loadbalance = \"round-robin\";\n"
    "lun_trespass = \"off\";\n"
    "max_cmd_retries = \"15\";\n"
    "timezone_offset = \"0\";\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

inline const char *const kCurXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <workingmode>0</workingmode>\n"
    "    <loadbalancemode>round-robin</loadbalancemode>\n"
    "    <luntrespass>0</luntrespass>\n"
    "    <lb_io_threshold>1</lb_io_threshold>\n"
    "    <failbackdelaytime>600</failbackdelaytime>\n"
    "    <ioretry>15</ioretry>\n"
    "    <ioretrydelay>5</ioretrydelay>\n"
    "    <iosuspensiontime>600</iosuspensiontime>\n"
    "    <io_timeout>1800</io_timeout>\n"
    "  </common>\n"
    "</vxcfg>\n";

// The user configuration as shipped: no item set anywhere.
inline const char *const kXmlShipped =
    "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common/>\n  <array/>\n  <lun/>\n</vxcfg>\n";

// One case of a command on a small installation: the four files before (nullptr: absent), the
// exit status, the two current files after (nullptr: as they were), the tool's log lines, in
// which "$0" stands for the program's path, and what it writes on standard error (nothing goes to
// standard output).
struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *oldConf;
    const char *curConf;
    const char *curXml;
    const char *oldXml;
    int status;
    const char *wantConf;
    const char *wantXml;
    std::vector<std::string> wantLog;
    std::string printed = "";
};

inline std::string Expand(std::string line)
{
    const size_t at = line.find("$0");
    if (at != std::string::npos) line.replace(at, 2, CONFSHIFT_BIN);
    return line;
}

class ConfshiftCases : public ConfshiftTest {
 protected:
    void RunCase(const Case &c)
    {
        SCOPED_TRACE(c.name);
        Put(kOldConf, c.oldConf);
        Put(kConf, c.curConf);
        Put(kXml, c.curXml);
        Put(kOldXml, c.oldXml);
        Put(kLog, nullptr);
        const Apart r = RunApart(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.printed);
        EXPECT_EQ(Read(kConf), c.wantConf != nullptr ? c.wantConf : c.curConf);
        EXPECT_EQ(Read(kXml), c.wantXml != nullptr ? c.wantXml : c.curXml);
        std::vector<std::string> want;
        for (const std::string &l : c.wantLog) want.push_back(Expand(l));
        EXPECT_EQ(Log(), want);
    }
};

}  // namespace cfguptest

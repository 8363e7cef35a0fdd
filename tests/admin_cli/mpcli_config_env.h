// Test environment of the configuration commands: the command line run word by word against the
// user configuration's fake driver (arrays 0-2, vluns 0-2 and the driver's own store), with the
// printed text, the exit byte, the operation-log lines and the configuration file to compare.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mpcli_dispatch.h"
#include "mpcli_test_env.h"
#include "usercfg_topo_env.h"

namespace mpclitest {

// A command line that must change nothing, with what it prints and returns.
struct Unchanging {
    std::string line;
    std::string out;
    std::string answers = "";
    uint8_t result = 0;
};

// What one command did.
struct Ran {
    std::string out;  // standard output, usage summaries marked
    uint8_t result = 0;
    std::string err;  // standard error
};

// Operation-log lines of the log file at path as "<event hex> <result> <command field> | <English
// description>".
inline std::vector<std::string> OperLinesOf(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        size_t at = 1;
        for (size_t next; (next = line.find("] [", at)) != std::string::npos; at = next + 3)
            f.push_back(line.substr(at, next - at));
        f.push_back(line.substr(at, line.size() - at - 1));
        if (f.size() != 10) {
            out.push_back("bad line: " + line);
            continue;
        }
        char ev[16];
        snprintf(ev, sizeof(ev), "%x", static_cast<unsigned>(std::stoul(f[5])));
        out.push_back(std::string(ev) + " " + f[9] + " " + f[6] + " | " + f[7]);
    }
    return out;
}

// Runs one command line (words split at blanks) with stdin as the typed answers.
inline Ran RunLine(const std::string &line, const std::string &stdinText)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    Words w(words);
    StdinFrom feed(stdinText);
    Ran r;
    ::testing::internal::CaptureStderr();
    r.out = Output([&] { r.result = MPCLI_NewCmd(w.argc(), w.argv()); });
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

class ConfigCmdEnv : public cfgtest::CfgTopoTest {
 protected:
    void SetUp() override
    {
        CfgTopoTest::SetUp();
        MPCLI_SetIdHooks(Uid0, Gid0);
        WriteCfg("<common/><array/><lun/>");
        const uiltest::DriverFn inner = driver_;
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &rec) {
            if (code == VXIOC_CMD_SET_USER_CFG && !refuseKey_.empty() &&
                Items({code, rec}).at(0).rfind(refuseKey_ + "=", 0) == 0)
                return 1030;
            if (code == refuseCode_) return 1031;
            return inner(code, rec);
        };
    }
    void TearDown() override
    {
        MPCLI_SetIdHooks(nullptr, nullptr);
        CfgTopoTest::TearDown();
    }

    Ran Run(const std::string &line, const std::string &stdinText = "") { return RunLine(line, stdinText); }

    // Operation-log lines as "<event hex> <result> <command field> | <English description>".
    std::vector<std::string> OperLines() const { return OperLinesOf(Under("/opt/Varnex_NVMe/log/oper_log")); }
    std::string refuseKey_;   // the driver refuses an item of this key
    uint32_t refuseCode_ = 0; // the driver refuses every request of this code

    // Each line prints and returns what its row says, and none touches the configuration file, the
    // operation log or the driver.
    void ExpectNothingChanged(const std::vector<Unchanging> &cases)
    {
        const std::string cfg = ReadCfg();
        const std::vector<std::string> oper = OperLines();
        const size_t sent = sent_.size();
        for (const Unchanging &c : cases) {
            const Ran r = Run(c.line, c.answers);
            EXPECT_EQ(r.out, c.out) << c.line;
            EXPECT_EQ(r.result, c.result) << c.line;
        }
        EXPECT_EQ(ReadCfg(), cfg);
        EXPECT_EQ(OperLines(), oper);
        EXPECT_EQ(sent_.size(), sent);
    }
    // Operation-log lines without their description.
    std::vector<std::string> OperHeads() const
    {
        std::vector<std::string> out;
        for (const std::string &l : OperLines()) out.push_back(l.substr(0, l.find(" | ")));
        return out;
    }
    // Requests of one code sent so far.
    size_t Count(uint32_t code) const
    {
        size_t n = 0;
        for (const uiltest::SentRequest &r : sent_) n += r.code == code;
        return n;
    }
};

}  // namespace mpclitest

// Test environment of the user-space libraries: a fresh root prefix, a fixed clock, the user id
// the library believes it runs as, and the trace log's contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "uil_init.h"
#include "uil_trace_log.h"
#include "util_dev_ops.h"
#include "util_misc_ioctl.h"
#include "util_uia_ioctl.h"
#include "vx_root.h"

namespace uiatest {

// 2024-03-05 07:08:09, the clock every trace-log line of these tests carries.
inline int FixedLocalTime(struct tm *out)
{
    *out = {};
    out->tm_year = 124;
    out->tm_mon = 2;
    out->tm_mday = 5;
    out->tm_hour = 7;
    out->tm_min = 8;
    out->tm_sec = 9;
    return 0;
}
inline constexpr const char *kFixedDate = "[2024-03-05 07:08:09] ";

inline uint32_t RootUid() { return 0; }
inline uint32_t PlainUid() { return 1000; }

// One parsed trace-log line; Env::Lines() checks that its prefix and code agree.
struct TraceLine {
    std::string level;
    std::string module;
    std::string func;
    std::string body;
};

class Env : public ::testing::Test {
 protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/uia_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        vxroot::set_root(root_);
        std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/log");
        std::filesystem::create_directories(root_ + "/dev");
        UIL_SetLocalTimeHook(FixedLocalTime);
        UIL_SetUidHook(RootUid);
        ASSERT_EQ(UIL_InitLogFilePaths(), 1024);
    }

    void TearDown() override
    {
        UTIL_SetDevOps(nullptr);
        UIL_SetCfgStoreOps(nullptr);
        UIL_SetCliCountHook(nullptr);
        UIL_SetLocalTimeHook(nullptr);
        UIL_SetUidHook(nullptr);
        g_uiaCtrlFd = -1;
        g_utilMiscFd = -1;
        UIA_ReleaseCliLock();
        vxroot::set_root("");
        std::error_code ec;
        std::filesystem::permissions(root_ + "/opt/Varnex_NVMe/log", std::filesystem::perms::owner_all,
                                     ec);
        std::filesystem::remove_all(root_, ec);
    }

    std::string Under(const std::string &literal) const { return root_ + literal; }

    std::string TraceLog() const
    {
        std::ifstream in(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Every line of the trace log, each checked for the fixed date, the code that matches its
    // module and line, and the padded level and module fields.
    std::vector<TraceLine> Lines() const
    {
        static const std::regex re(
            R"(^\[([^\]]*)\] \[00005342([0-9a-f]{2})c0([0-9a-f]{4})\] \[([A-Z ]{4,})\] )"
            R"(\[([A-Z_ ]{6,})\] \[(\w+): (\d+) \] (.*)$)");
        std::vector<TraceLine> out;
        std::istringstream in(TraceLog());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, re)) << line;
            if (m.empty()) continue;
            EXPECT_EQ("[" + m[1].str() + "] ", kFixedDate) << line;
            EXPECT_EQ(std::stoul(m[3].str(), nullptr, 16), std::stoul(m[7].str())) << line;
            std::string level = m[4].str(), module = m[5].str();
            while (!module.empty() && module.back() == ' ') module.pop_back();
            EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), module == "UIA" ? 18u : 19u) << line;
            out.push_back({level, module, m[6].str(), m[8].str()});
        }
        return out;
    }

    void ClearTraceLog() const
    {
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt"));
    }

    std::string root_;
};

}  // namespace uiatest

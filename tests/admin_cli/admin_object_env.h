// The fixture of the object commands end to end: khost with a SAN attached, the program run as
// root under the test's root, and its operation log read back.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_road.h"

namespace admintest {

// Waits (bounded, polling) until the condition holds; false when it never did.
inline bool WaitUntil(const std::function<bool()> &cond, int ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class AdminObjectHost : public e2etest::E2eRoad {
 protected:
    testproc::Result Admin(std::vector<std::string> words, const std::string &input = "") const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return testproc::RunCommand(testproc::AsRoot(words), root_, input);
    }
    // The same under the safety limit, for a run that must not wait on what it finds.
    testproc::Result AdminLimited(std::vector<std::string> words, const std::string &input = "") const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return testproc::RunCommandLimited(testproc::AsRoot(words), root_, input, {}, testproc::kSafetyLimitSeconds);
    }
    std::string Read(const std::string &literal) const
    {
        std::ifstream in(root_ + literal);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string OperLog() const { return Read("/opt/Varnex_NVMe/log/oper_log"); }
    std::string LastOper() const
    {
        const std::string log = OperLog();
        const size_t end = log.find_last_not_of('\n');
        if (end == std::string::npos) return "";
        const size_t begin = log.rfind('\n', end);
        return log.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    }
    // The last line was written by the command line for this event, command text and result.
    void ExpectLastOper(uint32_t event, const std::string &text, int result) const
    {
        const std::string line = LastOper();
        EXPECT_NE(line.find("] [CLI] ["), std::string::npos) << line;
        EXPECT_NE(line.find("] [" + std::to_string(event) + "] [" + text + "] ["), std::string::npos) << line;
        const std::string tail = " [" + std::to_string(result) + "]";
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    }
    bool Exists(const std::string &literal) const
    {
        struct stat st {};
        return stat((root_ + literal).c_str(), &st) == 0;
    }
    bool PathTableHas(const std::string &part) const
    {
        return Admin({"show", "path"}).out.find(part) != std::string::npos;
    }
};


inline size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace admintest

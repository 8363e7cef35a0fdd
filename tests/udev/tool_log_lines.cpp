// Lines of a device tool's log file.
#include "tool_log_lines.h"

#include <regex>
#include <sstream>

namespace udevcore {

// Turns a log text into ToolLine records, one line at a time, through a single regular expression.
// A line that departs from the format is recorded as a test failure and left out of the result, so
// parsing goes on with the next one.
std::vector<ToolLine> ParseToolLog(const std::string &text)
{
    static const std::regex re(
        R"(^\[(\d+)\]\[([^\]]*)\]\[00005342([0-9a-f]{2})00([0-9a-f]{4,})\]\[([A-Z]{4,5} ?)\])"
        R"(\[([A-Z_]+ *)\]\[(\w*): (\d+)\](.*)$)");
    std::vector<ToolLine> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, re)) << line;
        if (m.empty()) continue;
        ToolLine l;
        l.seq = std::stoi(m[1].str());
        l.date = m[2].str();
        l.moduleNo = static_cast<int>(std::stoul(m[3].str(), nullptr, 16));
        l.level = m[5].str();
        while (!l.level.empty() && l.level.back() == ' ') l.level.pop_back();
        l.module = m[6].str();
        EXPECT_GE(l.module.size(), 6u) << line;
        while (!l.module.empty() && l.module.back() == ' ') l.module.pop_back();
        l.func = m[7].str();
        l.line = std::stoi(m[8].str());
        EXPECT_EQ(std::stoul(m[4].str(), nullptr, 16), static_cast<unsigned long>(l.line)) << line;
        l.body = m[9].str();
        out.push_back(l);
    }
    return out;
}

}  // namespace udevcore

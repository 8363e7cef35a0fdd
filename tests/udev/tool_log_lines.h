// Lines of a device tool's log file, parsed and checked against the line format.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "uia_test_env.h"

namespace udevcore {

inline constexpr const char *kToolLog = "/opt/Varnex_NVMe/log/vx_udev_log.txt";

// One line of a device tool's log, its prefix checked against the format.
struct ToolLine {
    int seq = 0;
    std::string date;
    std::string level;   // "INFO", "WARN", "ERROR"
    std::string module;  // trailing blanks removed
    int moduleNo = -1;
    std::string func;
    int line = 0;
    std::string body;    // the message without its line end
};
std::vector<ToolLine> ParseToolLog(const std::string &text);
// The clock of the tests' log lines, 2024-03-05 07:08:09.
using uiatest::FixedLocalTime;

}  // namespace udevcore

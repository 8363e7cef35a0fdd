// Main configuration files damaged the ways files get damaged (cut short by a full disk or an
// interrupted copy, overwritten with binary data), each with the cause every writer names.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace e2etest {

struct DamagedConf {
    const char *name;
    std::string content;
    std::string cause;  // the line on standard error or in the log
};

// Made from the installed file, whose [vendors] section ends with a rule line.
inline std::vector<DamagedConf> DamagedConfs(const std::string &installed)
{
    size_t at = 0;
    for (int line = 0; line < 20 && at != std::string::npos; ++line) {
        at = installed.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    const std::string head = installed.substr(0, at);
    const std::string cut = installed.substr(0, installed.rfind("kq-default") + 5);
    static const char kBinary[] = "\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0";
    const long cutLine = std::count(cut.begin(), cut.end(), '\n') + 1;
    return {
        {"cut at a line end before its [vendors] section", head, "/etc/vx_plus.conf: no [vendors] section"},
        {"cut inside its rule line", cut,
         "/etc/vx_plus.conf: not parsable (line " + std::to_string(cutLine) + ": no closing quote)"},
        {"overwritten with binary data", std::string(kBinary, sizeof(kBinary) - 1),
         "/etc/vx_plus.conf: not parsable (line 1: a byte that is no text (0x7f))"},
    };
}

}  // namespace e2etest

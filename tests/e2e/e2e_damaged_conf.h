// Main configuration files damaged the ways files get damaged (cut short by a full disk or an
// interrupted copy, overwritten with binary data) or edited by hand into rules that not every
// program would read alike, each with the cause every program names.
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

// The installed rule with a fifth pair that every reader takes: the driver reads the key.
inline std::string WithFifthPair(const std::string &installed)
{
    std::string out = installed;
    const size_t end = out.rfind("\";\n");
    out.insert(end + 1, ", max_qdepth_per_disk = 256");
    return out;
}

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
    const size_t ruleAt = installed.rfind("ruler_name");
    const std::string ruleLine =
        std::to_string(std::count(installed.begin(), installed.begin() + static_cast<long>(ruleAt), '\n') + 1);
    const size_t ruleEnd = installed.rfind("\";\n") + 1;
    const auto edited = [&](size_t pos, size_t len, const std::string &with) {
        std::string out = installed;
        out.replace(pos, len, with);
        return out;
    };
    const size_t vendor = installed.find("\"VARNEX\"", ruleAt);
    const size_t version = installed.find("\nversion = ") + 1;
    const std::string versionLine =
        std::to_string(std::count(installed.begin(), installed.begin() + static_cast<long>(version), '\n') + 1);
    const std::string conf = "/etc/vx_plus.conf: ";
    return {
        {"cut at a line end before its [vendors] section", head, conf + "no [vendors] section"},
        {"cut inside its rule line", cut, conf + "not parsable (line " + ruleLine + ": no closing quote)"},
        {"cut inside its rule line, then a line feed", cut + "\n",
         conf + "not parsable (line " + ruleLine + ": no closing quote)"},
        {"overwritten with binary data", std::string(kBinary, sizeof(kBinary) - 1),
         conf + "not parsable (line 1: a byte that is no text (0x7f))"},
        {"a control byte in its rule", edited(vendor + 4, 0, "\x01"),
         conf + "not parsable (line " + ruleLine + ": a byte that is no text (0x01))"},
        {"an unknown key in its rule", edited(installed.find(", ", ruleAt), 0, ", colour = \"red\""),
         conf + "bad rule (line " + ruleLine + ": unknown key \"colour\")"},
        {"a value out of its range in its rule", edited(ruleEnd, 0, ", max_qdepth_per_disk = 4096"),
         conf + "bad rule (line " + ruleLine + ": the value of \"max_qdepth_per_disk\" is not a number from 128 to 2048)"},
        {"its rule line padded past 510 characters", edited(ruleEnd, 0, std::string(6000, ' ')),
         conf + "not parsable (line " + ruleLine + ": longer than 510 characters)"},
        // The driver reads what stands past 510 characters as a line of its own, here a key line.
        {"a [common] line padded past 510 characters", edited(installed.find('\n', version), 0,
                                                               std::string(600, ' ') + "holdon_timeout = \"5\";"),
         conf + "not parsable (line " + versionLine + ": longer than 510 characters)"},
        // A backslash joins the next line wherever it stands: on the last line it finds none,
        // and the driver never reads that line, while the other readers take it.
        {"its rule line ended by a backslash", edited(ruleEnd + 1, 0, "\\"),
         conf + "ends inside line " + ruleLine + " (cut short?)"},
        {"a backslash inside its rule's last value", edited(installed.rfind("default"), 0, "\\"),
         conf + "ends inside line " + ruleLine + " (cut short?)"},
        // Every reader keeps single quotes as part of the value, which then names no device.
        {"single quotes around its vendor", edited(vendor, 8, "'VARNEX'"),
         conf + "bad rule (line " + ruleLine + ": a quote inside the value of \"vendor_id\")"},
        {"single quotes around its product", edited(installed.find("\"VX5600\"", ruleAt), 8, "'VX5600'"),
         conf + "bad rule (line " + ruleLine + ": a quote inside the value of \"product_id\")"},
    };
}

// Made from the installed file: hand edits with a backslash that every program reads alike, so
// that each takes the file.
struct EdgeConf {
    const char *name;
    std::string content;
    // The cause a rule added at the end of the file meets ("" when it is added): the line it
    // would be written on and the line a backslash would join it to.
    std::string addCause;
};

inline std::vector<EdgeConf> BackslashEdgeConfs(const std::string &installed)
{
    const long lines = std::count(installed.begin(), installed.end(), '\n');
    std::string midLine = installed;
    midLine.insert(installed.rfind("\n[vendors]\n") + 1, "# kept from C:\\old\nthis line belongs to the comment above\n");
    return {
        {"a last comment with a backslash", installed + "# old array notes are in C:\\notes\n",
         "/etc/vx_plus.conf: the rule written on line " + std::to_string(lines + 2) + " would be joined to line " +
             std::to_string(lines + 1) + " by a backslash"},
        {"a backslash inside a comment among the keys", midLine, ""},
    };
}

}  // namespace e2etest

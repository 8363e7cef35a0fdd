// The usage text as the command line prints it, for expected output, and the short mark that
// stands for it so that a failing comparison shows a short difference.
#pragma once

#include <string>

#include "mpcli_usage.h"

namespace mpclitest {

inline const std::string &UsageText()
{
    static const std::string text = [] {
        std::string s = MPCLI_USAGE_HEAD;
        for (const char *e : g_mpcliUsageEntry) s += e;
        return s + "\n";
    }();
    return text;
}
inline const std::string kUsage = "<usage>";

// text with every whole usage text in it replaced by kUsage.
inline std::string MarkUsage(std::string text)
{
    for (size_t at = text.find(UsageText()); at != std::string::npos; at = text.find(UsageText(), at))
        text.replace(at, UsageText().size(), kUsage);
    return text;
}

}  // namespace mpclitest

// Test tooling around umockdev: running a program under the umockdev preload, and the
// NULL-terminated name/value lists that umockdev takes.
#pragma once

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace umockdevutil {

// Runs the program again with the umockdev preload in front of any other, unless it is there;
// the sanitizer runtime then does not come first among the loaded libraries, which it accepts
// only when told. Returns only when the program already runs under the preload.
inline void EnsurePreload(char **argv)
{
    const char *preload = getenv("LD_PRELOAD");
    if (preload != nullptr && strstr(preload, "libumockdev-preload") != nullptr) return;
    std::string value = "libumockdev-preload.so.0";
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    const char *asan = getenv("ASAN_OPTIONS");
    std::string asanValue = "verify_asan_link_order=0";
    if (asan != nullptr && *asan != '\0') asanValue = std::string(asan) + ":" + asanValue;
    setenv("ASAN_OPTIONS", asanValue.c_str(), 1);
    execv("/proc/self/exe", argv);
    perror("re-running under the umockdev preload");
    exit(1);
}

// name, value, name, value, ..., NULL: the strings stay owned by pairs.
inline std::vector<gchar *> Flatten(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::vector<gchar *> out;
    for (const auto &p : pairs) {
        out.push_back(const_cast<gchar *>(p.first.c_str()));
        out.push_back(const_cast<gchar *>(p.second.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace umockdevutil

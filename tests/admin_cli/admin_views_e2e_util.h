// Helpers of the end-to-end view tests: expected files, the user configuration they were written
// with, counting parts of an output, and bounded polling on a condition.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace admintest {

// The expected file of a view, from the golden directory.
inline std::string Golden(const std::string &name)
{
    std::ifstream in(std::string(VIEWS_GOLDEN_DIR) + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The user configuration of the expected verbose views (common items only), under the root.
inline void WriteViewsUserConfig(const std::string &root)
{
    std::ofstream(root + "/etc/dozi_rod_uded.xml")
        << "<?xml version=\"1.0\"?>\n<vxcfg><common><workingmode>0</workingmode>"
           "<loadbalancemode>round-robin</loadbalancemode><lb_io_threshold>300</lb_io_threshold>"
           "<luntrespass>1</luntrespass><iosuspensiontime>45</iosuspensiontime>"
           "<io_timeout>90</io_timeout></common><array/><lun/></vxcfg>\n";
}

inline size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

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

}  // namespace admintest

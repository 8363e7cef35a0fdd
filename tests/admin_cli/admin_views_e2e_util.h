// Helpers of the end-to-end view tests: expected files, counting parts of an output, and bounded
// polling on a condition.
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

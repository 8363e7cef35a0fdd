// A stand-in for an installation script that hangs: it records its own pid and that of a child
// it started, then waits for ever. Tests run the code under test on a thread of their own and
// bound the wait, so that a runner without a limit fails the test instead of hanging it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace hungscript {

// The script's body (without "#!/bin/sh"); pidFile receives the two pids, one a line.
inline std::string Body(const std::string &pidFile)
{
    return "echo $$ > '" + pidFile + "'\nsleep 600 &\necho $! >> '" + pidFile + "'\nwait\n";
}

inline std::vector<pid_t> Pids(const std::string &pidFile)
{
    std::vector<pid_t> pids;
    std::ifstream in(pidFile);
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Whether the process no longer runs: gone, or a zombie nobody has reaped yet.
inline bool Ended(pid_t pid)
{
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// Waits (bounded) until every pid has ended.
inline bool AllEnd(const std::vector<pid_t> &pids, std::chrono::seconds bound = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        bool all = true;
        for (pid_t pid : pids) all = all && Ended(pid);
        if (all) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs fn on a thread; true when it returned within the bound. When it did not, the script's
// processes are killed so that fn can return and the thread be joined.
inline bool ReturnsWithin(const std::function<void()> &fn, const std::string &pidFile,
                          std::chrono::seconds bound = std::chrono::seconds(60))
{
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread worker([&] {
        fn();
        done.set_value();
    });
    const bool inTime = returned.wait_for(bound) == std::future_status::ready;
    if (!inTime) {
        for (pid_t pid : Pids(pidFile)) kill(pid, SIGKILL);
    }
    worker.join();
    return inTime;
}

}  // namespace hungscript

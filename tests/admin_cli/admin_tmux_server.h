// A tmux server of a test's own (its socket named after the test process): commands to it, and
// the whole history of a pane with wrapped lines joined and trailing blanks trimmed.
#pragma once

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace admintest {

class TmuxServer {
 public:
    TmuxServer(std::string root, const std::string &name)
        : root_(std::move(root)), socket_(name + "-" + std::to_string(getpid()))
    {
    }
    ~TmuxServer() { Run({"kill-server"}); }
    TmuxServer(const TmuxServer &) = delete;
    TmuxServer &operator=(const TmuxServer &) = delete;

    testproc::Result Run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return testproc::RunCommand(args, root_);
    }
    // An erased character leaves a blank: trailing blanks are trimmed.
    std::string Screen(const std::string &pane) const
    {
        std::stringstream in(Run({"capture-pane", "-p", "-J", "-S", "-", "-t", pane}).out);
        std::string out, line;
        while (std::getline(in, line)) out += line.erase(line.find_last_not_of(' ') + 1) + "\n";
        return out;
    }

 private:
    std::string root_;
    std::string socket_;
};

}  // namespace admintest

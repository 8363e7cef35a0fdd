// The interactive prompt on a real terminal (a tmux pane): prompts and their count, Backspace, a
// failed command, a line that is not exactly "quit", "quit" and Ctrl-C, and the terminal's
// settings after the program ends.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "admin_e2e_env.h"

namespace admintest {
namespace {

class AdminTmux : public AdminHost {
 protected:
    void SetUp() override
    {
        if (RunCommand({"tmux", "-V"}, "/").status != 0) GTEST_SKIP() << "tmux is not installed";
        AdminHost::SetUp();
        socket_ = "vxadmin-test-" + std::to_string(getpid());
    }
    void TearDown() override
    {
        if (!socket_.empty()) Tmux({"kill-server"});
        AdminHost::TearDown();
    }
    Result Tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return RunCommand(args, root_);
    }
    // The program in a pane of its own, between two records of the terminal's settings; its exit
    // status goes to a file.
    void Start()
    {
        std::string cmd;
        for (const std::string &w : AsRoot({VXADMIN_BIN})) cmd += w + " ";
        const std::string script = "stty -a > " + root_ + "/stty.before; VARNEX_ROOT=" + root_ + " " +
                                   cmd + "; echo $? > " + root_ + "/exit.status; stty -a > " + root_ +
                                   "/stty.after; exec sleep 600";
        ASSERT_EQ(Tmux({"new-session", "-d", "-s", "cli", "-x", "250", "-y", "50", script}).status, 0);
    }
    void Keys(std::vector<std::string> keys) const
    {
        keys.insert(keys.begin(), {"send-keys", "-t", "cli"});
        EXPECT_EQ(Tmux(keys).status, 0);
    }
    void Type(const std::string &text) const { Keys({"-l", text}); }
    // Trailing blanks trimmed (an erased character leaves one); the pane is wide enough that no
    // line wraps.
    std::string Screen() const { return Tmux({"capture-pane", "-p", "-S", "-", "-t", "cli"}).out; }
    std::string File(const std::string &name) const
    {
        std::ifstream in(root_ + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Waits (bounded, polling) until the condition holds; false when it never did.
    static bool WaitUntil(const std::function<bool()> &cond)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    bool WaitScreen(const std::string &text) const
    {
        return WaitUntil([&] { return Screen().find(text) != std::string::npos; });
    }
    bool WaitExit() const
    {
        return WaitUntil([&] { return File("exit.status").find('\n') != std::string::npos; });
    }

    std::string socket_;
};

TEST_F(AdminTmux, PromptCountEditingAndQuit)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitScreen("varnex-nvme CLI #0 >")) << Screen();

    Type("show versionx");
    Keys({"BSpace"});
    Keys({"Enter"});
    ASSERT_TRUE(WaitScreen("varnex-nvme CLI #1 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr("CLI #0 >show version\nSoftware Version   : 31.02.048\n"
                                               "Driver   Version   : 31.02.048\n"));

    // An empty line and a line of blanks are not counted.
    Keys({"Enter"});
    Type("   ");
    Keys({"Enter"});
    Type("show array");
    Keys({"Enter"});
    ASSERT_TRUE(WaitScreen("varnex-nvme CLI #2 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr(
                              "CLI #1 >show array\nFailed to execute the command due to internal errors.\n"));

    Type(" quit");
    Keys({"Enter"});
    ASSERT_TRUE(WaitScreen("varnex-nvme CLI #3 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr("CLI #2 > quit\nError: Input Option is not supported.\n"));

    Type("quit");
    Keys({"Enter"});
    ASSERT_TRUE(WaitExit()) << Screen();
    EXPECT_EQ(File("exit.status"), "0\n");
    ASSERT_TRUE(WaitUntil([&] { return !File("stty.after").empty(); }));
    EXPECT_EQ(File("stty.after"), File("stty.before"));
}

TEST_F(AdminTmux, CtrlCEndsWithANewlineAndARestoredTerminal)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitScreen("varnex-nvme CLI #0 >")) << Screen();
    // Ctrl-C in the middle of a line, while the terminal is in raw mode.
    Type("show");
    ASSERT_TRUE(WaitScreen("CLI #0 >show")) << Screen();
    Keys({"C-c"});
    ASSERT_TRUE(WaitExit()) << Screen();
    EXPECT_EQ(File("exit.status"), "0\n");
    ASSERT_TRUE(WaitUntil([&] { return !File("stty.after").empty(); }));
    EXPECT_EQ(File("stty.after"), File("stty.before"));
    // The line ends where the program left it: the newline came before anything else.
    EXPECT_THAT(Screen(), ::testing::HasSubstr("\nvarnex-nvme CLI #0 >show\n"));
}

}  // namespace
}  // namespace admintest

// The interactive prompt on a real terminal (a 120x40 tmux pane): prompts and their count, line
// editing with its exact bytes, the history keys, Tab completion against the shipped command
// tree, "quit" and Ctrl-C, and the terminal's settings after the program ends.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "admin_e2e_env.h"
#include "admin_tmux_server.h"

namespace admintest {
namespace {

class AdminTmux : public AdminHost {
 protected:
    void SetUp() override
    {
        if (RunCommand({"tmux", "-V"}, "/").status != 0) GTEST_SKIP() << "tmux is not installed";
        AdminHost::SetUp();
        tmux_ = std::make_unique<TmuxServer>(root_, "vxadmin-test");
    }
    void TearDown() override
    {
        tmux_.reset();
        AdminHost::TearDown();
    }
    Result Tmux(std::vector<std::string> args) const { return tmux_->Run(std::move(args)); }
    // The program in a pane of its own, between two records of the terminal's settings; its exit
    // status goes to a file.
    void Start()
    {
        std::string cmd;
        for (const std::string &w : AsRoot({VXADMIN_BIN})) cmd += w + " ";
        const std::string script = "stty -g > " + root_ + "/stty.before; VARNEX_ROOT=" + root_ + " " +
                                   cmd + "; echo $? > " + root_ + "/exit.status; stty -g > " + root_ +
                                   "/stty.after; exec sleep 600";
        ASSERT_EQ(Tmux({"new-session", "-d", "-s", "cli", "-x", "120", "-y", "40", script}).status, 0);
    }
    void Keys(std::vector<std::string> keys) const
    {
        keys.insert(keys.begin(), {"send-keys", "-t", "cli"});
        EXPECT_EQ(Tmux(keys).status, 0);
    }
    void Type(const std::string &text) const { Keys({"-l", text}); }
    std::string Screen() const { return tmux_->Screen("cli"); }
    // The line the cursor stands on, trailing blanks trimmed.
    std::string CursorLine() const
    {
        std::string y = Tmux({"display", "-p", "-t", "cli", "#{cursor_y}"}).out;
        y.erase(y.find_last_not_of('\n') + 1);
        std::string line = Tmux({"capture-pane", "-p", "-t", "cli", "-S", y, "-E", y}).out;
        line.erase(line.find_last_not_of(" \n") + 1);
        return line;
    }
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
    bool WaitCursorLine(const std::string &text) const
    {
        return WaitUntil([&] { return CursorLine() == text; });
    }
    // The prompt is on the screen and the program reads keys in raw mode: what is typed now
    // reaches the line editor, not the terminal's own line editing.
    bool WaitPrompt(const std::string &prompt) const { return WaitScreen(prompt) && WaitRaw(); }
    bool WaitRaw() const
    {
        const std::string tty = Tmux({"display", "-p", "-t", "cli", "#{pane_tty}"}).out;
        return WaitUntil([&] {
            return RunCommand({"stty", "-F", tty.substr(0, tty.find('\n')), "-a"}, "/").out.find("-icanon") !=
                   std::string::npos;
        });
    }
    // Prompts on the screen so far.
    size_t Prompts() const
    {
        const std::string screen = Screen();
        size_t n = 0;
        for (size_t at = screen.find("varnex-nvme CLI #"); at != std::string::npos;
             at = screen.find("varnex-nvme CLI #", at + 1))
            ++n;
        return n;
    }
    // Types a line and Enter, then waits for the next prompt reading keys: the keys read with a
    // line go with it, so a line typed before the next prompt reads could be lost.
    void EnterLine(const std::string &text)
    {
        const size_t before = Prompts();
        if (!text.empty()) Type(text);
        Keys({"Enter"});
        ASSERT_TRUE(WaitUntil([&] { return Prompts() > before; }) && WaitRaw()) << Screen();
    }
    bool WaitExit() const
    {
        return WaitUntil([&] { return File("exit.status").find('\n') != std::string::npos; });
    }
    void Quit()
    {
        Type("quit");
        Keys({"Enter"});
        ASSERT_TRUE(WaitExit()) << Screen();
        EXPECT_EQ(File("exit.status"), "0\n");
        ASSERT_TRUE(WaitUntil([&] { return !File("stty.after").empty(); }));
    }

    std::unique_ptr<TmuxServer> tmux_;
};

TEST_F(AdminTmux, PromptCountEditingAndQuit)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #0 >")) << Screen();

    Type("show versionx");
    Keys({"BSpace"});
    Keys({"Enter"});
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #1 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr("CLI #0 >show version\nSoftware Version   : 31.02.048\n"
                                               "Driver   Version   : 31.02.048\n"));

    // An empty line and a line of blanks are not counted.
    ASSERT_NO_FATAL_FAILURE(EnterLine(""));
    ASSERT_NO_FATAL_FAILURE(EnterLine("   "));
    ASSERT_NO_FATAL_FAILURE(EnterLine("show version Verbose"));
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #2 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr(
                              "CLI #1 >show version Verbose\nError: Invalid input!\n"));

    Type(" quit");
    Keys({"Enter"});
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #3 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr("CLI #2 > quit\nError: Input Option is not supported.\n"));

    Type("quit");
    Keys({"Enter"});
    ASSERT_TRUE(WaitExit()) << Screen();
    EXPECT_EQ(File("exit.status"), "0\n");
    ASSERT_TRUE(WaitUntil([&] { return !File("stty.after").empty(); }));
    EXPECT_EQ(File("stty.after"), File("stty.before"));
}

// A paste of several lines, one longer than a read takes, while the prompt waits: every line
// runs whole and in order, none is lost or cut into a fragment.
TEST_F(AdminTmux, APastedBurstRunsEveryLineWhole)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #0 >")) << Screen();
    const std::string help = Admin({"help", "help"}).out;
    ASSERT_FALSE(help.empty());
    const std::string longLine = "show" + std::string(289, ' ') + "version";  // 300 characters
    std::ofstream(root_ + "/paste.txt") << "show version\n" << longLine << "\nhelp help\n";
    ASSERT_EQ(Tmux({"load-buffer", "-b", "burst", root_ + "/paste.txt"}).status, 0);
    ASSERT_EQ(Tmux({"paste-buffer", "-b", "burst", "-t", "cli"}).status, 0);  // each line end as Enter
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #3 >")) << Screen();
    const std::string screen = Screen();
    size_t versions = 0;
    for (size_t at = 0; (at = screen.find("Software Version   : 31.02.048\n", at)) != std::string::npos; ++at)
        ++versions;
    EXPECT_EQ(versions, 2u) << screen;
    EXPECT_THAT(screen, ::testing::HasSubstr(help)) << screen;
    EXPECT_THAT(screen, ::testing::Not(::testing::HasSubstr("Error"))) << screen;
    ASSERT_NO_FATAL_FAILURE(Quit());
}

TEST_F(AdminTmux, CtrlCEndsWithANewlineAndARestoredTerminal)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #0 >")) << Screen();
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

TEST_F(AdminTmux, TabCompletesAndListsFromTheShippedTree)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #0 >")) << Screen();

    // An empty line lists the verbs, four to a row of 120 columns.
    Keys({"Tab"});
    auto row = [](std::vector<std::string> words) {
        std::string out;
        for (const std::string &w : words) out += w + std::string(30 - w.size(), ' ');
        return out.erase(out.find_last_not_of(' ') + 1) + "\n";
    };
    const std::string verbs = row({"?", "add", "check", "clear"}) + row({"del", "genprkey", "help", "quit"}) +
                              row({"restore", "set", "show", "start"}) + row({"stop"});
    ASSERT_TRUE(WaitScreen("varnex-nvme CLI #0 >\n" + verbs + "varnex-nvme CLI #0 >\n")) << Screen();

    Type("sh");
    Keys({"Tab"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #0 >show")) << Screen();
    Keys({"C-u"});  // no line kill in raw mode: the byte is ignored
    Type(" version");
    Keys({"Tab"});
    ASSERT_TRUE(WaitScreen("verbose\nCommand is executable now.\nvarnex-nvme CLI #0 >show version")) << Screen();
    Keys({"Enter"});
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #1 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr("#0 >show version\nSoftware Version   : 31.02.048\n"));

    // A parameter without a value shows its prompt; its value completes from the options.
    Type("set loadbalancemode=");
    Keys({"Tab"});
    ASSERT_TRUE(WaitScreen("\n[loadbalancemode=?]            {round-robin|min-queue-depth|min-task} "
                           "Set load balance mode. Default is \"min-queue-depth\".\n"
                           "varnex-nvme CLI #1 >set loadbalancemode=\n"))
        << Screen();
    Type("ro");
    Keys({"Tab"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #1 >set loadbalancemode=round-robin")) << Screen();
    Keys({"Tab"});
    ASSERT_TRUE(WaitScreen("[array_id=?]                  [vlun_id=?]\nCommand is executable now.\n"
                           "varnex-nvme CLI #1 >set loadbalancemode=round-robin"))
        << Screen();
    Keys({"C-a"});
    for (int i = 0; i < 40; ++i) Keys({"BSpace"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #1 >")) << Screen();
    ASSERT_NO_FATAL_FAILURE(Quit());
}

TEST_F(AdminTmux, HistoryKeysAndExactEditingBytes)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #0 >")) << Screen();
    for (const char *line : {"show version", "show array"}) ASSERT_NO_FATAL_FAILURE(EnterLine(line));
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #2 >")) << Screen();
    Type("sh");
    Keys({"Up"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #2 >show array")) << Screen();
    Keys({"Up"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #2 >show version")) << Screen();
    Keys({"Up"});  // nothing older
    Keys({"Down"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #2 >show array")) << Screen();
    Keys({"Down"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #2 >sh")) << Screen();
    Keys({"BSpace"});
    Keys({"BSpace"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #2 >")) << Screen();

    // Backspace in the middle of a line: the bytes the program writes, as the terminal got them.
    const std::string raw = root_ + "/pane.raw";
    ASSERT_EQ(Tmux({"pipe-pane", "-o", "-t", "cli", "cat >> " + raw}).status, 0);
    Type("abc");
    Keys({"Left"});
    Keys({"Left"});
    Keys({"BSpace"});
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #2 >bc")) << Screen();
    ASSERT_TRUE(WaitUntil([&] { return File("pane.raw").find("abc\b\b\bbc \b\b\b") != std::string::npos; }))
        << ::testing::PrintToString(File("pane.raw"));
    Type("x");
    ASSERT_TRUE(WaitCursorLine("varnex-nvme CLI #2 >xbc")) << Screen();
    Keys({"Enter"});
    ASSERT_TRUE(WaitPrompt("varnex-nvme CLI #3 >")) << Screen();
    EXPECT_THAT(Screen(), ::testing::HasSubstr("#2 >xbc\nError: Input Option is not supported.\n"));
    ASSERT_NO_FATAL_FAILURE(Quit());
    EXPECT_EQ(File("stty.after"), File("stty.before"));
}

}  // namespace
}  // namespace admintest

// vx_detach as a program against khost with the base module and the driver: every attached
// path of the default SAN is detached; a second run finds none; any argument is refused before
// a single path is touched.
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <sstream>

#include "child_process.h"
#include "e2e_host.h"
#include "sansim/san.h"
#include "tool_log_lines.h"
#include "util_misc_ioctl.h"

namespace {

class DetachOnKhost : public e2etest::E2eHost {
 protected:
    void SetUp() override
    {
        E2eHost::SetUp();
        std::string err;
        ASSERT_EQ(Load("varnex", &err), 0) << err;
        ASSERT_EQ(Load("varnex_b", &err), 0) << err;
        ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
    }
    // The log's lines since the last call, as "LEVEL func: body".
    std::vector<std::string> NewLog()
    {
        std::ifstream in(root_ + "/opt/Varnex_NVMe/log/varnexTool.log");
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> out;
        const auto lines = udevcore::ParseToolLog(ss.str());
        for (size_t i = seen_; i < lines.size(); ++i)
            out.push_back(lines[i].level + " " + lines[i].func + ": " + lines[i].body);
        seen_ = lines.size();
        return out;
    }
    // How many devices the base module holds, read from its list as the tool reads it.
    static int Held()
    {
        if (INTF_UTIL_MiscIoctlInit() != 1024) return -1;
        char *list = INTF_UTIL_MiscIoctlGet();
        INTF_UTIL_MiscIoctlFini();
        if (list == nullptr) return -1;
        const int n = static_cast<int>(Words(list).size());
        free(list);
        return n;
    }
    size_t seen_ = 0;
};

TEST_F(DetachOnKhost, DetachesEveryAttachedPathThenFindsNone)
{
    testproc::Result r = testproc::RunCommand({SAN_TOOL_BIN, "attach"}, root_, sansim::san_show().dump());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("attached 32 device(s), 0 refused"), std::string::npos) << r.out;

    r = testproc::RunCommand({DETACH_BIN}, root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(NewLog(), std::vector<std::string>{"INFO main: Detach all physical devices success."});
    EXPECT_EQ(LogCount("is not taken over"), 0);

    // Nothing is left: the list comes back empty.
    r = testproc::RunCommand({DETACH_BIN}, root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(NewLog(), (std::vector<std::string>{"WARN DETACH_SendDeviveToDetach: Check input pare is invalid.",
                                                  "INFO main: Detach all physical devices success."}));
    // The paths were given back whole: they attach again, and go again.
    r = testproc::RunCommand({SAN_TOOL_BIN, "attach"}, root_, sansim::san_show().dump());
    EXPECT_NE(r.out.find("attached 32 device(s), 0 refused"), std::string::npos) << r.out;
    r = testproc::RunCommand({DETACH_BIN}, root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(NewLog(), std::vector<std::string>{"INFO main: Detach all physical devices success."});
}

// One run takes every path away, so a word on the command line (a mistyped "--help", a stray
// blank argument) is refused with the usage on standard error, and every path stays; so is a run
// by a user other than root.
TEST_F(DetachOnKhost, AnyArgumentIsRefusedAndNothingIsDetached)
{
    testproc::Result r = testproc::RunCommand({SAN_TOOL_BIN, "attach"}, root_, sansim::san_show().dump());
    ASSERT_NE(r.out.find("attached 32 device(s), 0 refused"), std::string::npos) << r.out;
    ASSERT_EQ(Held(), 32);
    const std::string usage =
        "Usage: vx_detach\nDetaches every physical device from the multipath driver; it takes no arguments.\n";
    const std::vector<std::vector<std::string>> lines = {{"--help"}, {"-h"}, {""}, {"now", "please"}};
    for (const std::vector<std::string> &args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> argv{DETACH_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        r = testproc::RunCommand(argv, root_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "vx_detach: unexpected argument '" + args[0] + "'.\n" + usage);
        // Nothing of it goes to standard output.
        std::string quoted;
        for (const std::string &a : argv) quoted += " '" + a + "'";
        r = testproc::RunCommand({"/bin/sh", "-c", "exec" + quoted + " 2>/dev/null"}, root_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Held(), 32);
        EXPECT_TRUE(NewLog().empty());
    }
    // Another user is told it needs root, on standard error, and nothing is detached or logged.
    if (geteuid() == 0) {
        r = testproc::RunCommand(testproc::AsUser(testproc::kPlainUid, 0, {"/bin/sh", "-c", "exec \"$0\" 2>&1 >/dev/null", DETACH_BIN}),
                                 root_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "vx_detach: please exit and run as root!\n");
        EXPECT_EQ(Held(), 32);
        EXPECT_TRUE(NewLog().empty());
    }
    r = testproc::RunCommand({DETACH_BIN}, root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Held(), 0);
}

}  // namespace

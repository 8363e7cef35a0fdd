// The daemon's script runner under a temporary root: a script that hangs is killed with the child
// it started once it runs past the limit, and the next script still runs, from its directory and
// with its argument as the installation writes it; a script that fails is named with its status
// in the trace log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hung_script.h"
#include "svc.h"
#include "uia_test_env.h"
#include "util_waits.h"

namespace {

class ServiceScript : public uiatest::Env {
 protected:
    void TearDown() override
    {
        UTIL_SetWaitMs(UTIL_WAIT_SCRIPT_LIMIT, 0);
        Env::TearDown();
    }
    // Writes the script of the row (its body after "#!/bin/sh") under the root.
    void Put(const SERVICE_SCRIPT_T &row, const std::string &body) const
    {
        const std::string path = Under(row.dir != nullptr ? std::string(row.dir) + "/" + row.script : row.script);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body;
    }
};

TEST_F(ServiceScript, AHungScriptIsKilledWithWhatItStartedAndTheNextOneRuns)
{
    // Long enough for a loaded machine to start the script and its child before the kill.
    UTIL_SetWaitMs(UTIL_WAIT_SCRIPT_LIMIT, 3000);
    const std::string pids = Under("/pids");
    Put(g_serviceCompressScript, hungscript::Body(pids));
    Put(g_serviceHostinfoScript, "echo \"$(pwd) $1\" > '" + Under("/seen") + "'\n");
    ASSERT_TRUE(hungscript::ReturnsWithin(
        [] {
            SERVICE_RunScript(&g_serviceCompressScript);
            SERVICE_RunScript(&g_serviceHostinfoScript);
        },
        pids));
    ASSERT_EQ(hungscript::Pids(pids).size(), 2u);
    EXPECT_TRUE(hungscript::AllEnd(hungscript::Pids(pids)));
    std::ifstream seen(Under("/seen"));
    std::string line;
    std::getline(seen, line);
    // The script takes the host-information path under the root itself.
    EXPECT_EQ(line, Under("/Varnex_NVMe/install/linuxTools/toolLib") + " /etc/vx_plus.hostinfo");
    EXPECT_NE(TraceLog().find("script /Varnex_NVMe/install/otherTools/compressalarmfile.sh ran past 3000 ms and "
                              "was killed."),
              std::string::npos)
        << TraceLog();
}

TEST_F(ServiceScript, AFailedScriptIsNamedWithItsStatus)
{
    const struct {
        const SERVICE_SCRIPT_T *script;
        const char *body;
        const char *line;  // nullptr: the run leaves no line
    } cases[] = {
        {&g_serviceHostinfoScript, "exit 3\n",
         "script /Varnex_NVMe/install/linuxTools/toolLib/install_get_hostinfo.sh failed with exit status 3."},
        {&g_serviceHostinfoScript, "kill -TERM $$\n",
         "script /Varnex_NVMe/install/linuxTools/toolLib/install_get_hostinfo.sh ended by signal 15."},
        {&g_serviceHostinfoScript, "exit 0\n", nullptr},
        // Status 1, the plain failure of a shell script, is a failure like any other.
        {&g_serviceHostinfoScript, "exit 1\n",
         "script /Varnex_NVMe/install/linuxTools/toolLib/install_get_hostinfo.sh failed with exit status 1."},
        {&g_serviceMiscScript, "false\n", "script /Varnex_NVMe/install/otherTools/vxservice_misc.sh failed with exit status 1."},
        {&g_serviceCompressScript, "exit 1\n",
         "script /Varnex_NVMe/install/otherTools/compressalarmfile.sh failed with exit status 1."},
        {&g_serviceCompressScript, "exit 0\n", nullptr},
    };
    for (const auto &c : cases) {
        ClearTraceLog();
        Put(*c.script, c.body);
        SERVICE_RunScript(c.script);
        if (c.line != nullptr) {
            EXPECT_NE(TraceLog().find(c.line), std::string::npos) << c.body << TraceLog();
        } else {
            const std::string name = c.script->script;
            EXPECT_EQ(TraceLog().find(name.substr(name.rfind('/') + 1)), std::string::npos) << TraceLog();
        }
    }
}

}  // namespace

// Configuration check: a stand-in check_status.sh under the test root exits per argument; the
// printed texts, the order of the checks and the trace-log lines are compared.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "udev_env.h"
#include "util_host_check.h"
#include "vx_root.h"

namespace udevtest {
namespace {

class CheckScript : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        // The one rule here is what later makes an added disk count as supported, so the disk
        // cases depend on its vendor and product.
        WriteFile("/etc/vx_plus.conf", "[common]\n[vendors]\nruler_name = \"Ruler_ACME_FASTDISK\", vendor_id = \"ACME\", product_id = \"FASTDISK\";\n");
        // The passing row of HostTimeoutOutcome writes this same value, while its 60 is reported
        // as different from the device's.
        WriteFile("/etc/vxLinux.conf", "scsi_timeout = 30\n");
    }

    // The script records each argument and exits with the status given for it (0 otherwise);
    // a status of "kill" ends the shell by a signal.
    void Script(const std::map<std::string, std::string> &status)
    {
        // Each run appends its first argument to a file named calls beside the script, so both the
        // set of checks and their order can be read back. The file grows until a test removes it.
        std::string body = "echo \"$1\" >> \"$(dirname \"$0\")/calls\"\ncase \"$1\" in\n";
        for (const auto &[arg, code] : status) {
            // The pair {"-cf", "2"} becomes the branch "-cf) exit 2;;". In the kill branch, $$ is
            // the process id of the shell running the script, so it dies by SIGKILL and leaves no
            // exit status to report.
            body += "  " + arg + ") " + (code == "kill" ? "kill -9 $$" : "exit " + code) + ";;\n";
        }
        body += "esac\nexit 0\n";
        WriteFile(UIA_CHECK_SCRIPT_PATH, body);
    }

    // Joins the recorded arguments with single spaces, giving for instance "-mf -cf -sc". If the
    // script never ran there is no file, and the result is empty.
    std::string Calls() const
    {
        std::ifstream in(Under("/Varnex_NVMe/install/otherTools/calls"));
        std::string all, line;
        while (std::getline(in, line)) all += (all.empty() ? "" : " ") + line;
        return all;
    }

    // Output of one configuration check and its answer.
    std::string RunCheck(bool *passed)
    {
        // Only standard output is captured here, so a caller may hold its own capture of standard
        // error around the call, as the main-file cases do.
        testing::internal::CaptureStdout();
        *passed = INTF_UIA_CheckConfig();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(CheckScript, EveryCheckRunsAndEachFailurePrintsItsText)
{
    // Status 2 means the check ran and found a problem, which prints that check's own text. Any
    // other non-zero status, such as 1 or 3, means the check itself did not complete; the log then
    // adds the status. A death by signal gives the same failure text without a status.
    struct Case {
        const char *what;
        std::map<std::string, std::string> status;
        bool passed;
        std::string out;
        std::vector<std::string> lines;
    } cases[] = {
        {"all pass", {}, true, "", {"INFO check config Pass."}},
        {"problem found by -cf", {{"-cf", "2"}}, false, "varnex-nvme's config files do not complete.\n",
         {"ERROR varnex-nvme's config files do not complete.."}},
        {"-sr did not run to its end", {{"-sr", "1"}}, false,
         "Command execution failed for checkbackgroundProcess.\n",
         {"ERROR Command execution failed for checkbackgroundProcess. [status: 1]"}},
        {"ended by a signal", {{"-pi", "kill"}}, false,
         "Command execution failed for check varnex-nvme's software package.\n",
         {"ERROR Command execution failed for check varnex-nvme's software package."}},
        {"several, in check order", {{"-pi", "2"}, {"-mf", "2"}, {"-sc", "3"}}, false,
         "varnex-nvme's modules do not complete.\n"
         "Command execution failed for check tarq configurtion.\n"
         "varnex-nvme's software package does not exist.\n",
         {"ERROR varnex-nvme's modules do not complete..",
          "ERROR Command execution failed for check tarq configurtion. [status: 3]",
          "ERROR varnex-nvme's software package does not exist.."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole log is compared below, so lines from the previous case must go first.
        ClearTraceLog();
        // The script only appends to this file; left in place, it would show the arguments of
        // every case so far.
        std::filesystem::remove(Under("/Varnex_NVMe/install/otherTools/calls"));
        Script(c.status);
        // Starts as the opposite of the expected answer, so a check that never set it would fail
        // the case.
        bool passed = !c.passed;
        EXPECT_EQ(RunCheck(&passed), c.out);
        EXPECT_EQ(passed, c.passed);
        // A failure does not stop the run: all six arguments are recorded in every case, including
        // those after the one that failed. In the last case the texts follow this order, with -sc
        // before -pi, and not the sorted order of the status map.
        EXPECT_EQ(Calls(), "-mf -cf -sc -sr -mr -pi");
        EXPECT_EQ(Bodies(), c.lines);
    }
}

TEST_F(CheckScript, MissingScriptAndUntakenOverDisks)
{
    bool passed = true;
    // No script has been written yet, so all six script checks fail to run. There is no disk
    // either, so the disk check adds no line of its own.
    EXPECT_EQ(RunCheck(&passed),
              "Command execution failed for checkModules.\n"
              "Command execution failed for checkConf.\n"
              "Command execution failed for check tarq configurtion.\n"
              "Command execution failed for checkbackgroundProcess.\n"
              "Command execution failed for check varnex-nvme's modules.\n"
              "Command execution failed for check varnex-nvme's software package.\n");
    EXPECT_FALSE(passed);
    // 127 is the status a shell gives for a command it cannot find.
    EXPECT_TRUE(Logged("ERROR Command execution failed for checkModules. [status: 127]"));

    // With every script check exiting 0, the only failure left can come from the disk.
    Script({});
    ScsiDisk d;
    tb_->AddScsi(d);
    // An empty list names no disk as taken over, so the disk that the rule matches counts as
    // unmanaged.
    misc_.list = "";
    EXPECT_EQ(RunCheck(&passed),
              "There are devices that are not managed but can be supported by varnex-nvme.\n");
    EXPECT_FALSE(passed);
    // A main file that could not be read, or whose rules not every program reads alike, tells no
    // disk from another: the check fails and names the file, the line and the cause.
    const struct {
        const char *what;
        const char *file;  // nullptr: no file
        std::string cause;
    } files[] = {
        {"no main file", nullptr, "/etc/vx_plus.conf cannot be read (No such file or directory)"},
        {"an unknown key in a rule",
         "[common]\n[vendors]\nruler_name = r, colour = red, vendor_id = ACME, product_id = FASTDISK;\n",
         "/etc/vx_plus.conf: bad rule (line 3: unknown key \"colour\")"},
        {"a rule cut inside a value, then a line feed", "[common]\n[vendors]\nruler_name = r, vendor_id = \"AC\n",
         "/etc/vx_plus.conf: not parsable (line 3: no closing quote)"},
        {"a last rule ended by a backslash",
         "[common]\n[vendors]\nruler_name = r, vendor_id = ACME, product_id = FASTDISK;\\\n",
         "/etc/vx_plus.conf: ends inside line 3 (cut short?)"},
        {"a backslash inside the last rule's value",
         "[common]\n[vendors]\nruler_name = r, vendor_id = ACME, product_id = FAST\\DISK;\n",
         "/etc/vx_plus.conf: ends inside line 3 (cut short?)"},
        {"single quotes around the vendor", "[common]\n[vendors]\nruler_name = r, vendor_id = 'ACME', product_id = FASTDISK;\n",
         "/etc/vx_plus.conf: bad rule (line 3: a quote inside the value of \"vendor_id\")"},
        {"single quotes around the product", "[common]\n[vendors]\nruler_name = r, vendor_id = ACME, product_id = 'FASTDISK';\n",
         "/etc/vx_plus.conf: bad rule (line 3: a quote inside the value of \"product_id\")"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.what);
        if (f.file == nullptr) {
            // The file written by SetUp, or by an earlier row, has to be removed for the case
            // without one.
            std::filesystem::remove(Under("/etc/vx_plus.conf"));
        } else {
            WriteFile("/etc/vx_plus.conf", f.file);
        }
        testing::internal::CaptureStderr();
        // The disk is still there and still unmanaged, yet the answer must be that the check could
        // not run, not that a device was found. The cause goes to standard error only.
        EXPECT_EQ(RunCheck(&passed), "Command execution failed for untaken over disk.\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), f.cause + "\n");
        EXPECT_FALSE(passed);
    }
    // Backslashes every reader takes alike: the disk is found by its rule as before.
    const std::string rule = "ruler_name = r, vendor_id = ACME, product_id = FASTDISK;\n";
    // In both files the backslash stands inside a comment, once after the rule and once before it.
    // In the second file the comment also takes in the line after it, and the rule below must
    // still match the disk.
    for (const std::string &file : {"[common]\n[vendors]\n" + rule + "# notes in C:\\notes\n",
                                    "[common]\n# kept from C:\\old\nthis line belongs to the comment\n[vendors]\n" + rule}) {
        SCOPED_TRACE(file);
        WriteFile("/etc/vx_plus.conf", file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCheck(&passed), "There are devices that are not managed but can be supported by varnex-nvme.\n");
        // The result is a finding about the disk, not a failure to read the file, so nothing may
        // be said on standard error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(CheckScript, ByType)
{
    // Only -dt reports a problem, so of the two known types asked below, type 7 is the one that
    // runs it and type 1 passes.
    Script({{"-dt", "2"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(UIA_HandleCheckScript(9), MPI_RET_FAIL);
    EXPECT_EQ(UIA_HandleCheckScript(1), MPI_RET_OK);
    EXPECT_EQ(UIA_HandleCheckScript(7), MPI_RET_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "There are devices that are not managed but can be supported by varnex-nvme.\n");
    // Type 9 is asked first, so its line is the first in the log. It prints nothing on standard
    // output, which holds only the text of type 7.
    EXPECT_EQ(Bodies()[0], "ERROR check statue not find type{9}.");
}

TEST_F(CheckScript, ScriptPathIsNeverReadAsShellText)
{
    // A root whose name a shell would split and run as a second command.
    const std::string odd = root_ + "/a b;touch pwned";
    std::filesystem::create_directories(odd);
    vxroot::set_root(odd);
    // The new root starts empty, so the directories for the script and for the log must exist
    // before the check runs.
    std::filesystem::create_directories(odd + "/Varnex_NVMe/install/otherTools");
    std::filesystem::create_directories(odd + "/opt/Varnex_NVMe/log");
    // Exits with 2 whatever the argument, so the config text expected for type 2 can appear only
    // if this script ran. A path cut at the space or semicolon would give the execution failure
    // text instead.
    std::ofstream(odd + UIA_CHECK_SCRIPT_PATH) << "exit 2\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(UIA_HandleCheckScript(2), MPI_RET_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "varnex-nvme's config files do not complete.\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // The root is a setting of the whole process, so it is put back for whatever runs after this.
    vxroot::set_root(root_);
}

// The outcome on standard output; a host timeout file that cannot be read is also named on
// standard error with why (a FIFO is never waited on, a link is followed).
TEST_F(CheckScript, HostTimeoutOutcome)
{
    ScsiDisk d;
    tb_->AddScsi(d);
    const std::string failed = "Command execution failed for check hba info.\n";
    const std::string conf = Under("/etc/vxLinux.conf");
    // The list names the devices taken over. 8:0 matches the added disk; 9:9 does not, so that row
    // fails with a readable file and an empty standard error.
    struct Case {
        const char *list;
        std::string file;  // "scsi_timeout = N", or what stands in the file's place
        std::string out;
        std::string err;
    } cases[] = {
        {"8:0", "30", "Pass\n", ""},
        {"8:0", "60",
         "The parameter value of a device that is taken over by varnex-nvme is different from the "
         "value of vxLinux.\n",
         ""},
        {"9:9", "30", failed, ""},
        {"8:0", "a FIFO", failed, "/etc/vxLinux.conf: not a regular file\n"},
        {"8:0", "a directory", failed, "/etc/vxLinux.conf: not a regular file\n"},
        {"8:0", "a link to /dev/zero", failed, "/etc/vxLinux.conf: not a regular file\n"},
        {"8:0", "missing", failed, std::string("/etc/vxLinux.conf: ") + strerror(ENOENT) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file + ", " + c.out);
        misc_.list = c.list;
        // An earlier row may have left a FIFO, a directory or a link here, and writing through a
        // leftover would reach the wrong thing. remove_all deletes a link itself, not its target,
        // so /dev/zero is not touched.
        std::filesystem::remove_all(conf);
        if (c.file == "a FIFO") {
            // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so
            // a check that opened it that way would hang.
            ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
        } else if (c.file == "a directory") {
            std::filesystem::create_directory(conf);
        } else if (c.file == "a link to /dev/zero") {
            // The link is followed and the device behind it refused, so the cause is the file type
            // and not the link. Reading /dev/zero would never reach an end.
            std::filesystem::create_symlink("/dev/zero", conf);
        } else if (c.file != "missing") {
            // For a number the file is written as a normal setting; "missing" falls through every
            // branch and leaves the path empty.
            WriteFile("/etc/vxLinux.conf", "scsi_timeout = " + c.file + "\n");
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        INTF_UIA_PrintSysConfigCheck();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

}  // namespace
}  // namespace udevtest

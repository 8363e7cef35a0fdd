// The library's logs and the device tools' log with a symbolic link in the file's place, its
// target a file or nothing: the link is followed neither to write nor to read, and the failure is
// told as for a log that cannot be opened.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "uil_event_log_read.h"
#include "uil_key_event.h"
#include "uil_log_test_env.h"
#include "uil_oper_log.h"
#include "uil_oper_log_read.h"
#include "util_log.h"

namespace {

using ::testing::Contains;

constexpr const char *kLogDir = "/opt/Varnex_NVMe/log/";
const std::string kLoop = strerror(ELOOP);
const std::string kSerialKept = "41";
const std::string kOperKept = "[40] [2026-12-12 20:15:03] [0] [CLI] [1] [1396789521] [set] [x] [y] [1]\n";

class LogLinkTest : public uiltest::LogEnv {
 protected:
    void TearDown() override
    {
        UTIL_LogResetForTest();
        LogEnv::TearDown();
    }
    static std::string InLogDir(const std::string &name) { return std::string(kLogDir) + name; }
    // A driver log with one key event, named by the index file.
    void DriverLogWithAnEvent() const
    {
        Write(InLogDir("cur_index"), "0");
        Write(InLogDir("qrv_log0.txt"),
              "[17][2026-12-12 20:15:01:000007][0000534221360039][INFO][EVENT][PathAddedEvent][57][1][SN0001][5]"
              "[1]Add a path to disk {0}.\n");
    }
};

TEST_F(LogLinkTest, ALinkInTheLogsPlaceIsNotFollowed)
{
    UIL_LIST_HEAD_T head = {nullptr, nullptr};
    const auto operLine = [] {
        INTF_UIL_WriteOperLog("CLI", "set", "", 0x53415111, 1, nullptr);
        return 0;
    };
    struct Case {
        const char *name;              // the log in the log directory
        std::function<int()> run;      // writes or reads it; its result
        int result;
        std::string out;               // standard output and error, exactly
        std::string err;
        std::string trace;             // a line of the trace log, or "" (none checked)
    } cases[] = {
        {"oper_log", operLine, 0, "Warn: Open oper log file fail.\n", "", ""},
        {"serial_oper", operLine, 0, "", "Warn: Write oper log file fail: " + kLoop + ".\n",
         "Write /opt/Varnex_NVMe/log/serial_oper failed: " + kLoop + "."},
        {"cli_uil_log.txt",
         [] {
             UIL_LOG(KLS_LOG_INFO, "%s", "one statement");
             return 0;
         },
         0, "Open UIL trace log fail.\n", "", ""},
        {"event_log",
         [this] {
             DriverLogWithAnEvent();
             return static_cast<int>(INTF_UIL_AnalyzeKeyEvent());
         },
         1030, "", "", "Open event file (/opt/Varnex_NVMe/log/event_log) failed"},
        {"event_log",
         [&head] {
             const int ret = INTF_UIL_ShowEvent(&head);
             if (ret == 1024) INTF_UIL_ShowEventEnd(&head);
             return ret;
         },
         25, "", "", "Open event log file fail.."},
        {"oper_log",
         [&head] {
             const int ret = INTF_UIL_EnumerateOperLogStart(&head, 0);
             if (ret == 1024) INTF_UIL_EnumerateOperLogEnd(&head);
             return ret;
         },
         25, "", "", "Condition \"NULL == pstOperLogFile\" take place."},
        // The device tools' log tells a link once, however many lines it loses.
        {"vx_udev_log.txt",
         [] {
             EXPECT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
             UTIL_LOG(KLS_MOD_UDEV, KLS_LOG_INFO, "%s\n", "one line");
             UTIL_LOG(KLS_MOD_UDEV, KLS_LOG_ERROR, "%s\n", "another line");
             UTIL_LogResetForTest();
             return 0;
         },
         0, "", "Warn: Write log file /opt/Varnex_NVMe/log/vx_udev_log.txt fail: " + kLoop + ".\n", ""},
    };
    const std::string victim = Under("/victim");
    for (const Case &c : cases) {
        for (const bool targetExists : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (targetExists ? " -> a file" : " -> nothing") + " " +
                         std::to_string(c.result));
            std::filesystem::remove_all(Under(kLogDir));
            std::filesystem::create_directories(Under(kLogDir));
            std::filesystem::remove(victim);
            Write(InLogDir("serial_oper"), kSerialKept);
            Write(InLogDir("oper_log"), kOperKept);
            std::filesystem::remove(Under(InLogDir(c.name)));
            if (targetExists) Write("/victim", "precious\n");
            ASSERT_EQ(symlink(victim.c_str(), Under(InLogDir(c.name)).c_str()), 0);

            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int result = c.run();
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(err, c.err);
            if (!c.trace.empty()) {
                EXPECT_THAT(Bodies(), Contains(c.trace));
            }
            if (targetExists) {
                EXPECT_EQ(Read("/victim"), "precious\n");
            } else {
                EXPECT_FALSE(std::filesystem::exists(victim));
            }
            EXPECT_TRUE(std::filesystem::is_symlink(Under(InLogDir(c.name))));
            // No line went anywhere else either: the counter is not used up.
            for (const char *kept : {"serial_oper", "oper_log"}) {
                if (std::string(kept) == c.name) continue;
                EXPECT_EQ(Read(InLogDir(kept)), std::string(kept) == "oper_log" ? kOperKept : kSerialKept) << kept;
            }
        }
    }
}

}  // namespace

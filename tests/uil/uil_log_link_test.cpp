// The library's logs and the device tools' log with something other than a log in the file's
// place: a symbolic link to a file or to nothing, a second name of a file elsewhere, a FIFO, a
// directory, a device. Nothing is written or read through it, no program waits on it, and the failure is
// told as for a log that cannot be opened, with the reason where the log's message has one.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "full_device.h"
#include "uil_event_log_read.h"
#include "uil_init.h"
#include "uil_key_event.h"
#include "uil_log_test_env.h"
#include "uil_log_trim.h"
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
              "[17][2026-12-12 20:15:01:000007][000053421d360039][INFO][EVENT][PathAddedEvent][57][1][SN0001][5]"
              "[1]Add a path to disk {0}.\n");
    }
};

TEST_F(LogLinkTest, ALinkOrAnotherFileInTheLogsPlaceIsNotUsed)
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
        std::string out;               // standard output and error, exactly ("%s": the reason)
        std::string err;
        std::string trace;             // a line of the trace log, or "" (none checked)
    } cases[] = {
        {"oper_log", operLine, 0, "Warn: Open oper log file fail.\n",
         "Warn: Open oper log file fail: /opt/Varnex_NVMe/log/oper_log: %s.\n", "Open /opt/Varnex_NVMe/log/oper_log failed: %s."},
        {"serial_oper", operLine, 0, "", "Warn: Write oper log file fail: /opt/Varnex_NVMe/log/serial_oper: %s.\n",
         "Write /opt/Varnex_NVMe/log/serial_oper failed: %s."},
        {"cli_uil_log.txt",
         [] {
             UIL_LOG(KLS_LOG_INFO, "%s", "one statement");
             return 0;
         },
         0, "Open UIL trace log fail.\n", "", ""},
        // A root program's start: the log is named on standard error, not in itself.
        {"cli_uil_log.txt", [] { return INTF_UIL_Init(); }, 26, "UIL trace log init fail.\n",
         "/opt/Varnex_NVMe/log/cli_uil_log.txt: %s\n", ""},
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
         25, "", "", "/opt/Varnex_NVMe/log/event_log: %s"},
        {"oper_log",
         [&head] {
             const int ret = INTF_UIL_EnumerateOperLogStart(&head, 0);
             if (ret == 1024) INTF_UIL_EnumerateOperLogEnd(&head);
             return ret;
         },
         25, "", "", "Condition \"NULL == pstOperLogFile\" take place."},
        // The device tools' log tells a refused file once, however many lines it loses.
        {"vx_udev_log.txt",
         [] {
             EXPECT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
             UTIL_LOG(KLS_MOD_UDEV, KLS_LOG_INFO, "%s\n", "one line");
             UTIL_LOG(KLS_MOD_UDEV, KLS_LOG_ERROR, "%s\n", "another line");
             UTIL_LogResetForTest();
             return 0;
         },
         0, "", "Warn: Write log file /opt/Varnex_NVMe/log/vx_udev_log.txt fail: %s.\n", ""},
    };
    using Type = std::filesystem::file_type;
    const std::string victim = Under("/victim");
    // Larger than the trim limit: a trim of the event log that followed the link would cut it.
    std::string precious;
    while (precious.size() <= UIL_LOG_TRIM_LIMIT) precious += "precious\n";
    // What stands in the log's place: a link to the victim, the victim's second name, or a file
    // that is no regular file (the victim then stays away).
    const struct {
        const char *what;
        bool victim;
        Type type;
        std::string reason;
    } places[] = {
        {"a link to a file", true, Type::symlink, kLoop},
        {"a link to nothing", false, Type::symlink, kLoop},
        {"a second name of a file", true, Type::regular, "has more than one link"},
        {"a FIFO", false, Type::fifo, "not a regular file"},
        {"a directory", false, Type::directory, "not a regular file"},
        {"a device", false, Type::character, "not a regular file"},
    };
    const auto said = [](const std::string &text, const std::string &reason) {
        const size_t at = text.find("%s");
        return at == std::string::npos ? text : text.substr(0, at) + reason + text.substr(at + 2);
    };
    for (const Case &c : cases) {
        for (const auto &place : places) {
            SCOPED_TRACE(std::string(c.name) + " is " + place.what + ", " + std::to_string(c.result));
            const std::string log = Under(InLogDir(c.name));
            std::filesystem::remove_all(Under(kLogDir));
            std::filesystem::create_directories(Under(kLogDir));
            std::filesystem::remove(victim);
            Write(InLogDir("serial_oper"), kSerialKept);
            Write(InLogDir("oper_log"), kOperKept);
            std::filesystem::remove(log);
            if (place.victim) Write("/victim", precious);
            if (place.type == Type::symlink) {
                ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
            } else if (place.type == Type::regular) {
                ASSERT_EQ(link(victim.c_str(), log.c_str()), 0);
            } else if (place.type == Type::fifo) {
                ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
            } else if (place.type == Type::directory) {
                std::filesystem::create_directory(log);
            } else if (const std::string why = testfs::MakeFullDevice(log); !why.empty()) {
                std::cout << "not run for " << place.what << ": " << why << "\n";
                continue;
            }

            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int result = c.run();
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(out, said(c.out, place.reason));
            EXPECT_EQ(err, said(c.err, place.reason));
            if (!c.trace.empty()) {
                EXPECT_THAT(Bodies(), Contains(said(c.trace, place.reason)));
            }
            if (place.victim) {
                EXPECT_TRUE(Read("/victim") == precious) << "the file behind the log's place changed";
            } else {
                EXPECT_FALSE(std::filesystem::exists(victim));
            }
            EXPECT_EQ(std::filesystem::symlink_status(log).type(), place.type);
            // No line went anywhere else either: the counter is not used up.
            for (const char *kept : {"serial_oper", "oper_log"}) {
                if (std::string(kept) == c.name) continue;
                EXPECT_EQ(Read(InLogDir(kept)), std::string(kept) == "oper_log" ? kOperKept : kSerialKept) << kept;
            }
        }
    }
}

}  // namespace

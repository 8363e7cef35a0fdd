// Modes of the library's own logs whatever the process's umask (the daemon runs with none): the
// operation log, its counter and the event log are created for their owner alone, in a log
// directory the owner can enter; a file that is already there keeps its mode, also when the
// event log is trimmed.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "uil_event_log_read.h"
#include "uil_key_event.h"
#include "uil_log_test_env.h"
#include "uil_log_trim.h"
#include "uil_oper_log.h"

namespace {

constexpr const char *kLogDir = "/opt/Varnex_NVMe/log";
constexpr const char *kOperLog = "/opt/Varnex_NVMe/log/oper_log";
constexpr const char *kSerial = "/opt/Varnex_NVMe/log/serial_oper";
constexpr const char *kEventLog = "/opt/Varnex_NVMe/log/event_log";

class LogModeTest : public uiltest::LogEnv, public ::testing::WithParamInterface<mode_t> {
 protected:
    void SetUp() override
    {
        LogEnv::SetUp();
        saved_ = umask(GetParam());
    }
    void TearDown() override
    {
        umask(saved_);
        LogEnv::TearDown();
    }
    mode_t ModeOf(const std::string &literal) const
    {
        struct stat st = {};
        EXPECT_EQ(stat(Under(literal).c_str(), &st), 0) << literal;
        return st.st_mode & 07777;
    }
    void SetMode(const std::string &literal, mode_t mode) const
    {
        ASSERT_EQ(chmod(Under(literal).c_str(), mode), 0) << literal;
    }
    static void WriteOperLine()
    {
        INTF_UIL_WriteOperLog("CLI", "set", " tod_time=1", 0x53415128, 1, nullptr);
    }
    // One key event in the driver's current file, copied into the event log.
    void CopyKeyEvent(int serial) const
    {
        Write(std::string(kLogDir) + "/cur_index", "0");
        Write(std::string(kLogDir) + "/qrv_log0.txt",
              "[17][2026-12-12 20:15:01:000007][000053421d360039][INFO][EVENT][PathAddedEvent][57][1][SN0001][5][" +
                  std::to_string(serial) + "]Add a path to disk {0}.\n");
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    }
    static void ShowEvents()
    {
        UIL_LIST_HEAD_T head;
        ASSERT_EQ(INTF_UIL_ShowEvent(&head), 1024);
        INTF_UIL_ShowEventEnd(&head);
    }

    mode_t saved_ = 0;
};

TEST_P(LogModeTest, CreatedForTheOwnerAloneInAnEnterableDirectory)
{
    std::filesystem::remove_all(Under(kLogDir));
    WriteOperLine();
    EXPECT_EQ(ModeOf(kLogDir), 0700u);
    EXPECT_EQ(ModeOf(kOperLog), 0600u);
    EXPECT_EQ(ModeOf(kSerial), 0600u);
    ASSERT_EQ(FileLines(kOperLog).size(), 1u);
    // The directory is of use: its owner makes a file in it.
    Write(std::string(kLogDir) + "/probe", "x");
    EXPECT_EQ(Read(std::string(kLogDir) + "/probe"), "x");

    // The event log, made by its reader and by the key-event copy.
    ShowEvents();
    EXPECT_EQ(ModeOf(kEventLog), 0600u);
    std::filesystem::remove(Under(kEventLog));
    CopyKeyEvent(40);
    EXPECT_EQ(ModeOf(kEventLog), 0600u);
    EXPECT_EQ(FileLines(kEventLog).size(), 1u);

    // The trim makes a missing log directory too.
    std::filesystem::remove_all(Under(kLogDir));
    INTF_UIL_LOG_TRACE_IN(kEventLog, "/opt/Varnex_NVMe/log/event_log_tmp");
    EXPECT_EQ(ModeOf(kLogDir), 0700u);
}

// Existing logs keep their modes; the operation log's counter, which is also its writers' lock, is
// made root's alone with its count (another user who could read it could lock every writer out).
TEST_P(LogModeTest, ExistingFilesKeepTheirModes)
{
    Write(kOperLog, "");
    Write(kSerial, "5");
    Write(kEventLog, "");
    SetMode(kOperLog, 0644);
    SetMode(kSerial, 0640);
    SetMode(kEventLog, 0604);
    WriteOperLine();
    CopyKeyEvent(40);
    ShowEvents();
    EXPECT_EQ(ModeOf(kOperLog), 0644u);
    EXPECT_EQ(ModeOf(kSerial), geteuid() == 0 ? 0600u : 0640u);
    EXPECT_EQ(ModeOf(kEventLog), 0604u);
    EXPECT_EQ(Read(kSerial), "6");

    // An event log past its limit is replaced by its tail, which keeps the log's mode.
    const std::string line = "[2026-12-12 20:15:00:000001][1][SN0001][5][1]Add a path to disk {0}.\n";
    std::string big;
    while (big.size() <= 0x100000) big += line;
    Write(kEventLog, big);
    SetMode(kEventLog, 0664);
    CopyKeyEvent(41);
    EXPECT_LT(std::filesystem::file_size(Under(kEventLog)), big.size());
    EXPECT_EQ(ModeOf(kEventLog), 0664u);
}

INSTANTIATE_TEST_SUITE_P(Umask, LogModeTest, ::testing::Values(mode_t{022}, mode_t{0}),
                         [](const ::testing::TestParamInfo<mode_t> &info) {
                             char name[8];
                             snprintf(name, sizeof(name), "%03o", static_cast<unsigned>(info.param));
                             return std::string(name);
                         });

}  // namespace

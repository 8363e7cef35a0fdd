// Open, lock, backup, save and restore of the user configuration XML, including the faults: broken
// files, failed saves, and other processes holding the lock.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <libxml/parser.h>

#include "usercfg_test_env.h"

namespace {

using namespace cfgtest;

TEST(UserCfgPath, CopyNeedsRoomForTheTerminator)
{
    const std::string path = UIL_CFG_FILE_PATH;
    char buf[64] = {0};
    EXPECT_EQ(UIL_GetUserCfgFilePath(buf, path.size(), path.c_str()), 1038);
    EXPECT_EQ(UIL_GetUserCfgFilePath(buf, path.size() + 1, path.c_str()), 1024);
    EXPECT_EQ(path, buf);
}

TEST_F(UserCfgTest, LockedOpenTakesLockWritesPidAndByteCopiesBackup)
{
    const std::string original =
        "<?xml version=\"1.0\"?>\n<!-- kept by hand -->\n<vxcfg>\n <common>\n"
        "  <workingmode>0</workingmode>\n </common>\n</vxcfg>\n";
    WriteFile(CfgPath(), original, 0644);
    WriteFile(LockPath(), "4194304999999\n", 0600);  // a longer id left by an earlier holder

    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    ASSERT_NE(UIL_CfgGetXmlDoc(), nullptr);
    EXPECT_EQ(ReadFile(BakPath()), original);
    EXPECT_EQ(FileMode(BakPath()), 0600u);
    // Read through the holder's descriptor: closing any other descriptor of the file would drop
    // this process's lock.
    char pidText[32] = {0};
    ssize_t n = pread(g_uilCfgLockFd, pidText, sizeof(pidText), 0);
    EXPECT_EQ(std::string(pidText, n > 0 ? n : 0), std::to_string(getpid()) + std::string(1, '\0'));
    EXPECT_FALSE(LockFreeForOthers(LockPath()));

    EXPECT_EQ(UIL_CfgCloseFile(true), 1024);
    EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
    EXPECT_EQ(FileMode(CfgPath()), 0644u);  // a save keeps the file's mode
    EXPECT_EQ(CheckCfgContentExsist(true), 1024);
}

// A save replaces the file with a new one: whatever mode the file had must come back, not the
// temporary file's own 0600 nor a fixed default.
TEST_F(UserCfgTest, SaveKeepsTheModeTheFileHad)
{
    for (mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0604}, mode_t{0664}, mode_t{0400}}) {
        SCOPED_TRACE(mode);
        WriteFile(CfgPath(), kSmallCfg, mode);
        ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
        xmlNodePtr node = UIL_CfgQueryXmlNode("/vxcfg/common/workingmode");
        ASSERT_NE(node, nullptr);
        xmlNodeSetContent(node, BAD_CAST "0");
        EXPECT_EQ(UIL_CfgCloseFile(true), 1024);
        EXPECT_NE(ReadFile(CfgPath()).find("<workingmode>0</workingmode>"), std::string::npos);
        EXPECT_EQ(FileMode(CfgPath()), mode);
    }
}

struct BadFileCase {
    const char *name;
    const char *content;  // none: the file is missing
    int expected;
    const char *cause;    // after the file's path and ": "
};

class UserCfgBadFileTest : public UserCfgTest, public ::testing::WithParamInterface<BadFileCase> {};

// A file that fails to open leaves nothing open, the lock free and the backup untouched: a broken
// file never replaces the one good copy. The open records why, naming the file; libxml2's own
// diagnostics reach the trace log, never the terminal.
TEST_P(UserCfgBadFileTest, OpenFailsAndKeepsTheBackup)
{
    const BadFileCase &c = GetParam();
    if (c.content != nullptr) {
        WriteFile(CfgPath(), c.content);
    }
    WriteFile(BakPath(), kSmallCfg, 0600);
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        UIL_CfgCauseClear();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(UIL_CfgOpenFile(locked), c.expected);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(Cause(), std::string(UIL_CFG_FILE_PATH) + ": " + c.cause);
        EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
        EXPECT_EQ(g_uilCfgLockFd, -1);
        EXPECT_TRUE(LockFreeForOthers(LockPath()));
        EXPECT_EQ(ReadFile(BakPath()), kSmallCfg);
    }
    EXPECT_EQ(CheckCfgContentExsist(true), c.expected);
    EXPECT_EQ(CheckCfgContentExsist(false), 1024);
    if (c.expected == 1062 && c.content != nullptr) {
        EXPECT_NE(TraceLog().find("libxml2: line "), std::string::npos);
    }
    UIL_CfgCauseClear();
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserCfgBadFileTest,
    ::testing::Values(
        BadFileCase{"upper_case_root", "<VXCFG><common/></VXCFG>", 1030,
                    "not a user configuration (root element <VXCFG>)"},
        BadFileCase{"longer_root", "<vxcfgx><common/></vxcfgx>", 1030,
                    "not a user configuration (root element <vxcfgx>)"},
        BadFileCase{"other_root", "<cfg/>", 1030, "not a user configuration (root element <cfg>)"},
        BadFileCase{"not_well_formed", "<vxcfg>\n<common>\n</vxcfg>\n", 1062,
                    "not parsable (line 3)"},
        BadFileCase{"cut_short", "<vxcfg>\n<common><ioretry>5</io", 1062, "not parsable (line 2)"},
        BadFileCase{"binary", "\x7f" "ELF\x02\x01\x01", 1062, "not parsable (line 1)"},
        BadFileCase{"empty", "", 1062, "not parsable (line 1)"},
        BadFileCase{"missing", nullptr, 1062, "missing"}),
    [](const ::testing::TestParamInfo<BadFileCase> &info) { return std::string(info.param.name); });

TEST_F(UserCfgTest, SavedFileThatFailsTheCheckIsRestoredAndReportedAsFailure)
{
    WriteFile(CfgPath(), kSmallCfg, 0644);
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    xmlNodeSetName(g_uilCfgXmlRoot, BAD_CAST "notvxcfg");

    EXPECT_EQ(UIL_CfgCloseFile(true), 1030);
    EXPECT_EQ(ReadFile(CfgPath()), kSmallCfg);
    EXPECT_EQ(FileMode(CfgPath()), 0600u);
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
    EXPECT_EQ(CountOf(TraceLog(), "Restore xml file Success"), 1u);
}

// The target replaced by a directory makes the final rename fail: the save reports failure,
// leaves no temporary file behind and still releases the lock.
// An open inside a locked edit that fails must not drop the edit's lock: another process could
// write the file meanwhile. Opening again also takes the old document's place.
TEST_F(UserCfgTest, FailedOpenInsideALockedEditKeepsTheLock)
{
    struct Case {
        const char *name;
        bool breakBackup;
        int expected;
    } cases[] = {{"file does not load", false, 1062}, {"backup cannot be written", true, 1030}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(CfgPath(), kSmallCfg);
        std::filesystem::remove_all(BakPath());
        ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
        ASSERT_EQ(UIL_CfgOpenFile(false), 1024);  // the first document is freed, not leaked
        if (c.breakBackup) {
            std::filesystem::remove(BakPath());
            std::filesystem::create_directory(BakPath());
        } else {
            WriteFile(CfgPath(), "<vxcfg><common>");
        }
        EXPECT_EQ(UIL_CfgOpenFile(true), c.expected);
        EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
        EXPECT_FALSE(LockFreeForOthers(LockPath()));
        EXPECT_EQ(UIL_CfgUnlockFile(), 1024);
        EXPECT_TRUE(LockFreeForOthers(LockPath()));
    }
    std::filesystem::remove_all(BakPath());
}

TEST_F(UserCfgTest, FailedSaveLeavesNoTemporaryFileAndReleasesTheLock)
{
    WriteFile(CfgPath(), kSmallCfg);
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    std::filesystem::remove(CfgPath());
    std::filesystem::create_directory(CfgPath());

    UIL_CfgCauseClear();
    EXPECT_EQ(UIL_CfgCloseFile(true), 1030);
    EXPECT_EQ(Cause(), std::string(UIL_CFG_FILE_PATH) + ": " + strerror(EISDIR));
    UIL_CfgCauseClear();
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
    EXPECT_EQ(CountOf(TraceLog(), "Restore xml file failed"), 1u);
    for (const auto &entry : std::filesystem::directory_iterator(root_ + "/etc")) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "dozi_rod_uded.xml" || name == "usercfgxml_plus.lock") << name;
    }
}

TEST_F(UserCfgTest, ReaderCloseRepairsABrokenFileFromTheBackup)
{
    WriteFile(CfgPath(), kSmallCfg, 0644);
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);  // refreshes the backup
    ASSERT_EQ(UIL_CfgCloseFile(true), 1024);
    const std::string good = ReadFile(BakPath());
    ASSERT_EQ(good, kSmallCfg);

    ASSERT_EQ(UIL_CfgOpenFile(false), 1024);
    WriteFile(CfgPath(), "<vxcfg><common>", 0644);
    EXPECT_EQ(UIL_CfgCloseFile(false), 1024);
    EXPECT_EQ(ReadFile(CfgPath()), good);
    EXPECT_EQ(FileMode(CfgPath()), 0600u);
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
}

// While another process holds the lock it may be in the middle of its own save; a reader must
// neither repair nor save over it.
TEST_F(UserCfgTest, WithoutTheLockNeitherRepairNorSaveTouchTheFile)
{
    WriteFile(CfgPath(), kSmallCfg);
    WriteFile(BakPath(), kSmallCfg, 0600);

    ASSERT_EQ(UIL_CfgOpenFile(false), 1024);
    WriteFile(CfgPath(), "half written");
    {
        LockHolder holder(LockPath());
        EXPECT_EQ(UIL_CfgCloseFile(false), 1024);
        EXPECT_EQ(ReadFile(CfgPath()), "half written");
    }

    WriteFile(CfgPath(), kSmallCfg);
    ASSERT_EQ(UIL_CfgOpenFile(false), 1024);
    xmlNewChild(xmlFirstElementChild(g_uilCfgXmlRoot), nullptr, BAD_CAST "ioretry", BAD_CAST "5");
    {
        LockHolder holder(LockPath());
        UIL_CfgCauseClear();
        EXPECT_EQ(UIL_CfgCloseFile(true), 1030);
        EXPECT_EQ(ReadFile(CfgPath()), kSmallCfg);
        EXPECT_EQ(Cause(), std::string(UIL_CFG_FILE_PATH) + ": locked by another program (pid " +
                               std::to_string(holder.pid()) + ")");
        UIL_CfgCauseClear();
    }
    EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
}

TEST_F(UserCfgTest, LockHeldElsewhereFailsAfterTheWaitNamingTheHolder)
{
    WriteFile(CfgPath(), kSmallCfg);
    LockHolder holder(LockPath());

    auto start = std::chrono::steady_clock::now();
    UIL_CfgCauseClear();
    EXPECT_EQ(UIL_CfgOpenFile(true), 1030);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(Cause(), std::string(UIL_CFG_FILE_PATH) + ": locked by another program (pid " +
                           std::to_string(holder.pid()) + ")");
    UIL_CfgCauseClear();
    EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
    EXPECT_EQ(g_uilCfgLockFd, -1);
    EXPECT_FALSE(std::filesystem::exists(BakPath()));
    std::string log = TraceLog();
    EXPECT_EQ(CountOf(log, "user_cfg.xml cannot be opened, and will retry for once"), 1u);
    EXPECT_EQ(CountOf(log, "user_cfg.xml cannot be opened"), 2u);
}

TEST_F(UserCfgTest, LockReleasedDuringTheRetryWaitIsTaken)
{
    WriteFile(CfgPath(), kSmallCfg);
    UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 60000);
    LockHolder holder(LockPath());
    // Released once the first try has failed, however late a loaded machine runs it.
    std::thread releaser([this, &holder] {
        for (int i = 0; i < 60000 && CountOf(TraceLog(), "will retry for once") == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        holder.Release();
    });

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UIL_CfgOpenFile(true), 1024);
    // Taken once it is free, not when the wait runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    releaser.join();
    EXPECT_EQ(CountOf(TraceLog(), "will retry for once"), 1u);
    EXPECT_EQ(ReadFile(BakPath()), kSmallCfg);
    EXPECT_EQ(UIL_CfgCloseFile(true), 1024);
}

// Writers that come at once (six `set` commands, each holding the lock for a while) all save, one
// after another, within the writers' wait: none gives up while the others take their turns.
TEST_F(UserCfgTest, WritersAtOnceAllSaveOneAfterAnother)
{
    WriteFile(CfgPath(), kSmallCfg);
    UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 0);  // the wait the programs run with
    constexpr int kWriters = 6;
    std::vector<pid_t> writers;
    for (int i = 0; i < kWriters; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (UIL_CfgOpenFile(true) != 1024) _exit(1);
            const std::string item = "item" + std::to_string(i);
            xmlNewChild(xmlFirstElementChild(g_uilCfgXmlRoot), nullptr, BAD_CAST item.c_str(), BAD_CAST "1");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a slow edit: the others wait
            _exit(UIL_CfgCloseFile(true) == 1024 ? 0 : 2);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
    }
    const std::string saved = ReadFile(CfgPath());
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_NE(saved.find("<item" + std::to_string(i) + ">1<"), std::string::npos) << saved;
    }
}

TEST_F(UserCfgTest, QueryGivesTheFirstNodeInDocumentOrder)
{
    WriteFile(CfgPath(),
              "<vxcfg><array><arrayA1><workingmode>0</workingmode></arrayA1>"
              "<arrayB2><workingmode>1</workingmode></arrayB2></array></vxcfg>");
    ASSERT_EQ(UIL_CfgOpenFile(false), 1024);

    xmlNodePtr node = UIL_CfgQueryXmlNode("/vxcfg/array/*/workingmode");
    ASSERT_NE(node, nullptr);
    xmlChar *text = xmlNodeGetContent(node);
    EXPECT_STREQ(reinterpret_cast<const char *>(text), "0");
    xmlFree(text);

    EXPECT_EQ(UIL_CfgQueryXmlNode("/vxcfg/lun"), nullptr);
    EXPECT_EQ(CountOf(TraceLog(), "/vxcfg/lun not exist in XML"), 1u);
    xmlXPathObjectPtr set = UIL_CfgQueryXmlNodeSet("/vxcfg/lun");
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->nodesetval == nullptr || set->nodesetval->nodeNr == 0);
    xmlXPathFreeObject(set);
    EXPECT_EQ(UIL_CfgQueryXmlNodeSet("/vxcfg/["), nullptr);
    EXPECT_EQ(UIL_CfgCloseFile(false), 1024);
}

// The save is the library's indented output of the document loaded without blank text, byte for
// byte what its own formatted file writer produces.
TEST_F(UserCfgTest, SaveReindentsLikeTheLibraryWriter)
{
    WriteFile(CfgPath(),
              "<?xml version=\"1.0\"?>\n<vxcfg>\n   <common>   <workingmode>1</workingmode>\n"
              "</common>\n  <array/>\n</vxcfg>\n");
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    const std::string reference = root_ + "/reference.xml";
    ASSERT_GT(xmlSaveFormatFile(reference.c_str(), UIL_CfgGetXmlDoc(), 1), 0);
    ASSERT_EQ(UIL_CfgCloseFile(true), 1024);

    EXPECT_EQ(ReadFile(CfgPath()),
              "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common>\n    <workingmode>1</workingmode>\n"
              "  </common>\n  <array/>\n</vxcfg>\n");
    EXPECT_EQ(ReadFile(CfgPath()), ReadFile(reference));
}

TEST_F(UserCfgTest, FailedEditDropsChangesAndUnlocks)
{
    WriteFile(CfgPath(), kSmallCfg);
    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    xmlNodeSetName(g_uilCfgXmlRoot, BAD_CAST "edited");
    EXPECT_EQ(UIL_CfgCloseFile(false), 1024);
    EXPECT_FALSE(LockFreeForOthers(LockPath()));  // still held until the writer unlocks
    EXPECT_EQ(UIL_CfgUnlockFile(), 1024);
    EXPECT_TRUE(LockFreeForOthers(LockPath()));
    EXPECT_EQ(ReadFile(CfgPath()), kSmallCfg);
    EXPECT_EQ(UIL_CfgUnlockFile(), 1030);  // nothing left to release
}

}  // namespace

namespace {

TEST(UserCfgCause, FailedCallsNameTheirCause)
{
    const struct {
        int err;
        std::string cause;
    } cases[] = {
        {ENOENT, strerror(ENOENT)},
        {ENOSPC, "no space left on the device"},
        {EDQUOT, "no space left on the device"},
        {EACCES, strerror(EACCES)},
    };
    for (const auto &c : cases) {
        UIL_CfgCauseSetErrno("/etc/x.xml", c.err);
        char buf[UIL_CFG_CAUSE_LEN];
        ASSERT_TRUE(UIL_CfgCauseGet(buf, sizeof(buf)));
        EXPECT_EQ(std::string(buf), std::string("/etc/x.xml: ") + c.cause);
    }
    // Printed once, on standard error, then gone.
    ::testing::internal::CaptureStderr();
    UIL_CfgCausePrint();
    UIL_CfgCausePrint();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("/etc/x.xml: ") + strerror(EACCES) + "\n");
    char buf[8] = "x";
    EXPECT_FALSE(UIL_CfgCauseGet(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");
}

// A save killed between its temporary file and the rename leaves that file behind; the next
// process to take the lock removes it, and only files named as the saves name them.
TEST_F(UserCfgTest, TemporaryFilesOfInterruptedSavesGoWithTheNextLock)
{
    WriteFile(CfgPath(), kSmallCfg);
    const std::string etc = root_ + "/etc/";
    const std::string bak = root_ + "/opt/Varnex_NVMe/backup/";
    for (const std::string &left : {etc + ".dozi_rod_uded.xml.Ab12Cd", bak + ".dozi_rod_uded.xml.bak.x9Y8z7"}) {
        WriteFile(left, "<vxcfg><comm");
    }
    const std::vector<std::string> kept = {
        etc + ".dozi_rod_uded.xml.Ab12C",   etc + ".dozi_rod_uded.xml.Ab12Cde", etc + ".dozi_rod_uded.xml.Ab_2Cd",
        etc + ".dozi_rod_uded.xml.bak.Ab12Cd", bak + ".dozi_rod_uded.xml.Ab12Cd", etc + "dozi_rod_uded.xml.Ab12Cd"};
    for (const std::string &k : kept) {
        WriteFile(k, "not a temporary file of the store");
    }
    std::filesystem::create_directory(etc + ".dozi_rod_uded.xml.dir123");
    std::filesystem::create_symlink(CfgPath(), etc + ".dozi_rod_uded.xml.lnk123");

    // A reader takes no lock: a writer may be filling such a file right now.
    ASSERT_EQ(UIL_CfgOpenFile(false), 1024);
    EXPECT_EQ(UIL_CfgCloseFile(false), 1024);
    EXPECT_TRUE(std::filesystem::exists(etc + ".dozi_rod_uded.xml.Ab12Cd"));

    ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
    EXPECT_EQ(UIL_CfgCloseFile(true), 1024);
    EXPECT_FALSE(std::filesystem::exists(etc + ".dozi_rod_uded.xml.Ab12Cd"));
    EXPECT_FALSE(std::filesystem::exists(bak + ".dozi_rod_uded.xml.bak.x9Y8z7"));
    for (const std::string &k : kept) {
        EXPECT_TRUE(std::filesystem::exists(k)) << k;
    }
    EXPECT_TRUE(std::filesystem::is_directory(etc + ".dozi_rod_uded.xml.dir123"));
    EXPECT_TRUE(std::filesystem::is_symlink(etc + ".dozi_rod_uded.xml.lnk123"));
}

}  // namespace

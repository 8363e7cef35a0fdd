// Open, lock, backup, save and restore of the user configuration XML, including the faults: broken
// files, failed saves, and other processes holding the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
};

class UserCfgBadFileTest : public UserCfgTest, public ::testing::WithParamInterface<BadFileCase> {};

// A file that fails to open leaves nothing open, the lock free and the backup untouched: a broken
// file never replaces the one good copy.
TEST_P(UserCfgBadFileTest, OpenFailsAndKeepsTheBackup)
{
    const BadFileCase &c = GetParam();
    if (c.content != nullptr) {
        WriteFile(CfgPath(), c.content);
    }
    WriteFile(BakPath(), kSmallCfg, 0600);
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        EXPECT_EQ(UIL_CfgOpenFile(locked), c.expected);
        EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
        EXPECT_EQ(g_uilCfgLockFd, -1);
        EXPECT_TRUE(LockFreeForOthers(LockPath()));
        EXPECT_EQ(ReadFile(BakPath()), kSmallCfg);
    }
    EXPECT_EQ(CheckCfgContentExsist(true), c.expected);
    EXPECT_EQ(CheckCfgContentExsist(false), 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserCfgBadFileTest,
    ::testing::Values(BadFileCase{"upper_case_root", "<VXCFG><common/></VXCFG>", 1030},
                      BadFileCase{"longer_root", "<vxcfgx><common/></vxcfgx>", 1030},
                      BadFileCase{"other_root", "<cfg/>", 1030},
                      BadFileCase{"not_well_formed", "<vxcfg><common></vxcfg>", 1062},
                      BadFileCase{"empty", "", 1062},
                      BadFileCase{"missing", nullptr, 1062}),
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

    EXPECT_EQ(UIL_CfgCloseFile(true), 1030);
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
        EXPECT_EQ(UIL_CfgCloseFile(true), 1030);
        EXPECT_EQ(ReadFile(CfgPath()), kSmallCfg);
    }
    EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
}

TEST_F(UserCfgTest, LockHeldElsewhereFailsAfterOneRetry)
{
    WriteFile(CfgPath(), kSmallCfg);
    LockHolder holder(LockPath());

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UIL_CfgOpenFile(true), 1030);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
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
    UIL_CfgSetLockRetryDelayMs(1500);
    LockHolder holder(LockPath());
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.Release();
    });

    EXPECT_EQ(UIL_CfgOpenFile(true), 1024);
    releaser.join();
    EXPECT_EQ(CountOf(TraceLog(), "will retry for once"), 1u);
    EXPECT_EQ(ReadFile(BakPath()), kSmallCfg);
    EXPECT_EQ(UIL_CfgCloseFile(true), 1024);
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

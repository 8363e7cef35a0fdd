// An edit of the user configuration that fails leaves the file and its backup as it found them:
// the backup that the edit's open refreshed goes back to what it was, however the edit ends.
#include <gmock/gmock.h>

#include <functional>
#include <libxml/tree.h>

#include "uil_cfg_delete.h"
#include "uil_usercfg_access.h"
#include "usercfg_driver_env.h"

namespace cfgtest {
namespace {

const char *const kBody = "<common><ioretry>5</ioretry></common><array/>"
                          "<lun><lunW1><lb_io_threshold>50</lb_io_threshold></lunW1></lun>";
// An older copy than the file: the backup of an earlier edit.
const char *const kOlderBackup = "<?xml version=\"1.0\"?>\n<vxcfg><common/></vxcfg>\n";

class CfgFailedEditTest : public CfgDriverTest {
 protected:
    // The backup as it is now: its content and mode, or "absent".
    std::string Backup() const
    {
        if (!std::filesystem::exists(BakPath())) return "absent";
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(FileMode(BakPath())));
        return mode + (" " + ReadFile(BakPath()));
    }
};

TEST_F(CfgFailedEditTest, AnEditEndingUnsavedGivesTheBackupBack)
{
    struct Ending {
        const char *what;
        std::function<int()> end;
        int ret;
        bool saved;
    } endings[] = {
        {"dropped", [] { (void)UIL_CfgCloseFile(false); return UIL_CfgUnlockFile(); }, 1024, false},
        {"the save fails",
         [this] {
             std::filesystem::remove(CfgPath());
             std::filesystem::create_directory(CfgPath());
             return UIL_CfgCloseFile(true);
         },
         1030, false},
        {"the saved file fails the check",
         [] {
             xmlNodeSetName(g_uilCfgXmlRoot, BAD_CAST "notvxcfg");
             return UIL_CfgCloseFile(true);
         },
         1030, false},
        {"saved", [] { return UIL_CfgCloseFile(true); }, 1024, true},
    };
    for (const bool hadBackup : {true, false}) {
        for (const Ending &e : endings) {
            SCOPED_TRACE(std::string(e.what) + (hadBackup ? ", with a backup" : ", without a backup"));
            std::filesystem::remove_all(CfgPath());
            std::filesystem::remove(BakPath());
            WriteCfg(kBody);
            const std::string file = ReadCfg();
            if (hadBackup) WriteFile(BakPath(), kOlderBackup, 0640);
            const std::string before = Backup();

            ASSERT_EQ(UIL_CfgOpenFile(true), 1024);
            EXPECT_EQ(ReadFile(BakPath()), file);  // the open's fresh copy
            EXPECT_EQ(e.end(), e.ret);
            EXPECT_TRUE(LockFreeForOthers(LockPath()));
            EXPECT_EQ(Backup(), e.saved ? "0600 " + file : before);
        }
    }
}

TEST_F(CfgFailedEditTest, ARefusedSetClearOrDeleteLeavesFileAndBackupAlone)
{
    UIL_OPER_LOG_PARA_T para = {};
    const struct {
        const char *what;
        std::function<int()> edit;
    } cases[] = {
        {"set", [] { return UIL_SetLunConfig("W1", "lb_io_threshold", "777"); }},
        {"clear", [&] { return INTF_UIL_DelLunConfig("CLI", 0, "W1", nullptr, &para, 1); }},
        {"delete one item", [&] { return INTF_UIL_DelLunConfig("CLI", 0, "W1", "lb_io_threshold", &para, 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteCfg(kBody);
        WriteFile(BakPath(), kOlderBackup, 0640);
        const std::string file = ReadCfg();
        store_ = {{{102, "W1"}, {{"lb_io_threshold", "50"}}}};
        refuseName_ = "W1";
        EXPECT_EQ(c.edit(), 1030);
        EXPECT_EQ(ReadCfg(), file);
        EXPECT_EQ(Backup(), "0640 " + std::string(kOlderBackup));
        EXPECT_TRUE(LockFreeForOthers(LockPath()));
    }
}

}  // namespace
}  // namespace cfgtest

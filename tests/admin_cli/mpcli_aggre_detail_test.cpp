// The aggregated vlun detail printers on records built here: member blocks (never more than two,
// the migration role of each member, "--" controllers without ownership, a controller whose paths
// are all on shared modules), the suspension line in whole seconds, and the split size text.
#include <gmock/gmock.h>

#include "mpcli_aggre_detail.h"
#include "mpcli_split_size.h"
#include "mpcli_test_env.h"

namespace {

using mpclitest::Output;
using ::testing::HasSubstr;

// Builds aggregated vlun records by hand and compares the text the printers write for them. A test
// creates a record, adds controller groups with paths where it needs them, captures the printed
// text through Output, and then checks both the wording and the order by comparing positions in
// that text. The last two tests need no such record: one fills configuration structures directly,
// the other formats plain sector counts.
class AggreRecord {
 public:
    explicit AggreRecord(uint8_t type, uint8_t count)
    {
        rec_.uiVlunId = 3;
        rec_.ucVlunType = type;
        rec_.ucDiskCount = count;
        snprintf(rec_.szDeviceName, sizeof(rec_.szDeviceName), "varnexd");
        // Group() appends to these lists and the destructor hands over each entry, so the heads
        // are set up for the whole array, whatever member count was given.
        for (UIL_DISK_INFO_T &d : rec_.astDiskInfo) {
            UIL_ListInit(&d.stTpgGroupList);
            d.pcState = "Normal";
        }
        snprintf(rec_.astDiskInfo[0].szDiskAlias, 256, "src");
        snprintf(rec_.astDiskInfo[1].szDiskAlias, 256, "dst");
        // The migration test expects this member as the target device and the first one, left at
        // 0, as the source.
        rec_.astDiskInfo[1].uiSpecialLunAttr = 1;
    }
    ~AggreRecord()
    {
        for (UIL_DISK_INFO_T &d : rec_.astDiskInfo) INTF_UIL_GetDiskDetailInfoEnd(&d);
    }
    // A controller group of member m with paths, each on a shared module or not.
    void Group(uint32_t m, uint32_t tpg, std::initializer_list<uint32_t> shared)
    {
        // calloc leaves the fields not set here at zero, and the new node is reachable only
        // through the member's list.
        auto *g = static_cast<UIL_DISK_TPG_T *>(calloc(1, sizeof(UIL_DISK_TPG_T)));
        g->uiTpgId = tpg;
        UIL_ListInit(&g->stPathList);
        UIL_ListAddTail(&g->stList, &rec_.astDiskInfo[m].stTpgGroupList);
        // Path ids start at ten times the group id, so an id tells its controller: group 0 with
        // two paths gets 0 and 1, group 1 starts at 10.
        uint32_t id = tpg * 10;
        for (uint32_t s : shared) {
            auto *p = static_cast<UIL_PATH_INFO_T *>(calloc(1, sizeof(UIL_PATH_INFO_T)));
            p->uiPathId = id++;
            p->uiSharedCard = s;
            p->pcStateText = "Normal";
            UIL_ListAddTail(&p->stList, &g->stPathList);
        }
    }
    UIL_AGGRE_INFO_T rec_ = {};
};

TEST(AggreDetail, MigrationMembersRolesAndAtMostTwoBlocks)
{
    // Five members are claimed so that the limit of two printed blocks is put to the test.
    AggreRecord a(UIL_VLUN_TYPE_MIGRATE, 5);
    a.rec_.astDiskInfo[0].uiArrayCapability = 0x40;
    UIL_MIGRATE_INFO_T mig = {};
    mig.bDstIsPrior = 1;
    UIL_VLUN_INFO_T vlun = {};
    // Both times are in milliseconds and are cut, not rounded: 39999 has to appear as 39 seconds.
    vlun.uiHoldOnTime = 60000;
    vlun.uiHoldOnRemain = 39999;
    const std::string out = Output([&] { MPCLI_PrintMigrateDetailInfo(&a.rec_, &mig, &vlun); });
    EXPECT_THAT(out, HasSubstr("Manual IO Suspension  : On(timeout/remain : {60} seconds/{39} seconds)\n"));
    EXPECT_THAT(out, HasSubstr("    IO Direction      : Target\n    Rollback          : Disable\n"));
    EXPECT_THAT(out, HasSubstr("Aggregation Member#1 Infomation\n"));
    // Blocks count from #0, so a missing #2 means that no third block was printed.
    EXPECT_EQ(out.find("Aggregation Member#2"), std::string::npos) << out;
    EXPECT_THAT(out, HasSubstr("    Name              : src\n    Status            : Normal\n"));
    const size_t second = out.find("Aggregation Member#1");
    EXPECT_LT(out.find("Attribution : Source Device\n"), second);
    EXPECT_GT(out.find("Attribution : Target Device\n"), second);
    // No group was added to the members, which is why the first block has "--" for both
    // controllers.
    EXPECT_THAT(out.substr(0, second), HasSubstr("    Owning Controller : --\n    Working Controller: --\n"));
}

TEST(AggreDetail, SharedModulePathsAfterTheControllers)
{
    // Path 0 is the only one off a shared module; path 1 of controller 0 and path 10 of controller
    // 1 both belong in the shared section.
    AggreRecord a(UIL_VLUN_TYPE_TW, 1);
    a.Group(0, 0, {0, 1});
    a.Group(0, 1, {1});
    const std::string out = Output([&] { MPCLI_PrintAggreEachMember(&a.rec_.astDiskInfo[0], UIL_VLUN_TYPE_TW); });
    EXPECT_THAT(out, HasSubstr("    Aggregation Specific Attribution : N/A\n"));
    // Only the first controller has a path of its own.
    const size_t ctrl = out.find("    Controller ");
    EXPECT_EQ(out.find("    Controller ", ctrl + 1), std::string::npos) << out;
    // Both searches must find the same line feed, so Path 0 directly follows the controller
    // heading.
    EXPECT_EQ(out.find("\n    Path 0 ", ctrl), out.find('\n', ctrl)) << out;
    const size_t shared = out.find("    Shared Interface Modules\n");
    ASSERT_NE(ctrl, std::string::npos) << out;
    ASSERT_NE(shared, std::string::npos) << out;
    EXPECT_LT(ctrl, shared);
    EXPECT_THAT(out.substr(shared), HasSubstr("\n    Path 1 "));
    EXPECT_THAT(out.substr(shared), HasSubstr("\n    Path 10 "));
    // The space after the number keeps "Path 1 " from matching "Path 10 ".
    EXPECT_EQ(out.substr(0, shared).find("Path 1 "), std::string::npos) << out;
}

TEST(AggreDetail, TwinSiteVerboseModeFollowsTheAutomaticChoice)
{
    UIL_FULL_CFG_T cfg = {};
    UIL_TW_INFO_T tw = {};
    // The two automatic values differ on purpose: mode 2 must print the text for 9 from tw, mode 1
    // the text for 10 from cfg.
    tw.uiAutoWorkMode = 9;
    cfg.iTwAutoWorkMode = 10;
    cfg.iTwMode = 2;
    const std::string autoText = UIL_ConvertTwModeToPrintName(2, 9);
    ASSERT_FALSE(autoText.empty());
    EXPECT_THAT(Output([&] { MPCLI_PrintTwVlunVerboseInfo(&cfg, &tw); }),
                HasSubstr("TwinSite WorkingMode : " + autoText + "\n"));
    cfg.iTwMode = 1;
    EXPECT_THAT(Output([&] { MPCLI_PrintTwVlunVerboseInfo(&cfg, &tw); }),
                HasSubstr("TwinSite WorkingMode : " + std::string(UIL_ConvertTwModeToPrintName(1, 10)) + "\n"));
}

TEST(AggreDetail, SplitSizeInItsLargestUnit)
{
    // A sector is 512 bytes, so 3 give 1536 and 2048 give exactly 1MB. A larger unit is expected
    // only where it divides evenly, hence the largest count stays in bytes.
    const struct {
        uint32_t sectors;
        const char *text;
    } cases[] = {{0, "0Byte"}, {3, "1536Byte"}, {2048, "1MB"}, {2097152, "1GB"},
                 // 2^23 sectors and more do not fit 32 bits as bytes.
                 {8388608, "4GB"}, {0xFFFFFFFFu, "2199023255040Byte"}};
    char buf[65];
    for (const auto &c : cases) {
        EXPECT_TRUE(MPCLI_FormatSplitSize(c.sectors, buf, sizeof(buf)));
        EXPECT_STREQ(buf, c.text) << c.sectors;
    }
    // "512Byte" would fit in 14 bytes, so the refusal depends on the buffer size itself and not on
    // this text.
    EXPECT_FALSE(MPCLI_FormatSplitSize(1, buf, 14));
}

}  // namespace

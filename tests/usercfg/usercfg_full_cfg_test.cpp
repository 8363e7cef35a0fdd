// The configuration in force: the LUN, array, common precedence, the converters with the
// driver's TwinSite defaults, a lookup that fails part way, and the comparison of one item.
#include <gmock/gmock.h>

#include <functional>

#include "uil_full_cfg.h"
#include "uil_util.h"
#include "usercfg_topo_env.h"

namespace cfgtest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// This serial number has exactly 20 characters, the length the tw_primary converter accepts; the
// tests derive a 19-character and a 25-character text from it to probe both sides.
constexpr const char *kPrimary = "2102354VXS10N7000009";

// Row order matters beyond naming: rows are converted in table order, so it decides which fields
// are filled when a lookup fails part way and the order of the driver queries.
TEST(FullCfgTable, RowsNameTheirItemsInOrder)
{
    // The bound is the table's own row count, so a list that is too long does not compile, while
    // one that is too short leaves null names that the string comparison reports.
    const char *names[UIL_FULL_CFG_ROW_NUM] = {
        "workingmode", "loadbalancemode", "lb_io_threshold", "luntrespass", "failbackdelaytime",
        "ioretry", "ioretrydelay", "iosuspensiontime", "io_timeout", "tod_time", "tod_threshold",
        "tod_recover_time", "ied_time", "ied_min_io", "ied_threshold", "ied_recover_time",
        "ifd_time", "ifd_threshold", "ifd_recover_time", "failpath_check_interval",
        "idlepath_check_interval", "hld_time", "hld_threshold", "hld_recover_time", "tw_mode",
        "tw_primary", "apd_to_pdl_mode", "apd_to_pdl_timeout", "tw_split_size", "tw_lb_mode",
        "sdd_threshold", "sdd_recover_time", "performance_record",
        "obsolete_path_clear_delaytime", "ftod_time", "ftod_threshold", "ftod_recover_time"};
    for (uint32_t i = 0; i < UIL_FULL_CFG_ROW_NUM; ++i) {
        // Fatal on purpose, since the next check reads through this pointer.
        ASSERT_NE(g_uilFullCfgTable[i].pstItem, nullptr) << i;
        EXPECT_STREQ(g_uilFullCfgTable[i].pstItem->pcName, names[i]);
    }
}

// Blanks, then at most one sign directly followed by digits; reading ends at the first other
// character, and text without digits gives 0. Values out of range stop at the limit instead of
// wrapping: 2147483648 stays itself in 64 bits but becomes INT32_MAX in 32.
TEST(DecimalReading, SignBlanksAndNoOverflow)
{
    struct Case {
        const char *text;
        int64_t wide;
        int32_t narrow;
    } cases[] = {
        {"42", 42, 42},          {"  +42x", 42, 42},   {"\t-7", -7, -7},   {"", 0, 0},
        {"abc", 0, 0},           {"- 5", 0, 0},        {"+-5", 0, 0},      {"-0", 0, 0},
        {"2147483647", 2147483647, INT32_MAX},          {"2147483648", 2147483648LL, INT32_MAX},
        {"-2147483648", -2147483648LL, INT32_MIN},
        {"99999999999999999999999", INT64_MAX, INT32_MAX},
        {"-99999999999999999999999", INT64_MIN, INT32_MIN},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UIL_ReadDecimal(c.text), c.wide) << c.text;
        EXPECT_EQ(UIL_ReadDecimalInt32(c.text), c.narrow) << c.text;
    }
    EXPECT_EQ(UIL_ReadDecimal(nullptr), 0);
}

// Each test writes a configuration file, reads the merged record through Full and then checks
// fields, log lines and the requests that reached the fake driver.
class FullCfgTest : public CfgTopoTest {
 protected:
    // The object's name is part of the element name, not an attribute: kind "array" with name X
    // gives <arrayX>items</arrayX>.
    std::string Block(const char *kind, const std::string &name, const std::string &items) const
    {
        return "<" + std::string(kind) + name + ">" + items + "</" + kind + name + ">";
    }
    int Full(const char *wwn, const char *sn)
    {
        // Clearing the record first keeps values of an earlier call from passing a check, and lets
        // a row that was never reached show up as zero.
        cfg_ = UIL_FULL_CFG_T{};
        return INTF_UIL_GetFullConfig(wwn, sn, &cfg_);
    }
    UIL_FULL_CFG_T cfg_{};
};

// Each item is looked up on its own, first in the LUN block, then the array block, then common.
// For kWwn0 on kSn0 the mode comes from the LUN, the threshold 200 from the array, and ioretry 12
// from common, all in one record.
TEST_F(FullCfgTest, LunThenArrayThenCommonAndOnlyAbsencePassesOn)
{
    WriteCfg("<common><loadbalancemode>min-task</loadbalancemode><lb_io_threshold>300</lb_io_threshold>"
             "<luntrespass>1</luntrespass><ioretry>12</ioretry><tw_lb_mode>split-size</tw_lb_mode></common>"
             "<array>" + Block("array", kSn0, "<loadbalancemode>round-robin</loadbalancemode>"
                                              "<lb_io_threshold>200</lb_io_threshold><tw_lb_mode/>") + "</array>"
             "<lun>" + Block("lun", kWwn0, "<loadbalancemode>min-queue-depth</loadbalancemode>") + "</lun>");
    // A null or empty name skips that level: kWwn0 with no serial number takes its threshold from
    // common, 300 instead of the array's 200.
    struct Case {
        const char *wwn, *sn;
        const char *lb;
        uint32_t lbio;
        const char *twlb;
    } cases[] = {
        {kWwn0, kSn0, "min-queue-depth", 200, ""},  // an empty array element wins over common
        {kWwn1, kSn0, "round-robin", 200, ""},       // no LUN block
        {"", kSn0, "round-robin", 200, ""},
        {kWwn0, nullptr, "min-queue-depth", 300, "split-size"},
        {"", "", "min-task", 300, "split-size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.wwn) + "/" + (c.sn ? c.sn : "none"));
        ASSERT_EQ(Full(c.wwn, c.sn), 1024);
        EXPECT_STREQ(cfg_.szLoadBalanceMode, c.lb);
        EXPECT_EQ(cfg_.uiLbIoThreshold, c.lbio);
        EXPECT_STREQ(cfg_.szTwLbMode, c.twlb);
        EXPECT_EQ(cfg_.ucLunTrespass, 1);
        EXPECT_EQ(cfg_.uiIoRetry, 12u);
    }
    EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);  // closed again
    EXPECT_TRUE(INTF_UIL_CfgValueCmp(kWwn0, kSn0, "loadbalancemode", "min-queue-depth"));
    // The comparison is case-sensitive.
    EXPECT_FALSE(INTF_UIL_CfgValueCmp(kWwn0, kSn0, "loadbalancemode", "Min-queue-depth"));
    EXPECT_TRUE(INTF_UIL_CfgValueCmp("", "", "io_timeout", "1800"));  // set nowhere: the default
    // Full accepts a null serial number and finds this very value, but the comparison refuses a
    // null argument and logs it, so a caller without an array must pass an empty string.
    EXPECT_FALSE(INTF_UIL_CfgValueCmp(kWwn0, nullptr, "loadbalancemode", "min-queue-depth"));
    EXPECT_THAT(Bodies("ERROR"), Contains(HasSubstr("Get NULL input <")));
    EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
}

TEST_F(FullCfgTest, ItemsSetNowhereAndTheTwinSiteDefaults)
{
    // The sections exist but are empty, so the file supplies no item and every value below is a
    // default or comes from the driver.
    WriteCfg("<common/><array/><lun/>");
    twPrimary_ = kPrimary;
    ASSERT_EQ(Full(kWwn0, kSn0), 1024);
    // The built-in defaults, as the driver applies them.
    EXPECT_EQ(cfg_.ucWorkingMode, 0);  // within the working controller
    EXPECT_STREQ(cfg_.szLoadBalanceMode, "min-queue-depth");
    EXPECT_EQ(cfg_.uiLbIoThreshold, 100u);
    EXPECT_EQ(cfg_.ucLunTrespass, 0);
    EXPECT_EQ(cfg_.uiFailbackDelayTime, 60u);
    EXPECT_EQ(cfg_.uiIoRetry, 10u);
    EXPECT_EQ(cfg_.uiIoSuspensionTime, 60u);
    EXPECT_EQ(cfg_.uiIoTimeout, 1800u);
    EXPECT_EQ(cfg_.uiFailPathCheckInterval, 10u);
    EXPECT_EQ(cfg_.uiTodRecoverTime, 1800u);
    EXPECT_EQ(cfg_.uiSddRecoverTime, 120u);
    EXPECT_EQ(cfg_.llObsoletePathClearDelayTime, 28800);
    EXPECT_EQ(cfg_.uiTwSplitSize, 262144u);
    EXPECT_STREQ(cfg_.szTwLbMode, "round-robin");
    EXPECT_EQ(cfg_.iTwMode, 2);
    // The 9 is the fake driver's answer; when the query fails, further down, the field becomes 8
    // instead.
    EXPECT_EQ(cfg_.iTwAutoWorkMode, 9);
    EXPECT_STREQ(cfg_.szTwPrimary, kPrimary);
    // The requests carried only their flags word.
    std::vector<uint32_t> flags;
    for (const auto *r : Sent(VXIOC_CMD_GET_TW_INFO)) {
        VXIOC_DATA_TW_INFO_ST zero{};
        // Copying only the flags into a zeroed record and comparing all bytes catches any other
        // field set, or left uninitialised, in the request.
        zero.uiFlags = r->As<VXIOC_DATA_TW_INFO_ST>().uiFlags;
        EXPECT_EQ(memcmp(r->record.data(), &zero, sizeof(zero)), 0);
        flags.push_back(zero.uiFlags);
    }
    // Flag 2 asks for the work mode and flag 1 for the primary; they come in this order because
    // the tw_mode row stands before tw_primary.
    EXPECT_THAT(flags, testing::ElementsAre(2u, 1u));
    // Every row: its field as its default converts, at each level asked for.
    for (const char *wwn : {kWwn0, ""}) {
        for (const char *sn : {kSn0, ""}) {
            // Copied before Full replaces the record, so fields that no row writes still hold the
            // previous result and must come out the same again.
            UIL_FULL_CFG_T expected = cfg_;
            ASSERT_EQ(Full(wwn, sn), 1024);
            for (const UIL_FULL_CFG_ROW_T &row : g_uilFullCfgTable) {
                row.pfnConvert(&expected, &row, row.pstItem->pcDefault);
            }
            EXPECT_EQ(memcmp(&expected, &cfg_, sizeof(cfg_)), 0) << wwn << "/" << sn;
        }
    }

    twPrimary_ = std::string(kPrimary).substr(0, 19);  // not a 20-character SN
    ASSERT_EQ(Full(kWwn0, kSn0), 1024);
    EXPECT_STREQ(cfg_.szTwPrimary, "Not configured");
    // A refused driver query does not fail the whole lookup: the result is still 1024, with
    // fallback values in the TwinSite fields and one error line per query.
    twFail_ = true;
    ASSERT_EQ(Full(kWwn0, kSn0), 1024);
    EXPECT_EQ(cfg_.iTwAutoWorkMode, 8);
    EXPECT_STREQ(cfg_.szTwPrimary, "Not configured");
    EXPECT_THAT(Bodies("ERROR"), Contains("Querry tw info by ioctl fail, defaultfalg[2]."));
    EXPECT_THAT(Bodies("ERROR"), Contains("Querry tw info by ioctl fail, defaultfalg[1]."));
}

TEST_F(FullCfgTest, ConvertersOfEachKind)
{
    twPrimary_ = kPrimary;
    const std::string sn25 = std::string(kPrimary) + "ABCDE";
    // Numbers are clamped to 32 bits and then stored in the field's type: "99999999999" gives
    // 2147483647, "-1" in an unsigned field 4294967295, and "257" in a byte 1. The working mode is
    // inverted: 0, or text that reads as 0, gives 1, and any other number gives 0. An unknown
    // tw_mode or a 19-character primary falls back to the driver's answer.
    struct Case {
        const char *item, *value;
        std::function<std::string(const UIL_FULL_CFG_T &)> field;
        std::string expected;
    } cases[] = {
        {"workingmode", "0", [](auto &c) { return std::to_string(c.ucWorkingMode); }, "1"},
        {"workingmode", "1", [](auto &c) { return std::to_string(c.ucWorkingMode); }, "0"},
        {"workingmode", " -3", [](auto &c) { return std::to_string(c.ucWorkingMode); }, "0"},
        {"workingmode", "on", [](auto &c) { return std::to_string(c.ucWorkingMode); }, "1"},
        {"io_timeout", "  +42x", [](auto &c) { return std::to_string(c.uiIoTimeout); }, "42"},
        {"io_timeout", "99999999999", [](auto &c) { return std::to_string(c.uiIoTimeout); }, "2147483647"},
        {"io_timeout", "-1", [](auto &c) { return std::to_string(c.uiIoTimeout); }, "4294967295"},
        {"luntrespass", "257", [](auto &c) { return std::to_string(c.ucLunTrespass); }, "1"},
        {"obsolete_path_clear_delaytime", "-5",
         [](auto &c) { return std::to_string(c.llObsoletePathClearDelayTime); }, "-5"},
        {"obsolete_path_clear_delaytime", "99999999999",
         [](auto &c) { return std::to_string(c.llObsoletePathClearDelayTime); }, "2147483647"},
        {"loadbalancemode", "123456789012345", [](auto &c) { return std::string(c.szLoadBalanceMode); },
         "123456789012345"},
        {"tw_lb_mode", "1234567890123456", [](auto &c) { return std::string(c.szTwLbMode); }, "kept"},
        {"tw_mode", "balance", [](auto &c) { return std::to_string(c.iTwMode) + "/" + std::to_string(c.iTwAutoWorkMode); },
         "0/-1"},
        {"tw_mode", "priority", [](auto &c) { return std::to_string(c.iTwMode) + "/" + std::to_string(c.iTwAutoWorkMode); },
         "1/-1"},
        {"tw_mode", "Balance", [](auto &c) { return std::to_string(c.iTwMode) + "/" + std::to_string(c.iTwAutoWorkMode); },
         "2/9"},
        {"tw_primary", "2102354VXS10N7000001", [](auto &c) { return std::string(c.szTwPrimary); },
         "2102354VXS10N7000001"},
        {"tw_primary", sn25.c_str(), [](auto &c) { return std::string(c.szTwPrimary) + "|" + std::to_string(c.uiTwSplitSize); },
         std::string(kPrimary) + "|0"},
        {"tw_primary", "2102354VXS10N700000", [](auto &c) { return std::string(c.szTwPrimary); }, kPrimary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.item) + "=" + c.value);
        const UIL_FULL_CFG_ROW_T *row = nullptr;
        for (const UIL_FULL_CFG_ROW_T &r : g_uilFullCfgTable)
            if (strcmp(r.pstItem->pcName, c.item) == 0) row = &r;
        ASSERT_NE(row, nullptr);
        UIL_FULL_CFG_T cfg{};
        // Neither -1 nor "kept" is a converter result here, so finding them afterwards proves the
        // field was not written: "balance" and "priority" ask the driver nothing, and a
        // 16-character mode finds no room for its terminator in 16 bytes.
        cfg.iTwAutoWorkMode = -1;
        strcpy(cfg.szTwLbMode, "kept");
        // A primary is read into a record that is followed by other fields: the 25-character one
        // must not reach the split size.
        row->pfnConvert(&cfg, row, c.value);
        // For the 25-character primary the result is its first 20 characters and a split size
        // still 0.
        EXPECT_EQ(c.field(cfg), c.expected);
    }
    EXPECT_THAT(Bodies("ERROR"), Contains("String buffer size (16) too small"));
}

TEST_F(FullCfgTest, FailedLookupStopsWithTheEarlierRowsConverted)
{
    // A value of 64 characters makes the ioretry lookup itself fail, and that failure does not
    // fall through to common or the default.
    const std::string v64(64, '1');
    WriteCfg("<common><workingmode>0</workingmode><luntrespass>1</luntrespass></common><array>" +
             Block("array", kSn0, "<ioretry>" + v64 + "</ioretry>") + "</array><lun/>");
    ASSERT_EQ(Full(kWwn0, kSn0), 1030);
    EXPECT_EQ(cfg_.ucWorkingMode, 1);
    EXPECT_EQ(cfg_.ucLunTrespass, 1);
    // Zero is what Full cleared it to; a converted default would have been 2.
    EXPECT_EQ(cfg_.iTwMode, 0);  // after the failing row: untouched
    EXPECT_THAT(Bodies("ERROR"), Contains("Query cfg ioretry of array " + std::string(kSn0) + " failed"));
    EXPECT_THAT(Bodies("ERROR"), Contains("Get item ioretry failed when get full config"));
    EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
    // False even though the text equals what the file holds, because a failed lookup never counts
    // as a match.
    EXPECT_FALSE(INTF_UIL_CfgValueCmp(kWwn0, kSn0, "ioretry", v64.c_str()));
    EXPECT_THAT(Bodies("ERROR"), Contains("Query cfg value of key(ioretry) failed"));

    // A name that could not name a block stops the lookup too.
    ASSERT_EQ(Full("6b01/../x", ""), 1026);
    // Unlike the serial number, the WWN may be empty but not null.
    EXPECT_EQ(INTF_UIL_GetFullConfig(nullptr, "", &cfg_), 1026);
    EXPECT_EQ(INTF_UIL_GetFullConfig("", "", nullptr), 1026);
    EXPECT_THAT(Bodies("ERROR"), Contains(HasSubstr("There is parameter invalid <")));
    std::filesystem::remove(CfgPath());
    // A missing file is an error of its own and does not yield a record of defaults, even when no
    // LUN or array is named.
    EXPECT_EQ(Full("", ""), 1062);
    EXPECT_THAT(Bodies("ERROR"), Contains("Init XML cfg file failed"));
}

TEST_F(FullCfgTest, DefaultTwInfoRecord)
{
    EXPECT_EQ(UIL_GetDefaultTWInfo(nullptr, 1), 1026);
    EXPECT_THAT(Bodies("ERROR"), Contains("Input pointer of tw info is NULL."));
    VXIOC_DATA_TW_INFO_ST rec{};
    // Flags 3 combines both requests, so serial number and work mode are taken from one record.
    rec.uiFlags = 3;
    rec.ucWorkMode = 2;
    rec.uiAutoWorkMode = 10;
    // Fills the source to its last byte without a terminator, so the copy has to add its own.
    memset(rec.szMasterSn, 'S', sizeof(rec.szMasterSn));
    UIL_TW_INFO_T info;
    memset(&info, 'x', sizeof(info));  // even without the owner's zeroing the text ends at 20
    ASSERT_EQ(UIL_AnalyseDefaultTWInfoResult(&rec, &info), 1024);
    EXPECT_EQ(std::string(info.szMasterArraySn), std::string(20, 'S'));
    EXPECT_EQ(info.ucWorkMode, 2);
    EXPECT_EQ(info.uiAutoWorkMode, 10u);
    // The record still holds 10, but without flag 2 the automatic work mode is not copied;
    // resetting info makes sure the 0 is not hidden by the earlier result.
    rec.uiFlags = 1;
    info = UIL_TW_INFO_T{};
    ASSERT_EQ(UIL_AnalyseDefaultTWInfoResult(&rec, &info), 1024);
    EXPECT_EQ(info.uiAutoWorkMode, 0u);
    twFail_ = true;
    // Here the driver's refusal is returned to the caller; the fallback values are applied by the
    // converters, which is why Full still succeeds.
    EXPECT_EQ(UIL_GetDefaultTWInfo(&info, 2), 1);
}

}  // namespace
}  // namespace cfgtest

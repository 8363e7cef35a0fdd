// Path degradation settings against a fake driver with a model of its user store: each of the
// eighteen keys at its bounds and one beyond, values refused before anything is opened, the record
// of the timeout threshold, and the two test requests the driver has no handler for.
#include <gmock/gmock.h>

#include <string>

#include "uil_reliab_setting.h"
#include "uil_usercfg_access.h"
#include "usercfg_driver_env.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Setter = int32_t (*)(const char *, const char *);

// Fits the three-argument threshold setter to the two-argument Setter type, so that it can stand
// in the table beside the others. The record it fills is dropped here; a test of its own checks
// it.
int32_t TimeoutThreshold(const char *origin, const char *value)
{
    UIL_OPER_LOG_PARA_T para{};
    return INTF_UIL_SetTimeOutDegradedThreshold(origin, value, &para);
}

// Both bounds are inclusive: a setter must take min and max themselves and refuse the next value
// on either side.
struct Item {
    Setter set;
    const char *key;
    uint32_t min, max;
};

// Each row drives four calls. For tod_time, 60 and 2592000 are accepted, then 59 and 2592001 are
// refused.
const Item kItems[] = {
    {INTF_UIL_SetTimeOutDegradedTime, "tod_time", 60, 2592000},
    {TimeoutThreshold, "tod_threshold", 0, 65535},
    {INTF_UIL_SetTimeOutDegradedRecoveryTime, "tod_recover_time", 1800, 2592000},
    {INTF_UIL_SetFrequentTimeoutDegradeTime, "ftod_time", 86400, 2592000},
    {INTF_UIL_SetFrequentTimeoutDegradeThreshold, "ftod_threshold", 0, 65535},
    {INTF_UIL_SetFrequentTimeoutDegradeRecovery, "ftod_recover_time", 1800, 2592000},
    {INTF_UIL_SetIntermittentErrorTime, "ied_time", 60, 2592000},
    {INTF_UIL_SetIntermittentErrorMinIOCount, "ied_min_io", 5000, 65535},
    {INTF_UIL_SetIntermittentErrorThreshold, "ied_threshold", 0, 100},
    {INTF_UIL_SetIntermittentErrorRecovery, "ied_recover_time", 1800, 2592000},
    {INTF_UIL_SetIntermittentFaultTime, "ifd_time", 60, 2592000},
    {INTF_UIL_SetIntermittentFaultThreshold, "ifd_threshold", 0, 65535},
    {INTF_UIL_SetIntermittentFaultRecovery, "ifd_recover_time", 60, 2592000},
    {INTF_UIL_SetHighLatencyDegradeTime, "hld_time", 60, 18000},
    {INTF_UIL_SetHighLatencyDegradeThreshold, "hld_threshold", 0, 65535},
    {INTF_UIL_SetHighLatencyDegradeRecovery, "hld_recover_time", 60, 2592000},
    {INTF_UIL_SetSensitiveDelayedThreshold, "sdd_threshold", 0, 60000},
    {INTF_UIL_SetSensitiveDelayedRecoverTime, "sdd_recover_time", 1, 2592000},
};

// Gives the tests two views of one setting, the configuration file and the fake driver's store,
// since a successful setter has to change both.
class ReliabSettingTest : public cfgtest::CfgDriverTest {
 protected:
    void SetUp() override
    {
        CfgDriverTest::SetUp();
        // The sections start empty, so a key found later was put there by a setter.
        WriteCfg("<common/><array/><lun/>");
    }
    std::string FileValue(const char *key)
    {
        // The getter's result is ignored: a key it does not fill in reads as "absent", which no
        // expected number equals.
        char buf[64] = "absent";
        (void)UIL_GetCommonConfig(key, buf, sizeof(buf), true);
        return buf;
    }
    std::string DriverValue(const char *key)
    {
        // operator[] creates an empty block if nothing was stored yet, so the lookup below works
        // before the first setter ran.
        auto &block = store_[{100, ""}];
        return block.count(key) != 0 ? block.at(key) : "absent";
    }
};

TEST_F(ReliabSettingTest, EveryKeyAtItsBoundsAndOneBeyond)
{
    for (const Item &item : kItems) {
        SCOPED_TRACE(item.key);
        // The maximum goes last, which makes it the value that must survive the refusals below.
        for (uint32_t value : {item.min, item.max}) {
            const std::string text = std::to_string(value);
            ASSERT_EQ(item.set("CLI", text.c_str()), 1024);
            EXPECT_EQ(FileValue(item.key), text);
            EXPECT_EQ(DriverValue(item.key), text);
        }
        const std::string kept = std::to_string(item.max);
        // With a minimum of 0 the subtraction would wrap to 4294967295 in uint32_t and test the
        // upper side a second time, so "-1" is written out.
        const std::string below = item.min == 0 ? "-1" : std::to_string(item.min - 1);
        for (const std::string &refused : {below, std::to_string(item.max + 1)}) {
            // Forgets the requests of the accepted values; what is counted afterwards belongs to
            // this refused value alone.
            sent_.clear();
            EXPECT_EQ(item.set("CLI", refused.c_str()), 1030) << refused;
            EXPECT_EQ(FileValue(item.key), kept);
            EXPECT_EQ(DriverValue(item.key), kept);
            EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());
        }
        EXPECT_THAT(Bodies(), Contains("Set " + std::string(item.key) + " of common failed."));
    }
}

TEST_F(ReliabSettingTest, ValuesRefusedBeforeTheStoreOpens)
{
    const std::string sixtyFour(64, '1');
    // Read as numbers, 60, 600 and 60.5 lie within 60 to 2592000, so it is the form that is
    // refused here: a sign, a leading blank, a fraction, no digits.
    for (const char *bad : {"+60", " 600", "60.5", ""}) {
        EXPECT_EQ(INTF_UIL_SetTimeOutDegradedTime("CLI", bad), 1030) << bad;
    }
    EXPECT_EQ(INTF_UIL_SetTimeOutDegradedTime("CLI", nullptr), 1030);
    EXPECT_EQ(INTF_UIL_SetTimeOutDegradedTime(nullptr, "600"), 1030);
    // 64 characters: refused without the store being opened, so no backup copy is made.
    std::filesystem::remove(BakPath());
    EXPECT_EQ(INTF_UIL_SetHighLatencyDegradeTime("CLI", sixtyFour.c_str()), 1030);
    // The missing backup is the evidence that the store stayed closed, which the return code 1030
    // alone cannot show, as an out-of-range value gives it too.
    EXPECT_FALSE(std::filesystem::exists(BakPath()));
    EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());
    EXPECT_THAT(Bodies(), Contains("Para pointer can't be null."));
}

TEST_F(ReliabSettingTest, TimeoutThresholdRecordIsFilledBeforeTheStoreRuns)
{
    UIL_OPER_LOG_PARA_T para;
    // The pattern leaves no field zero, so each zero found after the call was written by it.
    std::memset(&para, 0x55, sizeof(para));
    // 70000 exceeds the maximum of 65535 but is short enough for the record, so the call fails
    // after filling it.
    EXPECT_EQ(INTF_UIL_SetTimeOutDegradedThreshold("CLI", "70000", &para), 1030);  // refused by the store
    EXPECT_EQ(para.uiObjType, 0u);
    EXPECT_EQ(para.uiObjId, 0u);
    EXPECT_EQ(para.uiParam, 0u);
    EXPECT_STREQ(para.szValue, "70000");
    EXPECT_EQ(para.szValue[63], 0);

    std::memset(&para, 0x55, sizeof(para));
    // Here the value is too long, and the record must keep the pattern byte for byte: the length
    // check comes before the filling.
    const UIL_OPER_LOG_PARA_T before = para;
    EXPECT_EQ(INTF_UIL_SetTimeOutDegradedThreshold("CLI", std::string(64, '2').c_str(), &para), 1030);
    EXPECT_EQ(std::memcmp(&para, &before, sizeof(para)), 0);
    // The value "3" is valid, so the null record is the reason for this refusal.
    EXPECT_EQ(INTF_UIL_SetTimeOutDegradedThreshold("CLI", "3", nullptr), 1030);
    EXPECT_EQ(INTF_UIL_SetTimeOutDegradedThreshold("CLI", "3", &para), 1024);
    EXPECT_EQ(DriverValue("tod_threshold"), "3");
}

TEST_F(ReliabSettingTest, TestRequestsFailAgainstADriverWithoutTheirHandler)
{
    // Every request is answered with 1028, which both setters turn into 1031; the log texts below
    // carry the converted code as well.
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1028; };
    EXPECT_EQ(INTF_UIL_SetPathIOLag(3, 10, 20), 1031);
    EXPECT_EQ(INTF_UIL_SetSendioDelayTime(99, 4, 5), 1031);
    // Failed requests are recorded too. The assertion stops the test before the indexing below if
    // one was not sent.
    ASSERT_EQ(sent_.size(), 2u);
    const auto &lag = sent_[0].As<VXIOC_DATA_COMMON_ST>();
    EXPECT_EQ(lag.uiSubCmd, 43u);
    EXPECT_EQ(lag.unData.stPathIoLag.uiPathId, 3u);
    EXPECT_EQ(lag.unData.stPathIoLag.uiHostLag, 10u);
    EXPECT_EQ(lag.unData.stPathIoLag.uiArrayLag, 20u);
    EXPECT_EQ(lag.unData.stPathIoLag.uiReserved, 0u);
    // The second and third arguments, 4 and 5, arrive as uiFirst and uiSecond.
    const auto &delay = sent_[1].As<VXIOC_DATA_COMMON_ST>();
    EXPECT_EQ(delay.uiSubCmd, 37u);
    EXPECT_EQ(delay.unData.stSendioDelay.uiFirst, 4u);
    EXPECT_EQ(delay.unData.stSendioDelay.uiSecond, 5u);
    EXPECT_THAT(Bodies(), Contains("IOCTL set path {3} io vxlag {10} arraylag {20} fail. ret {1031}."));
    EXPECT_THAT(Bodies(), Contains("IOCTL set kernel Error Test fail. ret {1031}."));
}

}  // namespace

// Time zone: the offset from injected UTC and local records, and the request and file write of
// INTF_UIL_SetTimeZone against a fake driver on a temporary root.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "uil_conf_common.h"
#include "uil_fake_driver.h"
#include "uil_timezone.h"

namespace {

using uiltest::FakeDriverEnv;

// The conversion callbacks are plain function pointers and cannot capture anything, so the tests
// hand them their records and outcomes through these globals.
struct tm g_utc;
struct tm g_local;
bool g_utcOk = true;
bool g_localOk = true;

time_t FixedNow() { return 1000; }
// Behaves like gmtime_r: fills the caller's record and returns it, or returns null and leaves the
// record alone. The time passed in is ignored, so FixedNow's value has no influence on the result.
struct tm *FixedUtc(const time_t *, struct tm *out)
{
    if (!g_utcOk) return nullptr;
    *out = g_utc;
    return out;
}
struct tm *FixedLocal(const time_t *, struct tm *out)
{
    if (!g_localOk) return nullptr;
    *out = g_local;
    return out;
}
const UIL_TIME_OPS_T kFixedOps = {FixedNow, FixedUtc, FixedLocal};

// Takes calendar numbers and stores them as struct tm counts them, years from 1900 and months from
// 0: June 2024 becomes 124 and 5. Weekday, day of the year and the summer time flag stay 0, so an
// offset has to come from the date and time fields.
struct tm Tm(int year, int mon, int mday, int hour, int min)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    return t;
}

class TimeZoneTest : public FakeDriverEnv {
 protected:
    void SetUp() override
    {
        // The base class goes first, as the paths built with Under() below belong to its temporary
        // root.
        FakeDriverEnv::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(Under("/etc"));
        fs::create_directories(Under("/opt/Varnex_NVMe/backup"));
        fs::copy_file(UIL_CONF_TEMPLATE, Under("/etc/vx_plus.conf"));
        // The globals outlive a test, so each one starts again with working conversions and equal
        // records, which means offset 0.
        g_utcOk = g_localOk = true;
        g_utc = Tm(2024, 6, 1, 12, 0);
        g_local = g_utc;
        UIL_SetTimeOps(&kFixedOps);
    }
    void TearDown() override
    {
        // Withdraws the fixed operations, which would otherwise stay installed after this test.
        UIL_SetTimeOps(nullptr);
        FakeDriverEnv::TearDown();
    }
    std::string FileOffset() const
    {
        char buf[64] = {0};
        // A failed read gives "?", which matches no expected offset.
        return INTF_UIL_GetConfigCommonKey("timezone_offset", buf, sizeof(buf)) == 1024 ? buf : "?";
    }
};

TEST_F(TimeZoneTest, OffsetWithDateCorrection)
{
    // Offsets are local minus UTC in minutes, a day added or taken off when the dates differ.
    // 17:30 to 01:30 the next day is 90 - 1050 + 1440 = 480. In the last case the day number falls
    // from 31 to 1 although local time is ahead, so the month has to decide: 780 - 1395 + 1440 =
    // 825.
    struct Case {
        struct tm utc;
        struct tm local;
        int32_t offset;
    } cases[] = {
        {Tm(2024, 6, 1, 12, 0), Tm(2024, 6, 1, 12, 0), 0},
        {Tm(2024, 3, 4, 17, 30), Tm(2024, 3, 5, 1, 30), 480},      // local date later
        {Tm(2025, 1, 1, 3, 0), Tm(2024, 12, 31, 22, 0), -300},     // local year smaller
        {Tm(2024, 3, 5, 0, 0), Tm(2024, 3, 5, 5, 30), 330},
        {Tm(2024, 3, 6, 0, 0), Tm(2024, 3, 5, 20, 30), -210},      // local day smaller
        {Tm(2024, 7, 1, 12, 0), Tm(2024, 7, 1, 14, 0), 120},       // UTC+1 with summer time
        {Tm(2024, 1, 31, 23, 15), Tm(2024, 2, 1, 13, 0), 825},     // month boundary, +13:45
    };
    for (const Case &c : cases) {
        g_utc = c.utc;
        g_local = c.local;
        // No case expects 12345, so an output left unwritten is noticed.
        int32_t offset = 12345;
        ASSERT_EQ(UIL_GetTimeZoneOffSet(&offset), 1024);
        EXPECT_EQ(offset, c.offset);
    }
    EXPECT_EQ(UIL_GetTimeZoneOffSet(nullptr), 1030);
}

TEST_F(TimeZoneTest, ConversionWithoutResultGivesNoOffset)
{
    // The first pass fails the UTC conversion, the second the local one, with the other working
    // each time.
    for (int which = 0; which < 2; ++which) {
        g_utcOk = which != 0;
        g_localOk = which == 0;
        int32_t offset = 77;
        EXPECT_EQ(UIL_GetTimeZoneOffSet(&offset), 1030);
        EXPECT_EQ(offset, 77);
        VXIOC_DATA_COMMON_ST rec = {};
        EXPECT_EQ(INTF_UIL_SetTimeZone(&offset, &rec), 1030);
        EXPECT_EQ(INTF_UIL_SetTimeZoneToConfFile(), 1030);
        EXPECT_EQ(offset, 77);
    }
    // Checked after both passes: without an offset nothing was sent, and the file still has the
    // template's "0".
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(FileOffset(), "0");
}

TEST_F(TimeZoneTest, SetTimeZoneSendsThenWritesTheFile)
{
    g_utc = Tm(2024, 3, 4, 17, 30);
    g_local = Tm(2024, 3, 5, 1, 30);
    VXIOC_DATA_COMMON_ST rec;
    // The filler shows in the comparison below if any byte of the caller's record is left
    // unwritten.
    memset(&rec, 0x5A, sizeof(rec));
    int32_t offset = 0;
    ASSERT_EQ(INTF_UIL_SetTimeZone(&offset, &rec), 1024);
    EXPECT_EQ(offset, 480);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, VXIOC_CMD_COMMON);
    const auto &req = sent_[0].As<VXIOC_DATA_COMMON_ST>();
    EXPECT_EQ(req.uiSubCmd, 32u);
    EXPECT_EQ(req.unData.iTimeZoneOffset, 480);
    // The caller's copy is the record as sent: everything else zero.
    EXPECT_EQ(memcmp(&rec, sent_[0].record.data(), sizeof(rec)), 0);
    EXPECT_EQ(FileOffset(), "480");
}

TEST_F(TimeZoneTest, RefusedRequestLeavesFileAndOutput)
{
    g_utc = Tm(2025, 1, 1, 3, 0);
    g_local = Tm(2024, 12, 31, 22, 0);
    // The refusal appears as three codes: the driver gives 1028, the log names 1031, and the
    // caller gets 1030.
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1028; };
    VXIOC_DATA_COMMON_ST rec = {};
    int32_t offset = 5;
    EXPECT_EQ(INTF_UIL_SetTimeZone(&offset, &rec), 1030);
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(rec.uiSubCmd, 32u);  // the copy was made before sending
    EXPECT_EQ(rec.unData.iTimeZoneOffset, -300);
    // The request goes out before the file is written, so a refusal leaves the old offset in the
    // file.
    EXPECT_EQ(FileOffset(), "0");
    EXPECT_THAT(Bodies(), ::testing::Contains("IOCTL set timezone to {-300} fail. ret {1031}."));

    // Without the driver the file alone takes the offset.
    UIA_CloseCtrlDevice();
    EXPECT_EQ(INTF_UIL_SetTimeZoneToConfFile(), 1024);
    EXPECT_EQ(FileOffset(), "-300");
    // Still the one request from above: the file-only call sent none.
    EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(TimeZoneTest, UnwritableFileKeepsTheDriversOffsetAndFails)
{
    std::filesystem::remove(Under("/etc/vx_plus.conf"));
    std::filesystem::create_directories(Under("/etc/vx_plus.conf"));  // cannot be replaced
    VXIOC_DATA_COMMON_ST rec = {};
    int32_t offset = 5;
    EXPECT_EQ(INTF_UIL_SetTimeZone(&offset, &rec), 1030);
    EXPECT_EQ(offset, 5);
    // The driver had already accepted the request when the write failed, yet the caller's offset
    // stays 5.
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_THAT(TraceLog(), ::testing::HasSubstr(
                                "IOCTL set timezone to {0} succeed, but save to configuration fail."));
    // Empties the log, so that what was recorded so far does not mix with what the next call adds.
    ClearTraceLog();
    EXPECT_EQ(INTF_UIL_SetTimeZoneToConfFile(), 1030);
}

// The daemon stores the offset on every start: a main file it cannot parse is left as it is, and
// why goes to the trace log, never to the terminal.
TEST_F(TimeZoneTest, AMainFileThatCannotBeParsedIsLoggedAndLeftAlone)
{
    const std::string damaged = "[common]\ntimezone_offset = \"0\";\nversion = \"2\x01\x02\x03";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the call reads it. Binary mode keeps them exact for the comparison below.
    std::ofstream(Under("/etc/vx_plus.conf"), std::ios::binary | std::ios::trunc) << damaged;
    VXIOC_DATA_COMMON_ST rec = {};
    int32_t offset = 5;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(INTF_UIL_SetTimeZone(&offset, &rec), 1030);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::ifstream in(Under("/etc/vx_plus.conf"), std::ios::binary);
    std::stringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), damaged);
    EXPECT_THAT(TraceLog(), ::testing::HasSubstr(
                                "/etc/vx_plus.conf: not parsable (line 3: a byte that is no text (0x01))"));
    // Two entries are expected, the parser's reason with line and byte, and the failed save that
    // followed from it.
    EXPECT_THAT(TraceLog(), ::testing::HasSubstr("save to configuration fail."));
}

}  // namespace

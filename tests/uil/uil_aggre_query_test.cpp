// Aggregated vluns against a fake driver: the member records (never more than two), the TwinSite
// record and its mode texts, the migration query and start, and the split sizes.
#include <gmock/gmock.h>

#include <cstring>

#include "uil_aggre_query.h"
#include "uil_fake_driver.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;

// Runs the aggregate, TwinSite and migration queries against a scripted driver and checks the
// split-size parser, which gets its text straight from a table. A test assigns driver_, a callback
// that fills the record of each request and returns the driver's result, then calls the library
// and compares its output with sent_, the requests as they went out, and with the logged bodies.
// Aggre sets up the callback for aggregated vluns together with recordSize_, which gives the
// length of each record. Both sent_ and the log accumulate, so loops that count requests clear
// sent_ first.
class AggreQueryTest : public FakeDriverEnv {
 protected:
    // Answers 0x5C with `count` members 4 and 9, and the disk records of those two (paths none).
    void Aggre(uint8_t type, uint8_t count)
    {
        // A path-id record varies in length: three words and one more per id, with the number of
        // ids in its second word. A value of 8 there gives (8 + 3) * 4 = 44 bytes. Other codes
        // carry their own size.
        recordSize_ = [](uint32_t code, const uint8_t *user) {
            return code == VXIOC_CMD_GET_PATH_IDS ? (reinterpret_cast<const uint32_t *>(user)[1] + 3) * 4
                                                  : UIA_IOCTL_RECORD_SIZE(code);
        };
        // type and count are captured by value because the callback runs after Aggre has returned.
        driver_ = [type, count](uint32_t code, std::vector<uint8_t> &r) {
            if (code == VXIOC_CMD_GET_AGGRE_INFO) {
                auto *rec = reinterpret_cast<VXIOC_DATA_AGGRE_INFO_ST *>(r.data());
                rec->ucVlunType = type;
                // The count goes out unchecked, even 200, while only two ids are filled in;
                // limiting it is left to the library.
                rec->ucDiskCount = count;
                rec->auiDiskId[0] = 4;
                rec->auiDiskId[1] = 9;
                return 1024;
            }
            if (code == VXIOC_CMD_GET_DISK_INFO) {
                auto *rec = reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
                // The second member always fails, so the expected capacity, name and WWN can come
                // only from disk 4.
                if (rec->uiDiskId == 9) return 1030;
                rec->ullCapacity = 1ull << 30;
                // Fills the whole field and leaves no NUL in it, so the library has to terminate
                // the WWN itself.
                memset(rec->szSn, 'a', sizeof(rec->szSn));
                strcpy(rec->szDeviceName, "varnexa");
                return 1024;
            }
            return 1024;  // no logical path
        };
    }
    size_t Sent(uint32_t code) const
    {
        size_t n = 0;
        for (const auto &s : sent_) n += s.code == code;
        return n;
    }
};

TEST_F(AggreQueryTest, MembersComeFromTheDriversCountAtMostTwo)
{
    struct Case {
        // read is the number of members the library should query: the driver's count, but at most
        // 2, so 200 becomes 2.
        uint8_t type, count, read;
    } cases[] = {{37, 1, 1}, {38, 2, 2}, {38, 200, 2}, {39, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.count));
        sent_.clear();
        Aggre(c.type, c.count);
        UIL_AGGRE_INFO_T info;
        ASSERT_EQ(INTF_UIL_GetAggreInfoStart(3, &info), 1024);
        EXPECT_EQ(Sent(VXIOC_CMD_GET_DISK_INFO), c.read);
        EXPECT_EQ(info.ucVlunType, c.type);
        // With two members the count stays 2 and the call succeeds although disk 9 could not be
        // read; that failure only shows in the log.
        EXPECT_EQ(info.ucDiskCount, c.read);
        EXPECT_EQ(std::string(info.szWwn), c.read ? std::string(32, 'a') : "");
        EXPECT_EQ(info.ullCapacity, c.read ? 1ull << 30 : 0u);
        EXPECT_STREQ(info.szDeviceName, c.read ? "varnexa" : "");
        INTF_UIL_GetAggreInfoEnd(&info);
    }
    EXPECT_THAT(Bodies(), Contains("Get disk info fail, disk id {9}."));
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1039; };
    UIL_AGGRE_INFO_T info;
    // A failed driver call comes back as 1 and not as the driver's 1039, while a null output
    // pointer gives 1026.
    EXPECT_EQ(INTF_UIL_GetAggreInfoStart(3, &info), 1);
    EXPECT_EQ(INTF_UIL_GetAggreInfoStart(3, nullptr), 1026);
    EXPECT_THAT(Bodies(), Contains("Querry tw info by ioctl fail, vlun id {3}."));
}

TEST_F(AggreQueryTest, TwinSiteRecordAndItsLoadBalanceName)
{
    // 32 characters is the longest name accepted; with 33 the translation fails and the call
    // returns 1030.
    for (size_t len : {32u, 33u}) {
        driver_ = [len](uint32_t code, std::vector<uint8_t> &r) {
            EXPECT_EQ(code, VXIOC_CMD_GET_TW_INFO);
            auto *rec = reinterpret_cast<VXIOC_DATA_TW_INFO_ST *>(r.data());
            // The callback sees the record as the library sent it, so this checks the request
            // before the answer overwrites it.
            EXPECT_EQ(rec->uiFlags, 0u);
            rec->ucWorkMode = 2;
            rec->uiAutoWorkMode = 9;
            memset(rec->szLbMode, 'l', len);
            // Only the 20 characters are copied, without a NUL, and the padding gets an 'x'; the
            // serial must still come out as exactly these 20 characters.
            memcpy(rec->szMasterSn, "2102354VXS10N7000001", 20);
            rec->aucPad[0] = 'x';
            return 1024;
        };
        UIL_TW_INFO_T info;
        if (len == 33) {
            EXPECT_EQ(INTF_UIL_GetTWInfoStart(6, &info), 1030);
            EXPECT_THAT(Bodies(), Contains("Trans tw info fail, vlun id {6}."));
            continue;
        }
        ASSERT_EQ(INTF_UIL_GetTWInfoStart(6, &info), 1024);
        EXPECT_EQ(std::string(info.szLbMode), std::string(32, 'l'));
        EXPECT_STREQ(info.szMasterArraySn, "2102354VXS10N7000001");
        EXPECT_EQ(info.uiAutoWorkMode, 9u);
        EXPECT_STREQ(UIL_ConvertTwModeToPrintName(info.ucWorkMode, info.uiAutoWorkMode),
                     "read write between both arrays (auto)");
    }
    // The second number matters only for mode 2: 9 and 10 give the two texts with "(auto)", 8
    // gives the primary text without it, and 11 gives an empty string. Modes 0 and 1 ignore it,
    // and mode 3 has no text.
    struct Mode {
        uint32_t mode, autoMode;
        const char *text;
    } modes[] = {
        {0, 10, "read write between both arrays"}, {1, 9, "read write within primary array"},
        {2, 10, "read write within primary array (auto)"}, {2, 8, "read write within primary array"},
        {2, 11, ""}, {3, 9, ""},
    };
    for (const Mode &m : modes) EXPECT_STREQ(UIL_ConvertTwModeToPrintName(m.mode, m.autoMode), m.text);
}

TEST_F(AggreQueryTest, MigrationQuerySendsTheSizeItsCodeCarries)
{
    driver_ = [](uint32_t, std::vector<uint8_t> &r) {
        auto *rec = reinterpret_cast<VXIOC_DATA_MIGRATE_INFO_ST *>(r.data());
        rec->bDstIsPrior = 1;
        rec->bRollBack = 1;
        return 1024;
    };
    // The id is preset to 77 while vlun 5 is queried; it must still be 77 afterwards, since the
    // query fills in only the two flags.
    UIL_MIGRATE_INFO_T info = {77, 0, 0};
    ASSERT_EQ(INTF_UIL_GetMigrateInfoStart(5, &info), 1024);
    EXPECT_EQ(info.uiVlunId, 77u);
    EXPECT_EQ(info.bDstIsPrior, 1);
    EXPECT_EQ(info.bRollBack, 1);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, VXIOC_CMD_GET_MIGRATE_INFO);
    // The whole 68-byte request is compared: the vlun id 5 in the first byte and zeros after it.
    // The flags set by the callback do not show, because sent_ holds the record from before the
    // answer.
    std::vector<uint8_t> expected(68, 0);
    expected[0] = 5;
    EXPECT_EQ(sent_[0].record, expected);
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1039; };
    EXPECT_EQ(INTF_UIL_GetMigrateInfoStart(5, &info), 1);
}

TEST_F(AggreQueryTest, MigrationStartReadsTheResultWord)
{
    // The result word counts only if the driver call itself gives 1024: then 1042 in the word is
    // returned. In the last row the call gives 1031, which is returned and the word 0 ignored.
    struct Case {
        int32_t answer;
        uint32_t word;
        int32_t ret;
    } cases[] = {{1024, 1024, 1024}, {1024, 1042, 1042}, {1031, 0, 1031}};
    for (const Case &c : cases) {
        sent_.clear();
        driver_ = [c](uint32_t, std::vector<uint8_t> &r) {
            reinterpret_cast<VXIOC_DATA_START_MIGRATION_ST *>(r.data())->uiResult = c.word;
            return c.answer;
        };
        EXPECT_EQ(INTF_UIL_StartMigration(5, 1, 0), c.ret) << c.word;
        const auto &rec = sent_.at(0).As<VXIOC_DATA_START_MIGRATION_ST>();
        EXPECT_EQ(rec.uiVlunId, 5u);
        EXPECT_EQ(rec.bDstIsPrior, 1);
        EXPECT_EQ(rec.bRollBack, 0);
        // The word goes out preset to 1024, so a driver that leaves it untouched reports success.
        EXPECT_EQ(rec.uiResult, 1024u);
    }
    EXPECT_THAT(Bodies(), Contains("IOCTL start migration for vlun {5} fail. bDstIsPrior {1}, bRollBack {0}, ret {1042}."));
}

TEST_F(AggreQueryTest, SplitSizes)
{
    // Accepted sizes become 512-byte blocks written over the caller's text: 1G is 1073741824 / 512
    // = 2097152, and 256b gives 0 because the division drops the remainder. A K, M or G is cut off
    // even when the size is then refused, so "2G" leaves "2". The limit is in the unit given: 1
    // for G, 1073741824 for plain bytes. 4294967296 is 2 to the power 32 and would be 0 in 32
    // bits, so the comparison needs a wider type.
    struct Case {
        const char *in;
        int32_t ok;
        const char *out;  // the caller's text afterwards
        const char *log;
    } cases[] = {
        {"1G", 1, "2097152", nullptr},
        {"1024M", 1, "2097152", nullptr},
        {"1048576K", 1, "2097152", nullptr},
        {"1073741824", 1, "2097152", nullptr},
        {"1073741824b", 1, "2097152", nullptr},
        {"512", 1, "1", nullptr},
        {"256b", 1, "0", nullptr},
        {"0", 1, "0", nullptr},
        {"2G", 0, "2", "input is to large,input=2, Max=1"},
        {"3K", 0, "3", "input must be power of 2."},
        {"K", 0, "", "only input unit."},
        {"12a4", 0, "12a4", "input is not digit:a."},
        {"12x", 0, "12x", "input illegal:x."},
        {"", 0, "", "input length to short."},
        {"10737418240", 0, "10737418240", "input is to long."},
        {"9999999999", 0, "9999999999", "input is to large,input=9999999999, Max=1073741824"},
        {"4294967296", 0, "4294967296", "input is to large,input=4294967296, Max=1073741824"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The expected message must come from this row, so lines of earlier rows are removed
        // first.
        ClearTraceLog();
        char buf[65] = {0};
        strcpy(buf, c.in);
        EXPECT_EQ(INTF_UIL_TranseSpliteSize(buf, sizeof(buf)), c.ok);
        EXPECT_STREQ(buf, c.out);
        // Rows without a message check only the result and the text, not that the log is empty.
        if (c.log != nullptr) {
            EXPECT_THAT(Bodies(), Contains(c.log));
        }
    }
}

}  // namespace

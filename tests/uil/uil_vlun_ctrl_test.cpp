// The vlun summary and the vlun control requests against a fake driver: the records sent, the
// driver's results passed on, and the refusals that send nothing.
#include <gmock/gmock.h>

#include <cstring>

#include "uil_fake_driver.h"
#include "uil_vlun_ctrl.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;

// The tests put a lambda into driver_ that plays the driver: it gets the request code and the
// record's bytes, may write its answer into those bytes, and returns the driver's result. They
// then call an INTF_UIL function and check what came back, what sent_ recorded and which lines
// Bodies() holds. A request made before a test sets driver_ is answered with 1024 by the fixture.
class VlunCtrlTest : public FakeDriverEnv {};

TEST_F(VlunCtrlTest, SummaryOfACommonAndAnAggregatedVlun)
{
    // The fake driver answers 1024 for all three rows, so the 1025 of the last one comes from what
    // the record holds, type 39 with count 3, and not from a failed request.
    struct Case {
        uint8_t type;
        uint32_t count;
        int32_t ret;
    } cases[] = {{37, 1, 1024}, {38, 2, 1024}, {39, 3, 1025}};
    for (const Case &c : cases) {
        driver_ = [c](uint32_t code, std::vector<uint8_t> &r) {
            EXPECT_EQ(code, VXIOC_CMD_GET_VLUN_INFO);
            auto *rec = reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(r.data());
            // The field is filled to its last byte with no NUL left in it, yet the summary must
            // read as exactly 32 characters, so the function has to end the string itself.
            memset(rec->szWwn, 'w', sizeof(rec->szWwn));
            if (c.type == 37) memset(rec->szArraySn, 's', sizeof(rec->szArraySn));
            rec->ucVlunType = c.type;
            rec->uiDiskCount = c.count;
            // Both ids are written whatever the count is, and the check on uiDiskId[1] expects 9
            // even for count 1: the ids are copied without regard to uiDiskCount.
            rec->auiDiskId[0] = 4;
            rec->auiDiskId[1] = 9;
            rec->uiHoldOnTime = 5000;
            rec->uiHoldOnRemain = 3000;
            return 1024;
        };
        UIL_VLUN_INFO_T info;
        ASSERT_EQ(INTF_UIL_GetVLunInfoStart(7, &info), c.ret);
        // info starts uninitialised, so its fields are compared only after a success.
        if (c.ret != 1024) continue;
        EXPECT_EQ(std::string(info.szWwn), std::string(32, 'w'));
        EXPECT_EQ(std::string(info.szArraySn), c.type == 37 ? std::string(20, 's') : "");
        EXPECT_EQ(info.ucVlunType, c.type);
        EXPECT_EQ(info.uiDiskCount, c.count);
        EXPECT_EQ(info.uiDiskId[1], 9u);
        EXPECT_EQ(info.uiHoldOnTime, 5000u);
        EXPECT_EQ(info.uiHoldOnRemain, 3000u);
    }
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1031; };
    UIL_VLUN_INFO_T info;
    // The byte pattern shows that a failed request leaves the caller's structure alone. The
    // driver's 1031 is not passed on either; the caller gets 1.
    memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(INTF_UIL_GetVLunInfoStart(7, &info), 1);
    EXPECT_EQ(info.uiVlunId, 0x5A5A5A5Au);
    EXPECT_EQ(INTF_UIL_GetVLunInfoStart(7, nullptr), 1026);
    EXPECT_THAT(Bodies(), Contains("Querry vlun info by ioctl fail, vlun id {7}."));
}

TEST_F(VlunCtrlTest, VlunIdByDeviceName)
{
    driver_ = [](uint32_t code, std::vector<uint8_t> &r) {
        EXPECT_EQ(code, VXIOC_CMD_GET_DISK_INFO_BY_NAME);
        auto *rec = reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
        // The fake knows one name and accepts whatever is 32 characters long, the longest name the
        // function sends. strlen gives 32 only if a NUL follows the name in the record.
        if (strcmp(rec->szDeviceName, "varnexb") != 0 && strlen(rec->szDeviceName) != 32) return 1030;
        rec->uiVlunId = 1;
        rec->uiDiskId = 77;
        return 1024;
    };
    VXIOC_DATA_DISK_INFO_ST mine;
    memset(&mine, 0x5A, sizeof(mine));
    ASSERT_EQ(INTF_UIL_GetVlunIdByDiskName("varnexb", &mine), 1024);
    EXPECT_EQ(mine.uiVlunId, 1u);
    EXPECT_EQ(mine.uiDiskId, 0x5A5A5A5Au);  // only the vlun id is written
    EXPECT_EQ(INTF_UIL_GetVlunIdByDiskName(std::string(32, 'v').c_str(), &mine), 1024);
    EXPECT_EQ(INTF_UIL_GetVlunIdByDiskName("nosuch", &mine), 1);
    EXPECT_THAT(Bodies(), Contains("The DISK whose name is nosuch does not exist."));
    // Earlier calls have already sent requests, so the refusals are measured against this count.
    const size_t sent = sent_.size();
    EXPECT_EQ(INTF_UIL_GetVlunIdByDiskName(std::string(33, 'v').c_str(), &mine), 1030);
    EXPECT_EQ(INTF_UIL_GetVlunIdByDiskName(nullptr, &mine), 1026);
    EXPECT_EQ(sent_.size(), sent);
}

TEST_F(VlunCtrlTest, IoSuspension)
{
    ASSERT_EQ(INTF_UIL_CtrlIOSus("CLI", 3, 10000), 1024);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, VXIOC_CMD_CTRL_IO_SUSPENSION);
    EXPECT_EQ(sent_[0].As<VXIOC_DATA_VLUN_INFO_ST>().uiVlunId, 3u);
    EXPECT_EQ(sent_[0].As<VXIOC_DATA_VLUN_INFO_ST>().uiHoldOnTime, 10000u);
    // A time the command line's seconds x 1000 wrapped into: nothing reaches the driver.
    EXPECT_EQ(INTF_UIL_CtrlIOSus("CLI", 3, -727379968), 1026);
    // Example: 1000000000 seconds x 1000 is 10^12, whose low 32 bits are 3567587328, or -727379968
    // as a signed number.
    EXPECT_EQ(sent_.size(), 1u);
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1031; };
    EXPECT_EQ(INTF_UIL_CtrlIOSus("CLI", 3, 0), 1);
}

TEST_F(VlunCtrlTest, DeviceControlPassesTheDriversResultOn)
{
    // answer is the result of the request itself and word is the iResult the driver writes into
    // the record. With answer 1024 the caller gets word, so 1066 comes back as 1066; with answer
    // 1026 word is ignored and the caller gets 1031.
    struct Case {
        int32_t op;
        const char *text;
        int32_t answer, word, ret;
    } cases[] = {
        {2, nullptr, 1024, 1024, 1024}, {4, "varnexa", 1024, 1030, 1030}, {1, nullptr, 1024, 1066, 1066},
        {7, "6b0102030405060708090a0b0c0d0e0f", 1024, 1039, 1039}, {8, nullptr, 1026, 0, 1031},
    };
    for (const Case &c : cases) {
        sent_.clear();
        driver_ = [c](uint32_t, std::vector<uint8_t> &r) {
            reinterpret_cast<VXIOC_DATA_VLUN_DEV_CTL_ST *>(r.data())->iResult = c.word;
            return c.answer;
        };
        EXPECT_EQ(INTF_UIL_VlunDevCtl(c.text, 5, c.op), c.ret) << c.op;
        ASSERT_EQ(sent_.size(), 1u);
        const auto &rec = sent_[0].As<VXIOC_DATA_VLUN_DEV_CTL_ST>();
        EXPECT_EQ(sent_[0].code, VXIOC_CMD_VLUN_DEV_CTL);
        // sent_ keeps the record as it was before the driver wrote to it. The request leaves with
        // iResult 1030, so a driver that answers 1024 without setting the word is reported as
        // 1030.
        EXPECT_EQ(rec.iResult, 1030);
        EXPECT_EQ(rec.iOp, c.op);
        EXPECT_EQ(rec.uiVLunId, 5u);
        EXPECT_STREQ(rec.acText, c.text ? c.text : "");
    }
    sent_.clear();
    // A text of 33 characters is one too many, while the 32 characters of the op 7 row pass.
    EXPECT_EQ(INTF_UIL_VlunDevCtl(std::string(33, 'v').c_str(), 0, 4), 1031);
    EXPECT_TRUE(sent_.empty());
    EXPECT_THAT(Bodies(), Contains("Copy vlun str fail, ret{162}."));
    EXPECT_THAT(Bodies(), Contains("Send vlun dev ctl fail, ret{1031}."));
}

TEST_F(VlunCtrlTest, ResetCapacity)
{
    EXPECT_EQ(INTF_UIL_VlunResetCapacity(2), 1024);
    EXPECT_EQ(sent_.back().code, VXIOC_CMD_RESET_CAPACITY);
    EXPECT_EQ(sent_.back().As<VXIOC_DATA_VLUN_INFO_ST>().uiVlunId, 2u);
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1030; };
    // The driver's 1030 becomes 1031 here, unlike the summary and the suspension, which turn a
    // driver failure into 1.
    EXPECT_EQ(INTF_UIL_VlunResetCapacity(2), 1031);
    EXPECT_THAT(Bodies(), Contains("reset vlun{2} capacity fail."));
}

}  // namespace

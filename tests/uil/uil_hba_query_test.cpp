// HBA queries against a fake driver that answers them (the real one has no handler): the counts
// checked against the limits and against the caller's buffer, the WWN sent whole or cut, the
// record filled from the answer, and each query's failure.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "uil_fake_driver.h"
#include "uil_hba_query.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;
using ::testing::ElementsAre;

class HbaQueryTest : public FakeDriverEnv {
 protected:
    void SetUp() override
    {
        FakeDriverEnv::SetUp();
        // The caller's whole buffer crosses, as a driver answering these would size it.
        recordSize_ = [this](uint32_t, const uint8_t *) { return length_; };
    }
    // Answers an id list: count in countWord, ids (reversed) behind the header.
    void AnswerIds(uint32_t countWord, uint32_t header, uint32_t count)
    {
        driver_ = [=](uint32_t, std::vector<uint8_t> &r) {
            auto *w = reinterpret_cast<uint32_t *>(r.data());
            w[countWord] = count;
            for (uint32_t i = 0; i < count && header + i < r.size() / 4; ++i) w[header + i] = count - i;
            return 1024;
        };
    }
    uint32_t length_ = 0;
};

TEST_F(HbaQueryTest, AllHbaIdsWithinTheLimitAndTheBuffer)
{
    std::vector<uint32_t> buf(2 + 1025, 0);
    length_ = static_cast<uint32_t>(buf.size() * 4);
    buf[0] = 1025;
    AnswerIds(1, 2, 1024);
    ASSERT_EQ(INTF_UIL_GetAllHbaIds(buf.data(), length_), 1024);
    EXPECT_EQ(buf[2], 1u);
    EXPECT_EQ(buf[1025], 1024u);
    AnswerIds(1, 2, 1025);
    EXPECT_EQ(INTF_UIL_GetAllHbaIds(buf.data(), length_), 1030);
    EXPECT_THAT(Bodies(), Contains("HBA id's num {1025} is over max {1024} supported by Varnex."));

    // A count beyond the capacity the caller offered is refused, nothing sorted past it.
    std::vector<uint32_t> small(2 + 4, 0);
    length_ = static_cast<uint32_t>(small.size() * 4);
    small[0] = 3;
    AnswerIds(1, 2, 4);
    EXPECT_EQ(INTF_UIL_GetAllHbaIds(small.data(), length_), 1030);
    EXPECT_THAT(Bodies(), Contains("HBA id's num {4} is over max {3} supported by Varnex."));
    AnswerIds(1, 2, 3);
    std::fill(small.begin() + 1, small.end(), 0);
    ASSERT_EQ(INTF_UIL_GetAllHbaIds(small.data(), length_), 1024);
    EXPECT_THAT(std::vector<uint32_t>(small.begin() + 2, small.end()), ElementsAre(1, 2, 3, 0));

    // A capacity beyond the buffer is refused before sending.
    sent_.clear();
    small[0] = 5;
    EXPECT_EQ(INTF_UIL_GetAllHbaIds(small.data(), length_), 1030);
    EXPECT_EQ(INTF_UIL_GetAllHbaIds(small.data(), 4), 1030);
    EXPECT_EQ(INTF_UIL_GetAllHbaIds(nullptr, length_), 1030);
    EXPECT_TRUE(sent_.empty());

    small[0] = 4;
    AnswerIds(1, 2, 0);
    EXPECT_EQ(INTF_UIL_GetAllHbaIds(small.data(), length_), 1030);
    EXPECT_THAT(Bodies(), Contains("There is No Hba in the HBA list."));
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1056; };
    EXPECT_EQ(INTF_UIL_GetAllHbaIds(small.data(), length_), 1030);
    EXPECT_THAT(Bodies(), Contains("Query hba ids by ioctl fail."));
    EXPECT_EQ(sent_.back().code, 0x800C4D42u);
}

TEST_F(HbaQueryTest, RecordByWwnAndById)
{
    length_ = 256;
    driver_ = [](uint32_t, std::vector<uint8_t> &r) {
        auto &rec = *reinterpret_cast<VXIOC_DATA_HBA_INFO_ST *>(r.data());
        rec.uiHbaId = 6;
        rec.uiHbaWord = 0x77;
        rec.ucHbaState = 1;
        std::memset(rec.szInitiatorWwn, 'w', 241);
        return 1024;
    };
    // 241 characters go whole; a field filled to its end without a NUL is cut to 241.
    for (const size_t len : {241u, 242u}) {
        SCOPED_TRACE(len);
        UIL_HBA_INFO_T info{};
        std::memset(info.szInitiatorWwn, 'a', len);
        sent_.clear();
        ASSERT_EQ(INTF_UIL_GetHbaInfoByWwn(&info), 1024);
        const auto &req = sent_[0].As<VXIOC_DATA_HBA_INFO_ST>();
        EXPECT_EQ(sent_[0].code, 0x81004D40u);
        EXPECT_EQ(req.uiResult, 1030u);
        EXPECT_EQ(std::string(req.szInitiatorWwn), std::string(241, 'a'));
        EXPECT_EQ(info.uiHbaId, 6u);
        EXPECT_EQ(info.uiHbaWord, 0x77u);
        EXPECT_EQ(info.ucHbaState, 1);
    }
    UIL_HBA_INFO_T byId{};
    byId.uiHbaId = 3;
    sent_.clear();
    ASSERT_EQ(INTF_UIL_GetHbaInfoById(&byId), 1024);
    EXPECT_EQ(sent_[0].code, 0x81004D41u);
    EXPECT_EQ(sent_[0].As<VXIOC_DATA_HBA_INFO_ST>().uiHbaId, 3u);
    EXPECT_EQ(byId.uiHbaId, 3u);  // the caller's id is kept
    EXPECT_EQ(std::string(byId.szInitiatorWwn), std::string(241, 'w'));
    EXPECT_EQ(byId.ucHbaState, 1);

    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1056; };
    UIL_HBA_INFO_T kept{};
    kept.uiHbaId = 3;
    EXPECT_EQ(INTF_UIL_GetHbaInfoById(&kept), 1031);
    EXPECT_EQ(INTF_UIL_GetHbaInfoByWwn(&kept), 1031);
    EXPECT_EQ(kept.uiHbaId, 3u);
    EXPECT_EQ(kept.szInitiatorWwn[0], '\0');
    EXPECT_THAT(Bodies(), Contains("Query hba info by ioctl fail."));
}

TEST_F(HbaQueryTest, PhysicalPathsOfAnHba)
{
    std::vector<uint32_t> rec(4 + 4097, 0);
    length_ = static_cast<uint32_t>(rec.size() * 4);
    rec[3] = 12;
    uint32_t *p = rec.data();
    AnswerIds(2, 4, 4096);
    ASSERT_EQ(INTF_UIL_GetPhyPathIdsByHbaId(length_, &p), 1024);
    EXPECT_EQ(rec[4], 1u);
    EXPECT_EQ(rec[4 + 4095], 4096u);
    AnswerIds(2, 4, 4097);
    EXPECT_EQ(INTF_UIL_GetPhyPathIdsByHbaId(length_, &p), 1025);
    EXPECT_THAT(Bodies(), Contains("Phy path id's num {4097} is over max {4096} supported by Varnex."));
    // More than the record holds (the transport takes no record shorter than the code's 856 bytes).
    AnswerIds(2, 4, 211);
    EXPECT_EQ(INTF_UIL_GetPhyPathIdsByHbaId(856, &p), 1025);
    EXPECT_THAT(Bodies(), Contains("Phy path id's num {211} is over max {210} supported by Varnex."));
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1056; };
    EXPECT_EQ(INTF_UIL_GetPhyPathIdsByHbaId(length_, &p), 21);
    EXPECT_THAT(Bodies(), Contains("Querry physical path ids by ioctl fail, hba id {12}."));
    EXPECT_EQ(sent_.back().code, 0x83584D2Cu);
    sent_.clear();
    uint32_t *none = nullptr;
    EXPECT_EQ(INTF_UIL_GetPhyPathIdsByHbaId(length_, &none), 1026);
    EXPECT_EQ(INTF_UIL_GetPhyPathIdsByHbaId(12, &p), 1026);
    EXPECT_TRUE(sent_.empty());
}

}  // namespace

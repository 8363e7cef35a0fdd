// Controller texts against a fake driver: the reported name, the pair-and-letter and plain forms
// of an unnamed controller, and "-" for an id out of range or a refused request.
#include <gmock/gmock.h>

#include <cstring>
#include <map>

#include "../../tarq/common/inc/vxioc_topology.h"
#include "mpcli_ctrl_name.h"
#include "mpcli_test_env.h"
#include "uil_tpg_query.h"

namespace {

using mpclitest::CliEnv;

// Fixture whose fake driver answers TPG name requests from the map names_. A pair missing from the
// map is still a successful request, only with no name filled in, which is how the unnamed
// controllers of array 2 arise.
class MpcliCtrlName : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        // Array 1 names TPG 0 "CtrlA" and TPG 5 with 16 characters; array 2 names nothing.
        driver_ = [this](uint32_t code, std::vector<uint8_t> &rec) -> int32_t {
            if (code != VXIOC_CMD_GET_TPG_NAME) return 1028;
            auto &r = *reinterpret_cast<VXIOC_DATA_TPG_INFO_ST *>(rec.data());
            if (r.uiTpgId >= 32 || (r.uiArrayId != 1 && r.uiArrayId != 2)) return 1030;
            auto it = names_.find({r.uiArrayId, r.uiTpgId});
            // Only the characters are copied, without a terminating zero, so the end of the text
            // depends on what the record already holds or on its reader.
            if (it != names_.end()) std::memcpy(r.unOut.szName, it->second.data(), it->second.size());
            return 1024;
        };
    }
    // The default size of 17 fits the longest name used here, 16 characters, and its terminating
    // zero. Smaller sizes test the refusal.
    std::string Format(uint32_t array, uint32_t tpg, uint32_t flags, int32_t size = 17)
    {
        char out[17];
        // The fill makes an unwritten buffer show up as wrong text. The formatter has to end its
        // text with a zero, because the buffer is read back as a C string.
        std::memset(out, 'Z', sizeof(out));
        MPCLI_strFormatControllerId(array, tpg, flags, out, size);
        return out;
    }
    std::map<std::pair<uint32_t, uint32_t>, std::string> names_ = {
        {{1, 0}, "CtrlA"}, {{1, 5}, "ABCDEFGHIJKLMNOP"}};
};

TEST_F(MpcliCtrlName, NameOrIdText)
{
    struct Case {
        uint32_t array, tpg, flags;
        std::string text;
    } cases[] = {
        {1, 0, 0, "CtrlA"},
        {1, 0, 0x1000000, "CtrlA"},
        {1, 5, 0, "ABCDEFGHIJKLMNOP"},
        {2, 0, 0x1000000, "0A"},
        {2, 1, 0x1000000, "0B"},
        {2, 2, 0x1000000, "1A"},
        {2, 7, 0x1000000, "3B"},
        {2, 31, 0x1000000, "15B"},
        {2, 3, 0, "3"},
        {2, 31, 0, "31"},
        {2, 32, 0x1000000, "-"},
        {9, 1, 0, "-"},
    };
    // With flag 0x1000000 an unnamed id becomes half the id and a letter, A for even and B for
    // odd: 7 gives "3B" and 31 gives "15B". Without it the id is printed in decimal. A reported
    // name wins in both cases.
    for (const Case &c : cases)
        EXPECT_EQ(Format(c.array, c.tpg, c.flags), c.text) << c.array << " " << c.tpg << " " << c.flags;
    // TPG 32 is not asked about.
    size_t asked = 0;
    // Id 32 must be turned down before a request is made, so that its "-" does not depend on the
    // driver's refusal.
    for (const auto &r : sent_) asked += r.As<VXIOC_DATA_TPG_INFO_ST>().uiTpgId == 32;
    EXPECT_EQ(asked, 0u);
    EXPECT_THAT(Bodies(), ::testing::Contains("Contriller ID {32} is unnormal!"));
    EXPECT_THAT(Bodies(), ::testing::Contains("Get tpg number information failed for array id 9, tpg id 1."));
    // A buffer too small for the name field, or for the id text, still reads "-".
    EXPECT_EQ(Format(1, 0, 0, 8), "-");
    // "15B" takes four bytes with its terminating zero, one more than the size given.
    EXPECT_EQ(Format(2, 31, 0x1000000, 3), "-");
}

TEST_F(MpcliCtrlName, TpgNameRequest)
{
    UIL_TPG_NAME_T name;
    std::memset(&name, 0, sizeof(name));
    ASSERT_EQ(INTF_UIL_GetTpgName(1, 5, &name), 1024);
    EXPECT_EQ(name.uiArrayId, 1u);
    EXPECT_EQ(name.uiTpgId, 5u);
    EXPECT_STREQ(name.szTpgName, "ABCDEFGHIJKLMNOP");
    ASSERT_EQ(sent_.size(), 1u);
    // The request code and the record size are fixed by the driver's interface, so a change in
    // either must fail here.
    EXPECT_EQ(sent_[0].code, 0x801C4D3Eu);
    EXPECT_EQ(sent_[0].record.size(), 28u);

    // Cleared again so that the name from the request before cannot pass for this one.
    std::memset(&name, 0, sizeof(name));
    ASSERT_EQ(INTF_UIL_GetTpgName(2, 4, &name), 1024);
    EXPECT_EQ(name.uiTpgId, 4u);
    EXPECT_STREQ(name.szTpgName, "");

    std::memset(&name, 0x5A, sizeof(name));
    // The caller gets 1 and not the driver's own 1030, and the record keeps its 0x5A fill. 1030 is
    // returned for a null record.
    EXPECT_EQ(INTF_UIL_GetTpgName(9, 0, &name), 1);
    EXPECT_EQ(name.uiArrayId, 0x5A5A5A5Au);  // untouched
    EXPECT_THAT(Bodies(), ::testing::Contains("Querry tpg name info by ioctl fail, array id {9}, tpg id {0}."));
    EXPECT_EQ(INTF_UIL_GetTpgName(1, 0, nullptr), 1030);
}

}  // namespace

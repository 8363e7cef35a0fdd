// Path state requests against a fake driver that answers like the path manager: the record sent,
// the parameter record handed back, and how the result word and the transport result are read.
#include <gmock/gmock.h>

#include "uil_fake_driver.h"
#include "uil_path_state.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;

// Each test sets up an answer, makes one library call and then checks the returned code, the
// record in `sent_`, the parameter record and the log bodies. The tables share one rule: a
// transport answer other than 1024 gives 1031 whatever the word says, and with 1024 the word
// itself is the result.
class PathStateTest : public FakeDriverEnv {
 protected:
    // Answers the common request with `answer`, writing `word` into the result word.
    void Answer(int32_t answer, int32_t word)
    {
        // The lambda copies both values because it runs later, inside the library call, when this
        // function has already returned. The two can differ on purpose: `word` travels inside the
        // record, `answer` is the return value of the call.
        driver_ = [answer, word](uint32_t code, std::vector<uint8_t> &r) {
            EXPECT_EQ(code, VXIOC_CMD_COMMON);
            reinterpret_cast<VXIOC_DATA_COMMON_ST *>(r.data())->iResult = word;
            return answer;
        };
    }
    UIL_OPER_LOG_PARA_T Para() const
    {
        UIL_OPER_LOG_PARA_T p;
        // The pattern makes unwritten fields visible: a 32-bit field nobody touched reads
        // 0x5A5A5A5A, so a later zero proves that the call stored it.
        memset(&p, 0x5A, sizeof(p));
        return p;
    }
};

TEST_F(PathStateTest, PhyPathIoStateReadsTheResultWord)
{
    struct Case {
        const char *state;
        int32_t answer;
        int32_t word;
        int32_t result;
    } cases[] = {
        {"VXIOC_PATH_IO_NORMAL", 1024, 1024, 1024},
        {"VXIOC_PATH_IO_BUSY", 1024, 1030, 1030},   // a refusal reported in the word
        {"VXIOC_PATH_IO_BUSY", 1030, 1030, 1031},   // not answered: the transport's result
        {"VXIOC_PATH_IO_NORMAL", 1028, 0, 1031},    // no handler
    };
    for (const Case &c : cases) {
        // Without this, `sent_[0]` would still be the request of the first case and the size check
        // would fail from the second case on.
        sent_.clear();
        Answer(c.answer, c.word);
        UIL_OPER_LOG_PARA_T para = Para();
        EXPECT_EQ(INTF_UIL_SetPhyPathIoState("CLI", 9, c.state, &para), c.result) << c.state;
        ASSERT_EQ(sent_.size(), 1u);
        const auto &req = sent_[0].As<VXIOC_DATA_COMMON_ST>();
        EXPECT_EQ(req.uiSubCmd, 24u);
        EXPECT_EQ(req.unData.stPathState.uiId, 9u);
        // Only two names occur in the table, so everything but NORMAL maps to 21. A case with a
        // third name needs its own number here.
        const uint32_t state = std::string(c.state) == "VXIOC_PATH_IO_NORMAL" ? 19 : 21;
        EXPECT_EQ(req.unData.stPathState.uiIoState, state);
        EXPECT_EQ(para.uiObjType, 0u);
        EXPECT_EQ(para.uiObjId, 9u);
        EXPECT_EQ(para.uiParam, 0u);
        // The text value is the state's number in decimal, "19" or "21", not the name that was
        // passed in. It is filled in for the failing cases too.
        EXPECT_EQ(std::string(para.szValue), std::to_string(state));
    }
    // Read once after the loop, so it covers all four cases. The two BUSY messages differ only in
    // the code: 1030 came from the word, 1031 from the transport.
    std::vector<std::string> bodies = Bodies();
    EXPECT_THAT(bodies, Contains("Set phypath {9} iostate to {VXIOC_PATH_IO_NORMAL} execute succeed."));
    EXPECT_THAT(bodies, Contains("IOCTL set phy path {9} to iostate {VXIOC_PATH_IO_BUSY} fail. ret {1030}."));
    EXPECT_THAT(bodies, Contains("IOCTL set phy path {9} to iostate {VXIOC_PATH_IO_BUSY} fail. ret {1031}."));
}

TEST_F(PathStateTest, UnknownStateNameSendsNothing)
{
    // The match is on the full name and on case: neither the bare suffix nor a lower-case ending
    // is accepted.
    for (const char *name : {"normal", "VXIOC_PATH_IO_normal", ""}) {
        UIL_OPER_LOG_PARA_T para = Para();
        EXPECT_EQ(INTF_UIL_SetPhyPathIoState("CLI", 1, name, &para), 1026);
        EXPECT_EQ(INTF_UIL_SetPathIoState(1, 2, name, &para), 1026);
        // Both calls were given the same record, so this one check covers the two of them.
        EXPECT_EQ(para.uiObjId, 0x5A5A5A5Au);  // untouched
    }
    // Nothing clears `sent_` in the loop, so this holds for all six calls together.
    EXPECT_TRUE(sent_.empty());
    EXPECT_THAT(Bodies(), Contains("The input path iostate string is invalid."));
}

TEST_F(PathStateTest, PathIoStateAndPhyPathState)
{
    // A transport failure is enough here: the request is still recorded and the parameter record
    // still filled, so their contents can be checked along with the 1031.
    Answer(1028, 0);
    UIL_OPER_LOG_PARA_T para = Para();
    EXPECT_EQ(INTF_UIL_SetPathIoState(3, 4, "VXIOC_PATH_IO_POTENTIAL_FAULT", &para), 1031);
    const auto &req = sent_[0].As<VXIOC_DATA_COMMON_ST>();
    EXPECT_EQ(req.uiSubCmd, 25u);
    EXPECT_EQ(req.unData.stPathState.uiId, 3u);
    EXPECT_EQ(req.unData.stPathState.uiPathId, 4u);
    EXPECT_EQ(req.unData.stPathState.uiIoState, 27u);
    // The object id is the second argument, the path, and not the 3 that went into `uiId`.
    EXPECT_EQ(para.uiObjId, 4u);
    EXPECT_STREQ(para.szValue, "27");

    struct Case {
        uint8_t enable;
        int32_t answer;
        int32_t word;
        int32_t result;
    } cases[] = {{0, 1024, 1029, 1029}, {1, 1024, 0, 1024}, {0, 1024, 1024, 1024},
                 {0, 1026, 0, 1031}};
    for (const Case &c : cases) {
        sent_.clear();
        Answer(c.answer, c.word);
        // The previous call has written into the record, so it is filled with the pattern again
        // before each case.
        para = Para();
        EXPECT_EQ(INTF_UIL_SetPhyPathState("CLI", 6, c.enable, &para), c.result);
        const auto &r = sent_[0].As<VXIOC_DATA_COMMON_ST>();
        EXPECT_EQ(r.uiSubCmd, 26u);
        EXPECT_EQ(r.unData.stPathState.uiId, 6u);
        // Checks the enable value by its position in the raw record, byte 40, which pins the
        // layout as well as the value.
        EXPECT_EQ(sent_[0].record[40], c.enable);
        EXPECT_EQ(para.uiObjId, 6u);
        EXPECT_EQ(para.uiParam, c.enable);
        // An on/off request reports its value in `uiParam`, and the text is written as an empty
        // string instead of being left at the pattern.
        EXPECT_STREQ(para.szValue, "");
    }
    EXPECT_THAT(Bodies(), Contains("IOCTL set physical path {6} to {0} fail. ret {1029}."));
}

TEST_F(PathStateTest, ClearObsoletePathGivesTheDriversReason)
{
    struct Case {
        int32_t answer;
        int32_t word;
        // 1059 and 1060 must come through unchanged so the caller can tell the reasons apart. The
        // last row has a word of 0 but a transport answer of 1030, and gives 1031.
        int32_t result;
    } cases[] = {{1024, 0, 1024}, {1024, 1059, 1059}, {1024, 1060, 1060}, {1030, 0, 1031}};
    for (const Case &c : cases) {
        sent_.clear();
        Answer(c.answer, c.word);
        UIL_OPER_LOG_PARA_T para = Para();
        EXPECT_EQ(INTF_UIL_ClearObsoletePath("CLI", 12, &para), c.result);
        const auto &r = sent_[0].As<VXIOC_DATA_COMMON_ST>();
        EXPECT_EQ(r.uiSubCmd, 41u);
        EXPECT_EQ(r.unData.stPathState.uiId, 12u);
        // Unlike the state calls, the path id is reported as text in `szValue`, and the object id
        // is zero.
        EXPECT_EQ(para.uiObjId, 0u);
        EXPECT_STREQ(para.szValue, "12");
    }
    EXPECT_THAT(Bodies(), Contains("IOCTL clear path {12} fail. stCommonIoData.iRet {1059}."));
}

}  // namespace

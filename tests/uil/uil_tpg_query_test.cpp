// Target port groups against a fake driver: the LUN count of a TPG from faulty and non-faulty
// physical paths, the TPG list of an array record, the shared-card maxima, the enable state, the
// lookup by name, the state change with its operation-log record and the driver's refusals, and
// the printed controller names.
#include <gmock/gmock.h>

#include "uil_fake_topology.h"
#include "uil_id_list.h"
#include "uil_path_info.h"
#include "uil_tpg_query.h"

namespace {

using uiltest::TopoPhyPath;
using ::testing::Contains;
using ::testing::ElementsAre;

// Runs the TPG calls on a topology kept in tables: a test fills arrays_, tpgs_ and phy_, and the
// fake driver answers from them, or from a lambda put in driver_ that can pass requests on to
// Answer. A Start call hangs a list on the array record, Nodes and PathIds read it, and the
// matching End empties it before the tables are changed and read again. Requests collect in sent_
// and log lines in Bodies, so a test can check both beside the result, where 1024 means success.
class TpgQueryTest : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        // Array 0 is the only one in the topology, so another id, such as 3 in
        // NoTpgAndFailingLists, has no TPG.
        arrays_ = {{0, {0}}};
    }
    // Follows the circular list until it meets the head again, so an initialised empty list gives
    // an empty vector. A head whose next is still null must not be passed in.
    static std::vector<uint32_t> PathIds(const UIL_TPG_INFO_T &node)
    {
        std::vector<uint32_t> out;
        // Casting the link to its record works only while the link is the first member of
        // UIL_PATH_INFO_T.
        for (const UIL_LIST_HEAD_T *n = node.stPhyPathList.next; n != &node.stPhyPathList; n = n->next)
            out.push_back(reinterpret_cast<const UIL_PATH_INFO_T *>(n)->uiPathId);
        return out;
    }
    // The pointers lead into the array's own list, so they hold only until
    // INTF_UIL_GetPhyTpgInfoEnd.
    static std::vector<const UIL_TPG_INFO_T *> Nodes(const UIL_ARRAY_INFO_T &a)
    {
        std::vector<const UIL_TPG_INFO_T *> out;
        for (const UIL_LIST_HEAD_T *n = a.stTpgList.next; n != &a.stTpgList; n = n->next)
            out.push_back(reinterpret_cast<const UIL_TPG_INFO_T *>(n));
        return out;
    }
};

// In a path row the fourth value is the path's LUN count, and a 2 after it marks the path as
// faulty.
struct LunCase {
    const char *name;
    std::vector<TopoPhyPath> paths;  // of TPG 0, in the array's order
    uint32_t lunNum;
};

TEST_F(TpgQueryTest, LunCountOfATpgFromItsFaultyAndNonFaultyPaths)
{
    // A working path outranks a faulty one whatever the counts: in "mixed" the faulty 9 is passed
    // over and the working 2 and 5 give 5. Without a working path the last faulty one decides, so
    // 3, 5, 4 gives 4 and not the largest.
    const LunCase cases[] = {
        {"all faulty", {{4, 0, 0, 3, 2}, {6, 0, 0, 5, 2}, {8, 0, 0, 4, 2}}, 4},
        {"one faulty", {{4, 0, 0, 6, 2}}, 6},
        {"mixed", {{4, 0, 0, 9, 2}, {6, 0, 0, 2}, {8, 0, 0, 5}}, 5},
        {"last faulty after a working one", {{4, 0, 0, 3}, {6, 0, 0, 8, 2}}, 3},
        {"degraded and disabled count as non-faulty", {{4, 0, 0, 3, 1, 24}, {6, 0, 0, 7, 1, 19, 0, 0, 0}}, 7},
        {"none readable", {{4, 0, 0, 3}}, 0},
    };
    for (const LunCase &c : cases) {
        SCOPED_TRACE(c.name);
        phy_ = c.paths;
        failPhyPaths_.clear();
        // Compared through std::string, since == on two char pointers would compare addresses.
        if (std::string(c.name) == "none readable") failPhyPaths_ = {4};
        VXIOC_DATA_TPG_INFO_ST *tpg = nullptr;
        tpgs_ = {{0, 0}};
        ASSERT_EQ(UIL_EnumerateTpgStart(0, 0, &tpg), 1024);
        // Taken from the heap because the node is later hung on holder's list and released from
        // there.
        auto *node = static_cast<UIL_TPG_INFO_T *>(calloc(1, sizeof(UIL_TPG_INFO_T)));
        UIL_EnumeratePhyPathForTpg(node, tpg);
        UIL_EnumerateTpgEnd(tpg);
        // Read after the driver record was given back, so the node must carry the count itself.
        EXPECT_EQ(node->uiLunNum, c.lunNum);
        // Released as the array record's End does.
        UIL_ARRAY_INFO_T holder{};
        UIL_ListInit(&holder.stTpgList);
        UIL_ListAddTail(&node->stList, &holder.stTpgList);
        INTF_UIL_GetPhyTpgInfoEnd(&holder);
        EXPECT_EQ(holder.stTpgList.next, &holder.stTpgList);
    }
}

TEST_F(TpgQueryTest, TpgListOfAnArrayRecord)
{
    tpgs_ = {{0, 1, 0, 1, "B"}, {0, 0, 1, 0, "A"}, {0, 5}};
    phy_ = {{9, 0, 0, 4}, {2, 0, 1, 4, 2}, {7, 0, 0, 4}, {3, 0, 1, 4}};
    UIL_ARRAY_INFO_T a{};
    a.uiArrayId = 0;
    failCodes_.clear();
    // failCodes_ fails a request code for every TPG, so failing one alone takes a lambda that
    // looks at the id in the record's second word. It stays installed, which keeps TPG 5 out of
    // the later lists too.
    driver_ = [this](uint32_t code, std::vector<uint8_t> &r) {
        // The record of TPG 5 cannot be read.
        if (code == VXIOC_CMD_GET_TPG_INFO && reinterpret_cast<uint32_t *>(r.data())[1] == 5) return 1031;
        return Answer(code, r);
    };
    // One unreadable TPG is logged and left out; the call still succeeds with the other two.
    ASSERT_EQ(INTF_UIL_GetPhyTpgInfoStart(&a), 1024);
    const auto nodes = Nodes(a);
    ASSERT_EQ(nodes.size(), 2u);
    // The driver lists TPG 1 before TPG 0, but the list comes out in ascending id order. The paths
    // do the same: 9 before 7 in phy_ becomes 7, 9.
    EXPECT_EQ(nodes[0]->uiTpgId, 0u);
    EXPECT_EQ(nodes[0]->uiTpgState, 1u);
    EXPECT_EQ(nodes[0]->bIsRemote, 0);
    EXPECT_THAT(PathIds(*nodes[0]), ElementsAre(7, 9));
    EXPECT_EQ(nodes[1]->uiTpgId, 1u);
    EXPECT_EQ(nodes[1]->uiTpgState, 0u);
    EXPECT_EQ(nodes[1]->bIsRemote, 1);
    EXPECT_THAT(PathIds(*nodes[1]), ElementsAre(2, 3));
    EXPECT_EQ(nodes[1]->uiLunNum, 4u);
    EXPECT_THAT(Bodies(), Contains("Get Tpg info fail, tpg id {5}."));

    // The shared-card maxima: the caller's presets are raised, never reset.
    phy_[0].shared = 1;
    // phy_[0] is path 9 and phy_[2] is path 7, both of TPG 0: one shared with 12 LUNs, one not
    // shared with 6.
    phy_[0].lunNum = 12;
    phy_[2].lunNum = 6;
    INTF_UIL_GetPhyTpgInfoEnd(&a);
    EXPECT_EQ(a.stTpgList.next, &a.stTpgList);
    ASSERT_EQ(INTF_UIL_GetPhyTpgInfoStart(&a), 1024);
    uint32_t shared = 0, other = 0;
    INTF_UIL_GetLunNumForTpg(Nodes(a)[0], &shared, &other);
    EXPECT_EQ(shared, 12u);
    EXPECT_EQ(other, 6u);
    // With presets 20 and 1, the shared 12 does not reach 20 and the other 6 replaces 1.
    shared = 20;
    other = 1;
    INTF_UIL_GetLunNumForTpg(Nodes(a)[0], &shared, &other);
    EXPECT_EQ(shared, 20u);
    EXPECT_EQ(other, 6u);
    INTF_UIL_GetLunNumForTpg(Nodes(a)[0], nullptr, &other);
    EXPECT_THAT(Bodies(), Contains("Invalid parameter."));
    INTF_UIL_GetPhyTpgInfoEnd(&a);

    // All on shared cards: the other maximum stays at its preset 0.
    for (TopoPhyPath &p : phy_) p.shared = 1;
    ASSERT_EQ(INTF_UIL_GetPhyTpgInfoStart(&a), 1024);
    shared = other = 0;
    INTF_UIL_GetLunNumForTpg(Nodes(a)[1], &shared, &other);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(shared, 4u);
    INTF_UIL_GetPhyTpgInfoEnd(&a);
}

TEST_F(TpgQueryTest, NoTpgAndFailingLists)
{
    UIL_ARRAY_INFO_T a{};
    a.uiArrayId = 3;  // the driver does not have it: no TPG id
    ASSERT_EQ(INTF_UIL_GetPhyTpgInfoStart(&a), 2);
    EXPECT_EQ(a.stTpgList.next, &a.stTpgList);
    EXPECT_THAT(Bodies(), Contains("Get no tpg info."));
    EXPECT_EQ(INTF_UIL_GetPhyTpgInfoStart(nullptr), 1030);
    failCodes_ = {VXIOC_CMD_GET_TPG_IDS};
    // Zero-initialised, so next is null. When the id request fails, the head is not even
    // initialised and must not be walked, unlike result 2 above, which leaves a valid empty list.
    UIL_ARRAY_INFO_T untouched{};
    EXPECT_EQ(INTF_UIL_GetPhyTpgInfoStart(&untouched), 1031);
    EXPECT_EQ(untouched.stTpgList.next, nullptr);
    EXPECT_THAT(Bodies(), Contains("Enumerate Tpg's Ids fail."));
}

TEST_F(TpgQueryTest, EnableStateAndLookupByName)
{
    tpgs_ = {{0, 4, 0, 0, "ctrl"}, {0, 2, 1, 0, "ctrl"}, {0, 7, 1, 0, ""}, {0, 9, 1, 0, ""}};
    // Three odd values show which fields are written: only uiTpgState changes, while 11 and 12
    // stay.
    UIL_CTRL_INFO_T ctrl = {11, 12, 13};
    ASSERT_EQ(INTF_UIL_GetTpgInfo(0, 4, &ctrl), 1024);
    EXPECT_EQ(ctrl.uiTpgState, 0u);
    EXPECT_EQ(ctrl.uiArrayId, 11u);
    EXPECT_EQ(ctrl.uiTpgId, 12u);
    EXPECT_EQ(INTF_UIL_GetTpgInfo(0, 6, &ctrl), 1031);
    EXPECT_EQ(INTF_UIL_GetTpgInfo(0, 4, nullptr), 1030);

    struct Lookup {
        const char *name;
        uint8_t found;
        uint32_t id;
    } lookups[] = {{"ctrl", 1, 2}, {"", 1, 7}, {"none", 0, 99}, {"CTRL", 0, 99}};
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.name);
        uint8_t found = 0;
        uint32_t id = 99;
        ASSERT_EQ(INTF_UIL_CheckTpgNameIfExist(0, l.name, &found, &id), 1024);
        EXPECT_EQ(found, l.found);
        EXPECT_EQ(id, l.id);
    }
    uint8_t found = 0;
    uint32_t id = 0;
    EXPECT_EQ(INTF_UIL_CheckTpgNameIfExist(0, nullptr, &found, &id), 1030);
    // A name the driver refuses to give ends the lookup with the name query's result.
    tpgs_.push_back({0, 40, 1, 0, "late"});
    EXPECT_EQ(INTF_UIL_CheckTpgNameIfExist(0, "late", &found, &id), 1);
    EXPECT_EQ(found, 0);
}

// A failed request gives its own answer, 1031. Otherwise a non-zero result word such as 1029 is
// the result, and a zero word gives 1024.
struct StateCase {
    const char *name;
    std::string tpgName;
    int32_t answer;     // the request's answer
    int32_t resultWord; // what the driver writes into the result field
    int32_t result;
    uint32_t objType;
    const char *value;
};

TEST_F(TpgQueryTest, StateChangeFillsTheRecordBeforeTheRequest)
{
    const StateCase cases[] = {
        {"named", "CtrlA", 1024, 0, 1024, 2, "CtrlA"},
        {"unnamed, last controller", "", 1024, 1029, 1029, 1, "1"},
        {"an HBA disabled", "", 1024, 1047, 1047, 1, "1"},
        {"request failed", "CtrlA", 1031, 0, 1031, 2, "CtrlA"},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        tpgs_ = {{0, 1, 1, 0, c.tpgName}};
        driver_ = [this, &c](uint32_t code, std::vector<uint8_t> &r) {
            if (code != VXIOC_CMD_COMMON) return Answer(code, r);
            reinterpret_cast<VXIOC_DATA_COMMON_ST *>(r.data())->iResult = c.resultWord;
            return c.answer;
        };
        sent_.clear();
        ClearTraceLog();
        UIL_OPER_LOG_PARA_T para;
        // The pattern makes a field that was never written stand out from an expected 0.
        memset(&para, 0x5A, sizeof(para));
        EXPECT_EQ(INTF_UIL_SetTpgState("CLI", 0, 1, 0, &para), c.result);
        // Checked for refused changes too. A named controller is recorded as type 2 with its name,
        // an unnamed one as type 1 with its TPG id as text.
        EXPECT_EQ(para.uiObjType, c.objType);
        EXPECT_EQ(para.uiObjId, 0u);
        EXPECT_EQ(para.uiParam, 0u);
        EXPECT_STREQ(para.szValue, c.value);
        EXPECT_EQ(para.szValue[std::strlen(c.value) + 1], 0);  // the rest zero-filled
        ASSERT_EQ(sent_.back().code, VXIOC_CMD_COMMON);
        const auto &req = sent_.back().As<VXIOC_DATA_COMMON_ST>();
        EXPECT_EQ(req.uiSubCmd, 34u);
        EXPECT_EQ(req.unData.stTpgState.uiArrayId, 0u);
        EXPECT_EQ(req.unData.stTpgState.uiTpgId, 1u);
        EXPECT_EQ(req.unData.stTpgState.ucEnable, 0);
        // Any result but 1024 reads "fail", so the second case ends in "to state {0} fail. ret
        // {1029}."
        const std::string line = "IOCTL set controller {1} of array {0} to state {0} " +
                                 std::string(c.result == 1024 ? "succeed" : "fail") + ". ret {" +
                                 std::to_string(c.result) + "}.";
        EXPECT_THAT(Bodies(), Contains(line));
    }
}

TEST_F(TpgQueryTest, ControllerPrintNames)
{
    // Only id 0 prints as A; every other id here, even 0xFFFFFFFF, prints as B.
    const std::pair<uint32_t, const char *> names[] = {{0, "A"}, {1, "B"}, {2, "B"}, {0xFFFFFFFF, "B"}};
    for (const auto &[id, text] : names) {
        char buf[2] = {'x', 'x'};
        ASSERT_TRUE(UIL_ConvertControllerIdToPrintName(id, buf, sizeof(buf))) << id;
        EXPECT_STREQ(buf, text);
    }
    // One byte cannot hold the letter and its terminator, so the call refuses and leaves the
    // buffer alone.
    char one[1] = {'x'};
    EXPECT_FALSE(UIL_ConvertControllerIdToPrintName(0, one, sizeof(one)));
    EXPECT_EQ(one[0], 'x');
    EXPECT_FALSE(UIL_ConvertControllerIdToPrintName(0, nullptr, 2));
    EXPECT_THAT(Bodies(), Contains("The input parameter is invalid."));
}

}  // namespace

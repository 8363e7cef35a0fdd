// Path alarm records through whole cycles over the fake topology: the first cycle's records
// and startup clears, iSCSI records dropped once unreported, a path back under a new id and a
// re-used id, an array whose physical paths are gone, the countdown, and a fault and a lost
// controller that raise and clear their alarms after the stable time.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "uil_alarm_env.h"

namespace uiltest {
namespace {

using Cmds = std::vector<std::pair<uint32_t, uint32_t>>;  // type, opcode

class AlarmPath : public AlarmEnv {
 protected:
    void SetUp() override
    {
        AlarmEnv::SetUp();
        Start();
        AddArray(0, "2102354VXS10N7000001", 2, 19);
        tpgs_.push_back({0, 1});
    }
    void Phy(uint32_t id, uint32_t tpg, uint32_t ioState = 19, uint32_t status = 1, uint8_t enable = 1)
    {
        TopoPhyPath p{id, 0, tpg};
        p.ioState = ioState;
        p.status = status;
        p.enable = enable;
        phy_.push_back(p);
    }
    TopoPhyPath &PhyOf(uint32_t id)
    {
        return *std::find_if(phy_.begin(), phy_.end(), [id](const TopoPhyPath &p) { return p.id == id; });
    }
    void Drop(uint32_t id)
    {
        phy_.erase(std::remove_if(phy_.begin(), phy_.end(), [id](const TopoPhyPath &p) { return p.id == id; }),
                   phy_.end());
    }
    UIL_ALARM_ARRAY_T *Array() const { return Records().at(0); }
    std::vector<UIL_ALARM_PATH_T *> Paths() const
    {
        std::vector<UIL_ALARM_PATH_T *> out;
        UIL_LIST_HEAD_T *head = &Array()->stPathList;
        for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next)
            out.push_back(reinterpret_cast<UIL_ALARM_PATH_T *>(n));
        return out;
    }
    // The path and array alarms sent since the last call (the takeover alarm left out), each
    // with its path id.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> Take()
    {
        std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> out;
        for (size_t i = 0; i < alarms_.size(); ++i)
            if (Sent(i).uiAlarmType != UIL_ALARM_TYPE_COMMON_TAKEOVER)
                out.push_back({{Sent(i).uiAlarmType, Sent(i).uiOpcode}, Sent(i).uiPhyPathId});
        alarms_.clear();
        return out;
    }
    using Sends = std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>>;
};

TEST_F(AlarmPath, FirstCycleBuildsRecordsAndSendsStartupClears)
{
    Phy(11, 0);
    Phy(12, 0, 19, 0);         // Fault
    Phy(13, 1, 24);            // I/O timeout degradation
    Phy(14, 1, 19, 1, 0);      // Disable
    Cycle();
    const auto paths = Paths();
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0]->uiPathId, 11u);
    EXPECT_EQ(paths[3]->uiPathId, 14u);
    EXPECT_STREQ(paths[1]->szStatus, "Fault");
    EXPECT_STREQ(paths[2]->szHealthStatus, "I/O timeout degradation");
    EXPECT_EQ(paths[3]->bIsPathEnable, 0);
    for (UIL_ALARM_PATH_T *p : paths) {
        EXPECT_EQ(p->bInitRecoverSent, 1);
        EXPECT_EQ(p->uiSavedDegradeSn, 0xffffu);
    }
    // The machines ran once: the faulty path and the degraded one wait, the disabled one not.
    EXPECT_EQ(paths[0]->uiState, 34u);
    EXPECT_EQ(paths[1]->uiState, 39u);
    EXPECT_EQ(paths[2]->uiState, 42u);
    EXPECT_EQ(paths[3]->uiState, 34u);
    // Per path its own clears; then, with two controllers usable, a type 1 clear per path.
    EXPECT_EQ(Take(), (Sends{{{2, 2}, 11}, {{3, 2}, 11}, {{2, 2}, 13}, {{2, 2}, 14},
                             {{1, 2}, 11}, {{1, 2}, 12}, {{1, 2}, 13}, {{1, 2}, 14}}));
    EXPECT_EQ(Count("alarm path list is empty"), 1u);
    EXPECT_EQ(Array()->bInitRecoverSent, 1);
    Cycle();
    EXPECT_EQ(Take(), Sends{});  // the startup clears go once
}

TEST_F(AlarmPath, CommandLunArrayAndArrayWithoutAlarmsSendNoClears)
{
    Phy(11, 0);
    commandDisks_.insert(100);
    Cycle();
    EXPECT_EQ(Paths().at(0)->bInitRecoverSent, 0);
    EXPECT_EQ(Count("Array{0} only have command lun, no init recover alarm will create"), 1u);
    traits_[0].capability = 0;
    commandDisks_.clear();
    Phy(12, 1);
    Cycle();
    EXPECT_EQ(Count("Array{0} does not support alarm, no alarm will create now or later"), 1u);
    EXPECT_EQ(Take(), Sends{});
}

TEST_F(AlarmPath, UnreportedIscsiRecordsAreDroppedOthersStay)
{
    Phy(21, 0);
    Phy(22, 0);
    Phy(23, 1);
    phyPortType_[21] = UIL_ALARM_PORT_ISCSI;
    phyPorts_[21] = {"iqn.1994-05.com.example:host1", "iqn.2006-08.com.example:array1"};
    Cycle();
    const auto first = Take();
    EXPECT_TRUE(std::none_of(first.begin(), first.end(), [](const auto &s) {
        return s.second == 21 && s.first.first != UIL_ALARM_TYPE_SINGLE_CTRL;
    }));
    EXPECT_EQ(Count("AddPath: PathId{21}'s wwn is {i:******"), 1u);
    EXPECT_EQ(Count("iqn.1994-05.com.example:host1"), 0u);
    Drop(21);
    Drop(23);
    Cycle();
    const auto paths = Paths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0]->uiPathId, 22u);
    EXPECT_EQ(paths[1]->uiPathId, 23u);
    EXPECT_EQ(Count("Delete one path Initiator WWN{iqn.1994-05.com.example:host1"), 1u);
}

TEST_F(AlarmPath, PathBackUnderNewIdKeepsItsRecordAndAReusedIdGetsItsOwn)
{
    Phy(31, 0);
    Phy(32, 1);
    phyPorts_[31] = {"21000024ff00000a", "2000b0a1c2d30a0a"};
    phyPorts_[32] = {"21000024ff00000b", "2000b0a1c2d30a0b"};
    Cycle();
    Paths()[0]->uiState = UIL_ALARM_STATE_DISCONNECT_RAISED;
    Paths()[0]->uiAlarmSn = 77;
    Take();
    // Path A comes back as 35; id 32 now names another port pair on the same controller.
    Drop(31);
    Phy(35, 0);
    phyPorts_[35] = phyPorts_[31];
    phyPorts_[32] = {"21000024ff00000c", "2000b0a1c2d30a0c"};
    Cycle();
    const auto paths = Paths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0]->uiPathId, 35u);
    EXPECT_EQ(paths[0]->uiAlarmSn, 77u);
    EXPECT_STREQ(paths[2]->szInitiatorWwn, "21000024ff00000c");
    EXPECT_EQ(paths[2]->uiPathId, 32u);
    EXPECT_EQ(UIL_Alarm_LookupPathById(0, 32), paths[2]);
    EXPECT_EQ(UIL_Alarm_LookupPathById(0, 35), paths[0]);
    const auto sent = Take();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Sends::value_type{{2, 2}, 32}), sent.end());
    EXPECT_EQ(Count("alarm path list is empty"), 1u);
}

TEST_F(AlarmPath, ArrayWithoutPhysicalPathsLosesItsRecordsAndQueuedCommands)
{
    Phy(41, 0);
    Phy(42, 1);
    phyVersion_[41] = phyVersion_[42] = {2, 19};  // the array's version: no record dropped for it
    alarmResult_ = 1052;  // the startup clears wait in the queue
    Cycle();
    ASSERT_FALSE(Queue().empty());
    alarmResult_ = 1024;
    failPhyPathIdArrays_.insert(0);  // another failure: the records stay untouched
    Paths()[0]->iStableTime = 60;
    Cycle();
    EXPECT_EQ(Paths().size(), 2u);
    EXPECT_EQ(Paths()[0]->iStableTime, 60);
    failPhyPathIdArrays_.clear();
    Take();
    Paths()[1]->uiState = UIL_ALARM_STATE_DEGRADE_RAISED;
    Paths()[1]->uiAlarmSn = 9;
    Array()->uiAlarmState = UIL_ALARM_STATE_LUN_PATH_RAISED;
    alarmResult_ = 1052;
    UIL_Alarm_CreateArrayAlarmCmd(Array(), 1, 1);
    Take();
    phy_.clear();
    Cycle();
    EXPECT_TRUE(Paths().empty());
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(Array()->uiAlarmState, 34u);
    EXPECT_EQ(Take(), Sends{});
    EXPECT_EQ(Count("Enumerate ArrayId {0} physical path info fail. return {19}."), 1u);
    EXPECT_EQ(Count("Array{0} has no phypath in kernel, delete its path and pathalarm{9}."), 1u);
}

TEST_F(AlarmPath, CountdownOfRefreshedRecords)
{
    Phy(51, 0);
    Cycle();
    struct {
        int32_t before;
        int64_t gap;
        int32_t after;
    } rows[] = {{60, 10, 50}, {10, 10, 0}, {0, 10, 0}, {60, 25, 35}, {60, 61, 0}, {60, 3600, 0},
                {5, 10, -5}, {-5, 10, -5}};
    for (const auto &r : rows) {
        Paths()[0]->iStableTime = r.before;
        Cycle(r.gap);
        EXPECT_EQ(Paths()[0]->iStableTime, r.after) << r.before << " after " << r.gap << " s";
    }
    Paths()[0]->iStableTime = 60;
    for (int i = 0; i < 6; ++i) Cycle();
    EXPECT_EQ(Paths()[0]->iStableTime, 0);
}

// Controller 0 loses its only path for longer than the stable time, then gets it back.
TEST_F(AlarmPath, LostControllerRaisesAndClearsAfterTheStableTime)
{
    Phy(61, 0);
    Phy(62, 1);
    Cycle();
    Take();
    PhyOf(61).status = 0;
    Cycle();  // both machines start their wait
    EXPECT_EQ(Array()->uiAlarmState, 36u);
    EXPECT_EQ(Paths()[0]->uiState, 39u);
    for (int i = 0; i < 5; ++i) Cycle();
    EXPECT_EQ(Take(), Sends{});
    Cycle();  // 60 s on
    const auto raised = Take();
    EXPECT_EQ(raised, (Sends{{{1, 1}, 0}, {{2, 1}, 61}}));
    PhyOf(61).status = 1;
    for (int i = 0; i < 6; ++i) Cycle();
    EXPECT_EQ(Take(), Sends{});
    Cycle();
    EXPECT_EQ(Take(), (Sends{{{1, 2}, 0}, {{2, 2}, 61}, {{3, 2}, 61}}));
    EXPECT_EQ(Array()->uiAlarmState, 34u);
    EXPECT_EQ(Paths()[0]->uiState, 34u);
}

}  // namespace
}  // namespace uiltest

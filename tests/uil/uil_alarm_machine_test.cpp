// The alarm machines over hand-made records, each a table of transitions: the path disconnect
// and degrade alarms, the single-controller alarm with its controller count, the LUN-path
// alarm, which array-level machine an array runs, the startup recovery clears, the resend's
// drops of creates that lost their reason, and the two command builders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "uil_alarm_env.h"

namespace uiltest {
namespace {

using Cmds = std::vector<std::pair<uint32_t, uint32_t>>;  // type, opcode

// One path to build: its controller, the text put in both status fields and its LUN count. The
// defaults describe a healthy path, so {1} alone is a usable path on controller 1.
struct PathSpec {
    uint32_t ctrl = 0;
    const char *status = "Normal";
    uint32_t luns = 4;
};

// Tests on this fixture call the machines directly on records they fill in. No cycle runs, so
// nothing counts the stable time down: an expected counter is exactly what the transition itself
// wrote or left.
class AlarmMachine : public AlarmEnv {
 protected:
    void SetUp() override
    {
        AlarmEnv::SetUp();
        Start();
        // Allocated zeroed, so fields not set below start at 0, among them the array's countdown
        // and its LUN-path flag.
        array_ = static_cast<UIL_ALARM_ARRAY_T *>(calloc(1, sizeof(UIL_ALARM_ARRAY_T)));
        UIL_ListInit(&array_->stList);
        UIL_ListInit(&array_->stPathList);
        array_->uiArrayId = 7;
        std::strcpy(array_->aucArraySn, "2102354VXS10N7000007");
        std::strcpy(array_->szVendorText, UIL_ALARM_QGW_TEXT);
        array_->uiCapability = UIL_ALARM_CAP_ALARM;
        // Version 2.19 with only the plain alarm capability selects the single-controller machine;
        // ArrayLevelMachineByVersionCapabilityAndTpgMode has the same combination as its last row.
        array_->aucArrayVersion[0] = 2;
        array_->aucArrayVersion[1] = 19;
        array_->uiAlarmState = UIL_ALARM_STATE_NONE;
        UIL_Alarm_AddArrayToList(array_);  // freed with the lists
    }
    // Appends a path, so list order is creation order. iStableTime stays 0 from calloc, which the
    // machines take as an expired wait: a path put in state 39 or 42 by hand raises on the next
    // call.
    UIL_ALARM_PATH_T *AddPath(const PathSpec &s)
    {
        auto *path = static_cast<UIL_ALARM_PATH_T *>(calloc(1, sizeof(UIL_ALARM_PATH_T)));
        path->uiPathId = next_++;
        path->uiCtrlId = s.ctrl;
        path->uiLunNum = s.luns;
        path->bIsPathEnable = 1;
        path->uiPortType = 1;
        path->uiState = UIL_ALARM_STATE_NONE;
        path->uiSavedDegradeSn = UIL_ALARM_NO_SAVED_SN;
        Status(path, s.status);
        // The id ends both port names, which keeps them distinct: path 1 gets 21000024ff000001.
        // Ids are not reset by FreePaths, so rows of one test never share a name.
        std::snprintf(path->szInitiatorWwn, sizeof(path->szInitiatorWwn), "21000024ff0000%02u",
                      path->uiPathId);
        std::snprintf(path->szTargetWwn, sizeof(path->szTargetWwn), "2000b0a1c2d30a%02u",
                      path->uiPathId);
        // Calls such as UIL_Alarm_PathDisconnectProcess get only the path, so the record has to
        // lead back to its array.
        path->pstArray = array_;
        UIL_ListAddTail(&path->stList, &array_->stPathList);
        return path;
    }
    // Sets both texts alike, so a test does not depend on which of the two a machine reads.
    static void Status(UIL_ALARM_PATH_T *path, const char *text)
    {
        std::strcpy(path->szStatus, text);
        std::strcpy(path->szHealthStatus, text);
    }
    // Empties the array's path list but keeps the array. The head is read again on each turn
    // because the node just freed cannot be followed, and freeing a node frees the whole record
    // only while stList is its first member.
    void FreePaths()
    {
        while (!UIL_ListEmpty(&array_->stPathList)) {
            UIL_LIST_HEAD_T *node = array_->stPathList.next;
            UIL_ListDel(node);
            free(node);
        }
    }
    // Requests in the order the fake driver got them. AlarmAnswer records a request before it
    // picks the result, so refused ones are listed too; tests that queue commands clear alarms_
    // before they look at the resend.
    Cmds SentCmds() const
    {
        Cmds out;
        for (size_t i = 0; i < alarms_.size(); ++i) out.emplace_back(Sent(i).uiAlarmType, Sent(i).uiOpcode);
        return out;
    }
    UIL_ALARM_ARRAY_T *array_ = nullptr;
    uint32_t next_ = 1;
};

// Named arrays, not literals, because the transition test compares a row's status with kFault by
// address; a row that spelled the text out would not be sure to match.
const char kFault[] = "Fault";
const char kNormal[] = "Normal";
const char kTimeout[] = "I/O timeout degradation";
const char kIntermittent[] = "Intermittent failure degradation";

// One cycle of the two path machines (disconnect, then degrade) over one enabled FC path.
TEST_F(AlarmMachine, PathDisconnectAndDegradeTransitions)
{
    struct Row {
        const char *name;
        // For disconnect, 39 waits to raise, 38 is raised and 40 waits to clear; for degrade these
        // are 42, 41 and 43. 34 is no alarm. Both machines share this one state, so a fault takes
        // over a path that is in a degrade state.
        uint32_t state;
        // Seconds left of the stable time. A wait starts at 60 and ends at 0 or below, which is
        // why the row with -5 clears just as a row with 0 does.
        int32_t counter;
        bool suspended;
        const char *status;
        uint32_t wantState;
        int32_t wantCounter;
        // Type 2 is disconnect and 3 is degrade; opcode 1 creates and 2 clears.
        Cmds cmds;
    } rows[] = {
        {"fault starts the wait", 34, 0, false, kFault, 39, 60, {}},
        {"fault waits", 39, 10, false, kFault, 39, 10, {}},
        {"fault raises", 39, 0, false, kFault, 38, 0, {{2, 1}}},
        {"fault over a degrade wait", 42, 30, false, kFault, 39, 60, {}},
        {"recovery starts the clear wait", 38, 0, false, kNormal, 40, 60, {}},
        {"clear waits", 40, 5, false, kNormal, 40, 5, {}},
        {"fault again keeps it raised", 40, 20, false, kFault, 38, 0, {}},
        {"clear after the wait", 40, 0, false, kNormal, 34, 0, {{2, 2}, {3, 2}}},
        {"clear, intermittent spares the degrade clear", 40, -5, false, kIntermittent, 42, 60, {{2, 2}}},
        {"short fault clears both", 39, 30, false, kNormal, 34, 0, {{2, 2}, {3, 2}}},
        {"short fault, degraded after", 39, 30, false, kTimeout, 42, 60, {{2, 2}, {3, 2}}},
        {"short fault, intermittent prefix", 39, 30, false, "Intermittent failure degradation!", 42, 60, {{2, 2}}},
        {"fault suspends a raised degrade", 41, 0, false, kFault, 39, 60, {}},
        {"fault suspends a degrade clear wait", 43, 10, false, kFault, 39, 60, {}},
        {"suspended degrade restored", 40, 0, true, kIntermittent, 41, 0, {{2, 2}}},
        {"suspended degrade cleared", 40, 0, true, kNormal, 34, 0, {{2, 2}, {3, 2}}},
        {"degradation starts the wait", 34, 0, false, kTimeout, 42, 60, {}},
        {"degradation waits", 42, 10, false, kTimeout, 42, 10, {}},
        {"degradation raises", 42, 0, false, kTimeout, 41, 0, {{3, 1}}},
        {"short degradation clears both", 42, 20, false, kNormal, 34, 0, {{2, 2}, {3, 2}}},
        {"degrade clear wait", 41, 0, false, kNormal, 43, 60, {}},
        {"degraded again", 43, 30, false, kTimeout, 41, 0, {}},
        {"degrade cleared", 43, 0, false, kNormal, 34, 0, {{2, 2}, {3, 2}}},
        {"normal stays", 34, 0, false, kNormal, 34, 0, {}},
        {"texts are case-sensitive", 34, 0, false, "fault", 42, 60, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        alarms_.clear();
        UIL_ALARM_PATH_T *path = AddPath({0, r.status});
        path->uiState = r.state;
        path->iStableTime = r.counter;
        // Serial 500 stands for the path's current alarm and 300 below for a suspended degrade
        // alarm, so the checks can tell which of them the path ends up with.
        path->uiAlarmSn = 500;
        if (r.suspended) {
            path->uiSavedDegradeSn = 300;
            path->bDegradeSuspended = 1;
        }
        const uint32_t serial = UIL_Alarm_GetSerialNumber();
        // The order matters, since the degrade machine sees the state the first one leaves. From
        // 40 with an expired wait and the intermittent text, the disconnect machine sends {2, 2}
        // and ends its alarm, then the degrade machine starts its own wait in the same pass: 42
        // with 60.
        UIL_Alarm_PathDisconnectProcessAll(array_);
        UIL_Alarm_PathDegradeProcessAll(array_);
        EXPECT_EQ(path->uiState, r.wantState);
        EXPECT_EQ(path->iStableTime, r.wantCounter);
        EXPECT_EQ(SentCmds(), r.cmds);
        const bool raised = !r.cmds.empty() && r.cmds[0].second == 1;
        // Only a create uses up a serial number; clears leave the counter alone.
        EXPECT_EQ(UIL_Alarm_GetSerialNumber(), serial + (raised ? 1 : 0));
        if (raised) {
            // The path keeps the number as it was before the create, while the request carries
            // that number plus one.
            EXPECT_EQ(path->uiAlarmSn, serial);
            EXPECT_EQ(Sent(0).uiSerial, serial + 1);
        }
        if (r.state == 41 && r.status == kFault) {
            EXPECT_EQ(path->uiSavedDegradeSn, 500u);
        }
        if (r.suspended) {
            // If the degradation is still there, the path returns to 41 with the saved serial 300;
            // otherwise it keeps 500. The suspension flag is dropped either way.
            EXPECT_EQ(path->uiAlarmSn, r.wantState == 41 ? 300u : 500u);
            EXPECT_EQ(path->bDegradeSuspended, 0);
        }
        // Removes the row's path, so the next row again runs over a single one.
        UIL_ListDel(&path->stList);
        free(path);
    }
}

TEST_F(AlarmMachine, DisabledAndIscsiPathsAreLeftAloneAndPathsActInListOrder)
{
    // Both faulty paths would move to 39 if a machine handled them, so a state still at 34 shows
    // they were skipped.
    UIL_ALARM_PATH_T *off = AddPath({0, kFault});
    off->bIsPathEnable = 0;
    UIL_ALARM_PATH_T *iscsi = AddPath({0, kFault});
    iscsi->uiPortType = UIL_ALARM_PORT_ISCSI;
    UIL_ALARM_PATH_T *a = AddPath({0, kFault});
    UIL_ALARM_PATH_T *b = AddPath({1, kTimeout});
    a->uiState = 39;
    b->uiState = 42;
    UIL_Alarm_PathDisconnectProcessAll(array_);
    UIL_Alarm_PathDegradeProcessAll(array_);
    EXPECT_EQ(off->uiState, 34u);
    EXPECT_EQ(iscsi->uiState, 34u);
    EXPECT_EQ(SentCmds(), (Cmds{{2, 1}, {3, 1}}));
    EXPECT_EQ(Sent(0).uiPhyPathId, a->uiPathId);
    EXPECT_EQ(Sent(1).uiPhyPathId, b->uiPathId);
}

// A suspended degrade alarm of serial 65535 is one like any other.
TEST_F(AlarmMachine, SuspendedDegradeOfSerial65535IsRestored)
{
    UIL_ALARM_PATH_T *path = AddPath({0, kFault});
    path->uiState = 41;
    path->uiAlarmSn = 0xffff;
    UIL_Alarm_PathDisconnectProcess(path);  // suspended, towards 39
    EXPECT_EQ(path->uiSavedDegradeSn, 0xffffu);
    // Jumps straight to an expired clear wait; the passes through 39 and 38 are not needed to test
    // the restore.
    path->uiState = 40;
    path->iStableTime = 0;
    Status(path, kIntermittent);
    UIL_Alarm_PathDisconnectProcess(path);
    EXPECT_EQ(path->uiState, 41u);
    EXPECT_EQ(path->uiAlarmSn, 0xffffu);
}

TEST_F(AlarmMachine, SingleControllerTransitions)
{
    const std::vector<PathSpec> both = {{0}, {1}};
    // The second path exists but is faulty, so its controller is not counted; "Disable" in the
    // next list has the same effect.
    const std::vector<PathSpec> only0 = {{0}, {1, kFault}};
    const std::vector<PathSpec> only1 = {{0, "Disable"}, {1}};
    struct Row {
        const char *name;
        std::vector<PathSpec> paths;
        // 36 waits to raise, 35 is raised and 37 waits to clear; 34 is none.
        uint32_t state;
        int32_t counter;
        // In the exchange rows the alarm stands for controller 0 but only 1 is left: the old alarm
        // is cleared and the state becomes 36 with counter 0. That is the start of the "raise for
        // the one left" row, so the next pass raises for controller 1 without a new wait.
        uint32_t wantState;
        int32_t wantCounter;
        Cmds cmds;
        uint32_t wantCtrl = 0;
    } rows[] = {
        {"one left starts the wait", only0, 34, 0, 36, 60, {}},
        {"after a LUN-path state too", only0, 49, 0, 36, 60, {}},
        {"two stay", both, 34, 0, 34, 0, {}},
        {"wait", only0, 36, 10, 36, 10, {}},
        {"raise for the one left", only1, 36, 0, 35, 0, {{1, 1}}, 1},
        {"back before raising: clears per path", both, 36, 30, 34, 0, {{1, 2}, {1, 2}}},
        {"same one stays", only0, 35, 0, 35, 0, {}},
        {"exchange", only1, 35, 0, 36, 0, {{1, 2}}},
        {"two again: clear wait", both, 35, 0, 37, 60, {}},
        {"clear waits", both, 37, 10, 37, 10, {}},
        {"cleared", both, 37, 0, 34, 0, {{1, 2}}},
        {"same one again", only0, 37, 20, 35, 0, {}},
        {"exchange while clearing", only1, 37, 20, 36, 0, {{1, 2}}},
        {"no controller left", {{0, kFault}, {1, "Disable"}}, 35, 0, 35, 0, {}},
        {"LUN-less paths do not count", {{0}, {1, kNormal, 0}}, 34, 0, 36, 60, {}},
        {"controller 20 counts", {{0}, {20}}, 36, 20, 34, 0, {{1, 2}, {1, 2}}},
        {"controller 40 does not", {{0}, {40}}, 34, 0, 36, 60, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        alarms_.clear();
        for (const PathSpec &s : r.paths) AddPath(s);
        array_->uiAlarmState = r.state;
        array_->iStableTimeLeft = r.counter;
        // A standing alarm is always for controller 0 here, which makes only0 the same controller
        // and only1 an exchange.
        array_->uiAlarmCtrlId = 0;
        const uint32_t serial = UIL_Alarm_GetSerialNumber();
        UIL_Alarm_SingleCtrlProcess(array_);
        EXPECT_EQ(array_->uiAlarmState, r.wantState);
        EXPECT_EQ(array_->iStableTimeLeft, r.wantCounter);
        EXPECT_EQ(SentCmds(), r.cmds);
        if (r.cmds == Cmds{{1, 1}}) {
            EXPECT_EQ(array_->uiAlarmCtrlId, r.wantCtrl);
            EXPECT_EQ(array_->uiAlarmSerial, serial);
            EXPECT_EQ(Sent(0).uiSerial, serial + 1);
            // The request carries the controller as an offset from a base code, not the bare id
            // kept in the array record.
            EXPECT_EQ(Sent(0).uiCtrlId, UIL_ALARM_CTRL_CODE_QGW + r.wantCtrl);
        }
        FreePaths();
    }
    // The log gathers over all rows, and only the last one has a path on controller 40.
    EXPECT_EQ(Count("controller id{40} out of range, not counted"), 1u);
}

TEST_F(AlarmMachine, LunPathTransitions)
{
    struct Row {
        // 1 means the LUN paths are not redundant, which is the reason for the type 5 alarm.
        // States 50, 49 and 51 are its wait, raised and clear wait; a leftover 36 from the other
        // machine starts a wait just as 34 does.
        uint8_t flag;
        uint32_t state;
        int32_t counter;
        uint32_t wantState;
        int32_t wantCounter;
        Cmds cmds;
    } rows[] = {
        {1, 34, 0, 50, 60, {}},         {1, 36, 0, 50, 60, {}},
        {1, 50, 10, 50, 10, {}},        {1, 50, 0, 49, 0, {{5, 1}}},
        {1, 51, 30, 49, 0, {}},         {1, 49, 0, 49, 0, {}},
        {0, 49, 0, 51, 60, {}},         {0, 51, 5, 51, 5, {}},
        {0, 51, 0, 34, 0, {{5, 2}}},    {0, 50, 30, 34, 0, {{5, 2}, {5, 2}}},
        {0, 34, 0, 34, 0, {}},
    };
    // Two paths tell the clears apart: a raised alarm ends with one clear for the array, while a
    // wait cut short (state 50, flag 0) sends one per path, here two.
    AddPath({0});
    AddPath({1});
    for (const Row &r : rows) {
        // The cast makes the flag print as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << "flag " << int(r.flag) << " state " << r.state);
        alarms_.clear();
        array_->lunPathNotRedundantFlag = r.flag;
        array_->uiAlarmState = r.state;
        array_->iStableTimeLeft = r.counter;
        UIL_Alarm_LunPathProcess(array_);
        EXPECT_EQ(array_->uiAlarmState, r.wantState);
        EXPECT_EQ(array_->iStableTimeLeft, r.wantCounter);
        EXPECT_EQ(SentCmds(), r.cmds);
    }
}

// Which array-level machine runs: one controller left moves the single-controller state to 36,
// a LUN-path report moves the LUN-path state to 50.
TEST_F(AlarmMachine, ArrayLevelMachineByVersionCapabilityAndTpgMode)
{
    struct Row {
        uint8_t major, minor;
        // Bit 0x100 selects the LUN-path machine from version 2.8 and bit 0x800 from 2.18. The
        // major number is compared first, so 3.0 qualifies although its minor number is below 18.
        uint32_t cap;
        // Holds back only the single-controller machine: 2.7 stays at 34, while 2.8 with the same
        // bit still reaches 50.
        uint8_t singleTpg;
        uint32_t wantState;
    } rows[] = {
        {2, 8, 0x100, 0, 50},  {2, 8, 0x100, 1, 50}, {2, 7, 0x100, 0, 36}, {2, 7, 0x100, 1, 34},
        {2, 18, 0x800, 0, 50}, {2, 17, 0x800, 0, 36}, {3, 0, 0x800, 0, 50}, {2, 19, 0, 0, 36},
    };
    AddPath({0});
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << int(r.major) << "." << int(r.minor) << " cap " << r.cap);
        array_->aucArrayVersion[0] = r.major;
        array_->aucArrayVersion[1] = r.minor;
        array_->uiCapability = UIL_ALARM_CAP_ALARM | r.cap;
        array_->bIsSingleTpgMode = r.singleTpg;
        // Together with the single path this gives both machines a reason to start, so the
        // resulting state alone shows which one ran.
        array_->lunPathNotRedundantFlag = 1;
        array_->uiAlarmState = 34;
        UIL_Alarm_Process(array_, UIL_ALARM_TAKEOVER_UNKNOWN);
        EXPECT_EQ(array_->uiAlarmState, r.wantState);
    }
    EXPECT_EQ(Count("array{7} is in singletpg mode, not create single alarm"), 1u);
}

TEST_F(AlarmMachine, StartupRecoveryClearsPerPath)
{
    struct Row {
        const char *name;
        uint32_t cap;
        std::vector<PathSpec> paths;
        // While the LUN paths are not redundant, the type 5 clears are left out, as that alarm
        // still has its reason; the type 1 clears go out even with one controller.
        uint8_t lunFlag;
        uint8_t onlyCommandLun;
        Cmds cmds;
        // An array with one controller is marked as done although nothing was sent. One with only
        // command LUNs is not marked.
        uint8_t wantSent;
    } rows[] = {
        {"two controllers", 0, {{0}, {1}}, 0, 0, {{1, 2}, {1, 2}}, 1},
        {"one controller", 0, {{0}, {0}}, 0, 0, {}, 1},
        {"LUN-path mode, not redundant", 0x800, {{0}, {0}}, 1, 0, {{1, 2}, {1, 2}}, 1},
        {"LUN-path mode, redundant", 0x800, {{0}, {1}}, 0, 0, {{1, 2}, {1, 2}, {5, 2}, {5, 2}}, 1},
        {"command LUNs only", 0, {{0}, {1}}, 0, 1, {}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        alarms_.clear();
        for (const PathSpec &s : r.paths) AddPath(s);
        array_->uiCapability = UIL_ALARM_CAP_ALARM | r.cap;
        array_->lunPathNotRedundantFlag = r.lunFlag;
        array_->bOnlyCommandLun = r.onlyCommandLun;
        array_->bInitRecoverSent = 0;
        array_->uiAlarmState = 36;
        UIL_Alarm_SendArrayInitRecoverAlarm(array_->uiArrayId);
        EXPECT_EQ(SentCmds(), r.cmds);
        EXPECT_EQ(array_->bInitRecoverSent, r.wantSent);
        // The leftover state 36 is reset to 34 only where clears went out and the LUN paths are
        // redundant, which is the first and the fourth row.
        EXPECT_EQ(array_->uiAlarmState, r.cmds.empty() || r.lunFlag ? 36u : 34u);
        UIL_Alarm_SendArrayInitRecoverAlarm(array_->uiArrayId);  // once only
        EXPECT_EQ(SentCmds(), r.cmds);
        FreePaths();
    }
    // Twice, because the command-LUN row is never marked as sent, so both of its calls get as far
    // as this check.
    EXPECT_EQ(Count("array{7} only have command lun{1} or not support alarm{2}, no init recover "
                    "alarm will create"),
              2u);
}

// The resend drops a queued create whose reason has gone, and resets the array-level state.
TEST_F(AlarmMachine, ResendDropsCreatesThatLostTheirReason)
{
    UIL_ALARM_PATH_T *p0 = AddPath({0, kFault});
    UIL_ALARM_PATH_T *p1 = AddPath({1, kFault});
    // With this result a command stays in the queue for the resend; 1024 lets it through and takes
    // it off.
    alarmResult_ = 1052;
    UIL_Alarm_CreatePathAlarmCmd(p0, 2, 1);
    UIL_Alarm_CreatePathAlarmCmd(p1, 2, 1);
    UIL_Alarm_CreateArrayAlarmCmd(array_, 1, 1);
    UIL_Alarm_CreateArrayAlarmCmd(array_, 5, 1);
    ASSERT_EQ(Queue().size(), 4u);
    alarmResult_ = 1024;
    alarms_.clear();
    Status(p0, kNormal);  // p1 stays faulty; only p0 back, so one controller still
    array_->lunPathNotRedundantFlag = 1;
    array_->uiAlarmState = 35;
    UIL_Alarm_SendFailedAlarmCmdToKernel();
    // Only the create of p0 is dropped. p1 is still faulty, p0 alone leaves one usable controller,
    // and the flag is still 1, so the other three keep their reasons and go out in queue order.
    EXPECT_EQ(SentCmds(), (Cmds{{2, 1}, {1, 1}, {5, 1}}));
    EXPECT_EQ(Sent(0).uiPhyPathId, p1->uiPathId);
    EXPECT_EQ(Count("alarmpath{1} status{Normal}, will delete path disconnect alarm"), 1u);

    alarmResult_ = 1052;
    UIL_Alarm_CreateArrayAlarmCmd(array_, 1, 1);
    UIL_Alarm_CreateArrayAlarmCmd(array_, 5, 1);
    alarmResult_ = 1024;
    alarms_.clear();
    Status(p1, kNormal);  // two controllers, and the LUN paths redundant again
    array_->lunPathNotRedundantFlag = 0;
    // A wait in progress, so that the checks below can see both the state and its countdown reset
    // when the creates are dropped.
    array_->uiAlarmState = 36;
    array_->iStableTimeLeft = 30;
    UIL_Alarm_SendFailedAlarmCmdToKernel();
    EXPECT_TRUE(alarms_.empty());
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(array_->uiAlarmState, 34u);
    EXPECT_EQ(array_->iStableTimeLeft, 0);
}

TEST_F(AlarmMachine, CommandBuildersFillTheirFields)
{
    // The two paths differ in controller and port type, so each queued field can be traced to the
    // path it came from.
    UIL_ALARM_PATH_T *p0 = AddPath({3});
    p0->uiPortType = 2;
    UIL_ALARM_PATH_T *p1 = AddPath({5});
    p1->uiPortType = 4;
    p1->uiBoardId = 9;
    // Copies 16 characters without a terminator; the queued command must still read back as the
    // full, terminated text.
    std::memcpy(p1->szBoardDesc, "0123456789abcdef", 16);
    alarmResult_ = 1052;  // queued, so the commands can be read
    array_->uiAlarmCtrlId = 5;
    UIL_Alarm_CreateArrayAlarmCmd(array_, 1, 1);
    UIL_Alarm_CreatePathAlarmCmd(p0, 1, 2);  // controller 3: does not meet the array's create
    UIL_Alarm_CreatePathAlarmCmd(p1, 2, 1);
    const auto q = Queue();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0]->uiCtrlId, 5u);
    EXPECT_EQ(q[0]->uiPortType, 4u);  // the first path of controller 5
    EXPECT_STREQ(q[0]->szVendorText, UIL_ALARM_QGW_TEXT);
    EXPECT_STREQ(q[0]->szArraySn, "2102354VXS10N7000007");
    EXPECT_STREQ(q[1]->szVendorText, UIL_ALARM_QGW_TEXT);
    // Single-controller commands carry the vendor text and no port names, even when built from a
    // path. The disconnect command q[2] is the reverse.
    EXPECT_STREQ(q[1]->szInitiatorWwn, "");
    EXPECT_EQ(q[1]->uiPhyPathId, p0->uiPathId);
    EXPECT_EQ(q[1]->uiPortType, 2u);
    EXPECT_STREQ(q[2]->szVendorText, "");
    EXPECT_STREQ(q[2]->szInitiatorWwn, p1->szInitiatorWwn);
    EXPECT_STREQ(q[2]->szTargetWwn, p1->szTargetWwn);
    EXPECT_EQ(q[2]->uiBoardId, 9u);
    EXPECT_STREQ(q[2]->szBoardDesc, "0123456789abcdef");
    // A clear of the same path meets its queued create: neither goes out.
    alarmResult_ = 1024;
    alarms_.clear();
    // Success is returned although the driver is not called: the queued create is removed, which
    // leaves two of the three commands.
    EXPECT_EQ(UIL_Alarm_CreatePathAlarmCmd(p1, 2, 2), 1024);
    EXPECT_TRUE(alarms_.empty());
    EXPECT_EQ(Queue().size(), 2u);
}

}  // namespace
}  // namespace uiltest

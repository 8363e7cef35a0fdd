// Common takeover check: the check script's exit statuses (4, 5, others, killed, no
// directory), the descriptors it sees and a hung script killed at its limit; the trigger's timing, the "check status" flag and a
// request dropped while a check runs; the per-array decision with its periods and states; the
// one-off clear after start; the check thread running a requested check and stopping at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hung_script.h"
#include "uil_alarm_env.h"

namespace uiltest {
namespace {

using namespace std::chrono_literals;

class AlarmTakeover : public AlarmEnv {
 protected:
    void TwoArrays()
    {
        AddArray(0, "2102354VXS10N7000001", 2, 19);
        AddArray(1, "2102354VXS10N7000002", 2, 4);
    }
    // Waits (bounded) until the thread has finished the check it was asked for.
    bool Finished() const
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (UIL_Alarm_GetCommonTakeoverCheckStatus() != UIL_ALARM_TAKEOVER_CHECK_FINISHED) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::vector<uint32_t> SentTypes(uint32_t opcode) const
    {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < alarms_.size(); ++i)
            if (Sent(i).uiOpcode == opcode) out.push_back(Sent(i).uiArrayId);
        return out;
    }
};

TEST_F(AlarmTakeover, ScriptExitStatusesSetTheResult)
{
    struct Case {
        const char *body;  // "" : no directory
        int32_t result;
        const char *line;
    } cases[] = {
        {"exit 4", 1, nullptr},
        {"exit 3", 1, nullptr},
        {"exit 5", 2, nullptr},
        {"exit 0", 2, nullptr},
        {"kill -9 $$", 2, "run shell script fail, script exit code: 0"},
        {"", 2, nullptr},  // chdir fails: an exit status like any other
    };
    UIL_Alarm_SetCommonTakeoverCheckResult(0);
    for (const Case &c : cases) {
        ClearTraceLog();
        Script(c.body);
        const int status = UIL_Alarm_RunCheckScript();
        const int32_t ret = UIL_Alarm_MultipathIncompatibilityCheckStatus(status);
        EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckResult(), c.result) << c.body;
        EXPECT_EQ(ret, std::string(c.body) == "exit 4" || std::string(c.body) == "exit 5" ? 1024 : 1030);
        if (c.line != nullptr) {
            EXPECT_EQ(Count(c.line), 1u) << c.body;
        } else {
            EXPECT_EQ(TraceLog(), "") << c.body;
        }
    }
    EXPECT_EQ(UIL_Alarm_MultipathIncompatibilityCheckStatus(-1), 1030);
    EXPECT_EQ(Count("system error!."), 1u);
}

// The script runs in its directory under the root, with the argument "-ct", and inherits no
// descriptor above 2.
TEST_F(AlarmTakeover, ScriptSeesItsDirectoryArgumentAndOnlyDescriptorsZeroToTwo)
{
    const int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GT(leaked, 2);
    Script("[ \"$1\" = \"-ct\" ] || exit 6\n[ -f ./check_status.sh ] || exit 7\n"
           "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && exit 8\nexit 5");
    const int status = UIL_Alarm_RunCheckScript();
    close(leaked);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A script that hangs is killed with the child it started once it runs past the limit; the
// check counts as killed and the result keeps its last value.
TEST_F(AlarmTakeover, AHungScriptIsKilledAndTheResultKept)
{
    // Long enough for a loaded machine to start the script and its child before the kill.
    UTIL_SetWaitMs(UTIL_WAIT_SCRIPT_LIMIT, 3000);
    const std::string pids = Under("/pids");
    Script(hungscript::Body(pids));
    UIL_Alarm_SetCommonTakeoverCheckResult(UIL_ALARM_TAKEOVER_NO);
    ClearTraceLog();
    int status = 0;
    ASSERT_TRUE(hungscript::ReturnsWithin([&] { status = UIL_Alarm_RunCheckScript(); }, pids));
    UTIL_SetWaitMs(UTIL_WAIT_SCRIPT_LIMIT, 0);
    ASSERT_EQ(hungscript::Pids(pids).size(), 2u);
    EXPECT_TRUE(hungscript::AllEnd(hungscript::Pids(pids)));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(UIL_Alarm_MultipathIncompatibilityCheckStatus(status), 1030);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckResult(), UIL_ALARM_TAKEOVER_NO);
    EXPECT_EQ(Count("check script ran past 3000 ms and was killed."), 1u);
    EXPECT_EQ(Count("run shell script fail, script exit code: 0"), 1u);
}

// The first request comes in the second cycle, then every 181 cycles; a "check status" flag
// asks at once. A request while a check is requested or runs is dropped, the count reset.
TEST_F(AlarmTakeover, TriggerTimingFlagAndDroppedRequests)
{
    TwoArrays();
    Start();
    Cycle();
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCycleCount(), 180u);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckStatus(), 1u);
    Cycle();
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCycleCount(), 0u);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckStatus(), 2u);
    UIL_Alarm_SetCommonTakeoverCheckStatus(UIL_ALARM_TAKEOVER_CHECK_RUNNING);
    checkFlag_ = 1;
    Cycle();
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckStatus(), 3u);  // dropped
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCycleCount(), 0u);
    EXPECT_EQ(Count("Trigger common takeover checking by running command : check status."), 1u);
    UIL_Alarm_SetCommonTakeoverCheckStatus(UIL_ALARM_TAKEOVER_CHECK_FINISHED);
    for (int i = 0; i < 180; ++i) Cycle();
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckStatus(), 4u);
    Cycle();
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckStatus(), 2u);
}

TEST_F(AlarmTakeover, NoArrayPassingTheGateMeansNoRequest)
{
    AddArray(1, "2102354VXS10N7000002", 2, 4);
    Start();
    checkFlag_ = 1;
    Cycle();
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCycleCount(), 0u);  // consumed
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckStatus(), 1u);
}

// Result 1 raises the alarm once on every array past the gate, result 2 clears it and takes
// the long period; refused commands are tried again next cycle and never queued.
TEST_F(AlarmTakeover, DecisionRaisesAndClearsOnArraysPastTheGate)
{
    TwoArrays();
    Start();
    Cycle();
    alarms_.clear();
    UIL_Alarm_SetCommonTakeoverCheckResult(1);
    alarmResults_ = {1031};
    Cycle();
    EXPECT_EQ(SentTypes(1), std::vector<uint32_t>({0}));
    EXPECT_EQ(Records()[0]->uiTakeoverState, 48u);
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(Count("Send common takeover alarm to array{2102354VXS10N7000001} failed, alarm type {create}."), 1u);
    Cycle();
    Cycle();
    EXPECT_EQ(SentTypes(1), std::vector<uint32_t>({0, 0}));  // once delivered, not again
    EXPECT_EQ(Records()[0]->uiTakeoverState, 47u);
    EXPECT_EQ(Records()[1]->uiTakeoverState, 48u);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckCycle(), 180u);
    EXPECT_EQ(Sent(1).uiAlarmType, 4u);
    EXPECT_EQ(Sent(1).uiCtrlId, 49u);
    EXPECT_EQ(Sent(1).uiSerial, Sent(0).uiSerial + 1);  // every takeover command takes a serial
    UIL_Alarm_SetCommonTakeoverCheckResult(2);
    Cycle();
    Cycle();
    EXPECT_EQ(SentTypes(2), std::vector<uint32_t>({0}));
    EXPECT_EQ(Records()[0]->uiTakeoverState, 34u);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckCycle(), 8640u);
    EXPECT_EQ(Count("common takeover check cycle value change to {8640}, status {no common takeover}."), 1u);
}

// Arrays from 2.5 on, any minor of a later major included, take the one-off clear after start
// and the alarm; 2.4 and below take neither.
TEST_F(AlarmTakeover, VersionGateOnEachSide)
{
    struct Row {
        uint8_t major, minor;
        bool takes;
    } rows[] = {
        {1, 255, false}, {2, 0, false}, {2, 4, false}, {2, 5, true},
        {2, 255, true},  {3, 0, true},  {3, 4, true},  {255, 0, true},
    };
    std::vector<uint32_t> taking;
    for (uint32_t id = 0; id < std::size(rows); ++id) {
        AddArray(id, "2102354VXS10N70000" + std::to_string(10 + id), rows[id].major, rows[id].minor);
        if (rows[id].takes) taking.push_back(id);
    }
    const auto takeover = [this](uint32_t opcode) {
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < alarms_.size(); ++i)
            if (Sent(i).uiAlarmType == UIL_ALARM_TYPE_COMMON_TAKEOVER && Sent(i).uiOpcode == opcode)
                ids.push_back(Sent(i).uiArrayId);
        return ids;
    };
    Start();
    UIL_Alarm_SetCommonTakeoverCheckResult(UIL_ALARM_TAKEOVER_NO);
    Cycle();
    EXPECT_EQ(takeover(UIL_ALARM_OPCODE_CLEAR), taking);
    UIL_Alarm_SetCommonTakeoverCheckResult(UIL_ALARM_TAKEOVER_IN);
    Cycle();
    EXPECT_EQ(takeover(UIL_ALARM_OPCODE_CREATE), taking);
    for (const UIL_ALARM_ARRAY_T *a : Records()) {
        SCOPED_TRACE(::testing::Message() << int(a->aucArrayVersion[0]) << "." << int(a->aucArrayVersion[1]));
        EXPECT_EQ(a->uiTakeoverState, rows[a->uiArrayId].takes ? UIL_ALARM_STATE_TAKEOVER_RAISED
                                                               : UIL_ALARM_STATE_TAKEOVER_INITIAL);
    }
}

// While the result is 2 an array still at 48 gets one clear after start, until delivered; the
// period stays.
TEST_F(AlarmTakeover, OneOffClearAfterStart)
{
    TwoArrays();
    Start();
    UIL_Alarm_SetCommonTakeoverCheckResult(2);
    alarmResults_ = {1031};
    Cycle();
    Cycle();
    Cycle();
    EXPECT_EQ(SentTypes(2), std::vector<uint32_t>({0, 0}));
    EXPECT_EQ(Records()[0]->bTakeoverInitRecoverSent, 1);
    EXPECT_EQ(Records()[0]->uiTakeoverState, 48u);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckCycle(), 180u);
    EXPECT_EQ(Count("Send init common takeover recovery alarm to array{2102354VXS10N7000001} failed."), 1u);
}

// The thread runs a requested check and finishes it; Fini ends its wait at once.
TEST_F(AlarmTakeover, ThreadRunsARequestedCheckAndStopsAtOnce)
{
    UTIL_SetWaitMs(UTIL_WAIT_TAKEOVER_POLL, 20);
    TwoArrays();
    Script("exit 4");
    Start();
    Cycle();
    Cycle();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCheckResult(), 1);
    Cycle();
    EXPECT_EQ(Sent(alarms_.size() - 1).uiAlarmType, 4u);
    EXPECT_EQ(Count("common takeover thread begins running."), 1u);

    UTIL_SetWaitMs(UTIL_WAIT_TAKEOVER_POLL, 600000);
    INTF_UIL_AlarmFini();
    Start();  // a thread that now waits ten minutes between polls
    std::this_thread::sleep_for(20ms);
    const auto begin = std::chrono::steady_clock::now();
    INTF_UIL_AlarmFini();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
}

}  // namespace
}  // namespace uiltest

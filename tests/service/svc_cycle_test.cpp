// The service loop's start steps and cycles against a recording table of operations: which
// operation runs in which cycle, the once-items retried until they succeed, and what is sent
// again once a late driver lets the alarm service start.
#include <gmock/gmock.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "svc.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What the recorded operations report back, and the order in which they were called. The tests use
// 1024 as the result of success and 1030 as a refusal.
struct Recorder {
    std::vector<std::string> calls;
    int32_t alarmInit = 1024, cfgParse = 1024, started = 1024, prKey = 1024;
    std::string sentKey;
};
// The table's lambdas capture nothing, so they reach the running test's recorder through this
// pointer. It has to be set whenever an operation runs.
Recorder *g_rec = nullptr;

void Note(const std::string &call) { g_rec->calls.push_back(call); }

// Initialised by position: the entries must stay in the member order of SERVICE_OPS_T.
const SERVICE_OPS_T kRecording = {
    [] { Note("alarmInit"); return g_rec->alarmInit; },
    [] { Note("alarmStart"); },
    [] { Note("cfgParse"); return g_rec->cfgParse; },
    [](int32_t *, VXIOC_DATA_COMMON_ST *) { Note("timeZone"); return 1024; },
    [] { Note("logSwitch"); },
    [] { Note("updateHostinfo"); },
    [] { Note("startedInfo"); return g_rec->started; },
    [](char *buf, uint32_t len) {
        Note("getPrKey");
        // The buffer is written only on success; a refused key leaves it as the caller passed it.
        if (g_rec->prKey == 1024) snprintf(buf, len, "%s", "1234567890123456789");
        return g_rec->prKey;
    },
    [](const char *key, uint32_t len) {
        Note("sendPrKey");
        g_rec->sentKey.assign(key, strnlen(key, len));
    },
    [](UIL_PERF_RECORD_CTX_T *) { Note("perfInit"); },
    [](UIL_PERF_RECORD_CTX_T *) { Note("perfRecord"); },
    [] { Note("keyEvent"); },
    [] { Note("capacity"); },
    [](const SERVICE_SCRIPT_T *s) {
        // Keeps what follows the last slash, so "/a/b/x.sh" is noted as "x.sh". Without a slash
        // rfind gives npos, npos + 1 wraps to 0, and the whole name is kept.
        const std::string name = s->script;
        Note(name.substr(name.rfind('/') + 1));
    },
    [] { Note("sleep"); },
};

class ServiceCycle : public ::testing::Test {
 protected:
    void SetUp() override
    {
        g_rec = &rec_;
        SERVICE_SetOps(&kRecording);
    }
    void TearDown() override
    {
        // The table is withdrawn before g_rec is cleared, the reverse of SetUp, since every
        // operation in it dereferences g_rec.
        SERVICE_SetOps(nullptr);
        g_rec = nullptr;
    }
    std::vector<std::string> Cycle()
    {
        // Drops the calls of the start or the previous cycle, so the result holds this cycle's
        // alone. state_ is not reset: it carries the progress from one cycle to the next.
        rec_.calls.clear();
        SERVICE_ServiceCycle(&state_);
        return rec_.calls;
    }
    Recorder rec_;
    SERVICE_STATE_T state_{};
};

TEST_F(ServiceCycle, StartStepsInOrderAndTheRecordContext)
{
    SERVICE_ServiceStart(&state_);
    EXPECT_THAT(rec_.calls, ElementsAre("alarmInit", "cfgParse", "timeZone", "logSwitch", "perfInit", "getPrKey",
                                        "sendPrKey"));
    EXPECT_EQ(rec_.sentKey, "1234567890123456789");
    EXPECT_STREQ(state_.stPerfCtx.szRecordDir, "/opt/Varnex_NVMe/log");
    EXPECT_STREQ(state_.stPerfCtx.szRecordFile, "/opt/Varnex_NVMe/log/perf_record.log");
    // No key in the configuration: nothing sent.
    rec_ = {};
    // The reset above also emptied the call list, so the check below sees only what
    // SERVICE_SendHostPRKey does: it asks for the key and stops at the refusal.
    rec_.prKey = 1030;
    SERVICE_SendHostPRKey();
    EXPECT_THAT(rec_.calls, ElementsAre("getPrKey"));
}

TEST_F(ServiceCycle, CyclesOneToThirteen)
{
    SERVICE_ServiceStart(&state_);
    rec_.started = 1030;  // the driver's started notice is refused until cycle 3
    // The part common to all thirteen cycles. alarmInit and cfgParse are absent because both
    // succeeded at the start.
    const std::vector<std::string> plain = {"alarmStart", "perfRecord", "compressalarmfile.sh", "vxservice_misc.sh"};
    const auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> v = plain;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const std::vector<std::string> keyAndCapacity = {"keyEvent", "capacity"};
    const std::vector<std::string> hostinfo = {"install_get_hostinfo.sh", "monitor_vx_hostinfo.sh", "updateHostinfo",
                                               "timeZone"};
    std::map<int, std::vector<std::string>> expected;
    for (int c = 1; c <= 13; ++c) expected[c] = plain;
    expected[1] = with({"startedInfo"});
    expected[2] = with({"startedInfo"});
    // The accepted notice is itself a recorded call, so cycle 3 still shows it; from cycle 4 on it
    // is gone.
    expected[3] = with({"startedInfo"});
    expected[6] = with(keyAndCapacity);
    // Twelve is also a multiple of six, so both groups run in that cycle, the host information
    // before the key event and capacity check. Cycle 13 is back to the plain list.
    std::vector<std::string> twelve = hostinfo;
    twelve.insert(twelve.end(), keyAndCapacity.begin(), keyAndCapacity.end());
    expected[12] = with(twelve);
    for (int c = 1; c <= 13; ++c) {
        SCOPED_TRACE("cycle " + std::to_string(c));
        if (c == 3) rec_.started = 1024;
        EXPECT_THAT(Cycle(), ElementsAreArray(expected[c]));
    }
}

TEST_F(ServiceCycle, ALateDriverStartsTheAlarmServiceAndGetsWhatTheStartCouldNotSend)
{
    rec_.alarmInit = 1030;
    rec_.cfgParse = 1030;
    // The capture spans the start and the first cycle, so each of the two failure messages is
    // expected twice.
    testing::internal::CaptureStdout();
    SERVICE_ServiceStart(&state_);
    // Both once-items are tried again every cycle while the driver is missing.
    EXPECT_THAT(Cycle(), ElementsAre("alarmInit", "cfgParse", "perfRecord", "compressalarmfile.sh",
                                     "vxservice_misc.sh", "startedInfo"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "init alarm failed.\nparse cfg to kernel failed.\ninit alarm failed.\nparse cfg to kernel failed.\n");
    rec_.alarmInit = rec_.cfgParse = 1024;
    // The successful alarmInit is followed at once by the log switch, the key and the time zone,
    // ahead of the configuration retry. startedInfo is missing because the previous cycle's notice
    // was already accepted.
    EXPECT_THAT(Cycle(), ElementsAre("alarmInit", "logSwitch", "getPrKey", "sendPrKey", "timeZone", "cfgParse",
                                     "perfRecord", "compressalarmfile.sh", "vxservice_misc.sh"));
    // The alarm cycle runs from the next cycle on; the once-items are done.
    EXPECT_THAT(Cycle(), ElementsAre("alarmStart", "perfRecord", "compressalarmfile.sh", "vxservice_misc.sh"));
}

}  // namespace

// The alarm service's start and cycle: elapsed seconds, the alarm switch (off frees everything,
// on builds fresh records), a failed id query, a second start, and the array records: one per
// serial number, refreshed by id, the unclamped countdown, an array without vlun, an array back
// under a new id, and path records of an older array version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "uil_alarm_env.h"

namespace uiltest {
namespace {

class AlarmService : public AlarmEnv {
 protected:
    // A path record on an array record, as the path refresh builds them.
    UIL_ALARM_PATH_T *AddPath(UIL_ALARM_ARRAY_T *array, uint32_t id, uint8_t major, uint8_t minor,
                              const char *ini)
    {
        auto *path = static_cast<UIL_ALARM_PATH_T *>(calloc(1, sizeof(UIL_ALARM_PATH_T)));
        path->uiPathId = id;
        path->aucIntfVersion[0] = major;
        path->aucIntfVersion[1] = minor;
        std::strcpy(path->szInitiatorWwn, ini);
        std::strcpy(path->szTargetWwn, "2000b0a1c2d30a00");
        path->pstArray = array;
        path->bInitRecoverSent = 1;
        UIL_ListAddTail(&path->stList, &array->stPathList);
        return path;
    }
    void QueueFor(const char *ini)
    {
        UIL_ALARM_CMD_T *cmd = UIL_Alarm_AllocAlarmCmd();
        cmd->uiAlarmType = 2;
        cmd->uiOpcode = 1;
        std::strcpy(cmd->szInitiatorWwn, ini);
        std::strcpy(cmd->szTargetWwn, "2000b0a1c2d30a00");
        UIL_ListAddTail(&cmd->stList, UIL_Alarm_GetCmdQueue());
    }
};

TEST_F(AlarmService, ElapsedSecondsOfEachCycle)
{
    Start();
    struct {
        int64_t step;
        int32_t elapsed;
    } steps[] = {{0, 10}, {25, 25}, {300, 60}, {-100, 10}, {0, 10}, {60, 60}, {61, 60}, {1, 1}};
    for (const auto &s : steps) {
        now_ += s.step;
        UIL_Alarm_UpdateElapsedTime();
        EXPECT_EQ(UIL_Alarm_GetElapsedTime(), s.elapsed) << "step " << s.step;
    }
}

TEST_F(AlarmService, StartLineSecondStartAndEnableText)
{
    Start();
    EXPECT_EQ(Count("Alarm service start, current alarm serial number is: {0}."), 1u);
    AddArray(0, "2102354VXS10N7000001", 2, 19);
    Cycle();
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(INTF_UIL_AlarmInit(), 1024);  // the lists stay as they are
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(Count("Alarm service start"), 1u);

    char buf[65];
    EXPECT_EQ(INTF_UIL_GetAlarmEnable(buf, sizeof(buf)), 1024);
    EXPECT_EQ(std::memcmp(buf, "alarmenable: on", 16), 0);
    char exact[16];
    EXPECT_EQ(INTF_UIL_GetAlarmEnable(exact, sizeof(exact)), 1024);
    switch_ = 0;
    EXPECT_EQ(INTF_UIL_GetAlarmEnable(buf, sizeof(buf)), 1024);
    EXPECT_EQ(std::memcmp(buf, "alarmenable: off", 17), 0);
    EXPECT_EQ(INTF_UIL_GetAlarmEnable(exact, sizeof(exact)), 1030);
    failSwitch_ = true;
    EXPECT_EQ(INTF_UIL_GetAlarmEnable(buf, sizeof(buf)), 1030);
    EXPECT_EQ(Count("Query alarm enable fail."), 2u);
}

// Off: every record and queued command is freed, nothing is sent, the takeover count stands.
// On again: fresh records with their initial states.
TEST_F(AlarmService, SwitchOffFreesEverythingAndOnRebuilds)
{
    AddArray(0, "2102354VXS10N7000001", 2, 19);
    Start();
    Cycle();
    UIL_ALARM_ARRAY_T *first = Records().at(0);
    first->uiTakeoverState = UIL_ALARM_STATE_TAKEOVER_RAISED;
    AddPath(first, 5, 2, 19, "21000024ff000001");
    QueueFor("21000024ff000001");
    const uint32_t count = UIL_Alarm_GetCommonTakeoverCycleCount();
    switch_ = 0;
    alarms_.clear();
    Cycle();
    Cycle();
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(alarms_.empty());
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCycleCount(), count);
    switch_ = 1;
    Cycle();
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0]->uiTakeoverState, UIL_ALARM_STATE_TAKEOVER_INITIAL);
    EXPECT_TRUE(UIL_ListEmpty(&Records()[0]->stPathList));
    // A switch that cannot be read changes nothing.
    const uint32_t on = UIL_Alarm_GetCommonTakeoverCycleCount();
    failSwitch_ = true;
    Cycle();
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCycleCount(), on);
}

// A failed id query ends the cycle after the pairs: no resend, no takeover trigger.
TEST_F(AlarmService, FailedIdQuerySkipsResendAndTrigger)
{
    AddArray(0, "2102354VXS10N7000001", 2, 19);
    Start();
    Cycle();
    UIL_ALARM_CMD_T *cmd = UIL_Alarm_AllocAlarmCmd();
    cmd->uiAlarmType = 1;
    cmd->uiOpcode = 1;
    UIL_ListAddTail(&cmd->stList, UIL_Alarm_GetCmdQueue());
    const uint32_t count = UIL_Alarm_GetCommonTakeoverCycleCount();
    failCodes_.insert(VXIOC_CMD_GET_ARRAY_IDS);
    alarms_.clear();
    Cycle();
    EXPECT_TRUE(alarms_.empty());
    EXPECT_EQ(Queue().size(), 1u);
    EXPECT_EQ(UIL_Alarm_GetCommonTakeoverCycleCount(), count);
    EXPECT_EQ(Count("alarm query array Ids fail."), 1u);
}

// One record per serial number in the order first seen; refreshed by id every cycle.
TEST_F(AlarmService, ArrayRecordsCreatedOnceAndRefreshed)
{
    AddArray(3, "2102354VXS10N7000003", 2, 19);
    AddArray(1, "2102354VXS10N7000001", 2, 4);
    traits_[1] = {0x2 | 0x100, 1};
    Start();
    Cycle();
    EXPECT_EQ(Count("alarm array list is empty."), 1u);
    std::vector<UIL_ALARM_ARRAY_T *> r = Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]->uiArrayId, 1u);  // ids come sorted
    EXPECT_STREQ(r[0]->aucArraySn, "2102354VXS10N7000001");
    EXPECT_STREQ(r[0]->szVendorText, "Vendor-specific(QGW)");
    EXPECT_STREQ(r[1]->szVendorText, "Vendor-specific(DEFAULT)");
    EXPECT_EQ(r[0]->uiCapability, 0x102u);
    EXPECT_EQ(r[0]->aucArrayVersion[1], 4);
    EXPECT_EQ(r[0]->uiAlarmState, UIL_ALARM_STATE_NONE);
    EXPECT_EQ(r[0]->uiTakeoverState, UIL_ALARM_STATE_TAKEOVER_INITIAL);
    EXPECT_EQ(r[0]->bOnlyCommandLun, 0);
    // Refreshed: capability and version; the QGW flag stays as created.
    arrays_[1].minor = 8;
    arrays_[1].name = "renamed";
    traits_[1] = {0x2, 0};
    AddArray(0, "2102354VXS10N7000000", 2, 19);
    Cycle();
    r = Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]->uiCapability, 0x2u);
    EXPECT_EQ(r[0]->aucArrayVersion[1], 8);
    EXPECT_STREQ(r[0]->szArrayName, "renamed");
    EXPECT_STREQ(r[0]->szVendorText, "Vendor-specific(QGW)");
    EXPECT_EQ(r[2]->uiArrayId, 0u);  // appended
}

TEST_F(AlarmService, CountdownRunsUnclampedWhileRefreshed)
{
    AddArray(0, "2102354VXS10N7000001", 2, 19);
    Start();
    Cycle();
    UIL_ALARM_ARRAY_T *a = Records().at(0);
    a->iStableTimeLeft = 60;
    for (int32_t want : {35, 10, -15, -15}) {
        Cycle(25);
        EXPECT_EQ(a->iStableTimeLeft, want);
    }
    // An array without vlun: its serial number cannot be read; no refresh, no countdown.
    a->iStableTimeLeft = 60;
    arrays_[0].disks.clear();
    AddArray(1, "2102354VXS10N7000002", 2, 19);
    arrays_[1].disks.clear();
    Cycle(25);
    EXPECT_EQ(a->iStableTimeLeft, 60);
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(Count("Get array sn failed."), 2u);
}

// An array whose vluns are all command LUNs is marked in the cycle that creates its record and
// gets no alarm; the mark goes with its first other vlun.
TEST_F(AlarmService, ArrayOfCommandLunsOnly)
{
    AddArray(0, "2102354VXS10N7000001", 2, 19);
    commandDisks_ = {100};
    Start();
    UIL_Alarm_SetCommonTakeoverCheckResult(1);
    Cycle();
    Cycle();
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0]->bOnlyCommandLun, 1);
    EXPECT_TRUE(alarms_.empty());
    EXPECT_EQ(Count("resend: array{0} only have command lun{1} or not support alarm{2}, no init recover alarm will create"), 2u);
    EXPECT_EQ(Count("array{0} only have command lun, alarm will not create or recover."), 2u);
    arrays_[0].disks.push_back(200);
    Cycle();
    EXPECT_EQ(Records()[0]->bOnlyCommandLun, 0);
    ASSERT_EQ(alarms_.size(), 1u);  // the common takeover create
    EXPECT_EQ(Sent(0).uiAlarmType, 4u);
}

// An array back under a new id whose old id is gone: its record follows with its states. While
// the old id is still listed the record stays with it.
TEST_F(AlarmService, ArrayBackUnderANewIdKeepsItsRecord)
{
    AddArray(0, "2102354VXS10N7000001", 2, 19);
    Start();
    Cycle();
    UIL_ALARM_ARRAY_T *a = Records().at(0);
    a->uiTakeoverState = UIL_ALARM_STATE_TAKEOVER_RAISED;
    a->iStableTimeLeft = 60;
    arrays_[0].id = 4;
    arrays_[0].disks = {104};
    tpgs_[0].array = 4;
    Cycle();
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(a->uiArrayId, 4u);
    EXPECT_EQ(a->uiTakeoverState, UIL_ALARM_STATE_TAKEOVER_RAISED);
    EXPECT_EQ(a->iStableTimeLeft, 50);
    EXPECT_EQ(Count("Alarm array{2102354VXS10N7000001} id changes from {0} to {4}."), 1u);
    // Two ids report the same serial number: the record keeps the one it has.
    AddArray(6, "2102354VXS10N7000001", 2, 19);
    Cycle();
    EXPECT_EQ(a->uiArrayId, 4u);
    EXPECT_EQ(Count("Lookup alarm array{6} fail."), 1u);
}

// After an upgrade the path records of the old version go, with their queued commands, once
// every usable physical path reports the new version.
TEST_F(AlarmService, PathRecordsOfAnOlderVersionDropped)
{
    AddArray(0, "2102354VXS10N7000001", 2, 5);
    failPhyPathIdArrays_.insert(0);  // the path refresh leaves the hand-made records alone
    Start();
    Cycle();
    UIL_ALARM_ARRAY_T *a = Records().at(0);
    alarmResult_ = 1031;  // the queued commands stay queued
    AddPath(a, 7, 2, 5, "21000024ff000001");
    AddPath(a, 8, 2, 8, "21000024ff000002");
    QueueFor("21000024ff000001");
    QueueFor("21000024ff000002");
    phy_.push_back({1, 0, 0});
    phy_.push_back({2, 0, 0});
    phy_[1].status = 0;  // "Fault": its version does not count
    phyVersion_[1] = {2, 5};
    phyVersion_[2] = {2, 5};
    arrays_[0].minor = 8;
    Cycle();
    EXPECT_EQ(Queue().size(), 2u);  // a usable path still reports 2.5
    phyVersion_[1] = {2, 8};
    Cycle();
    ASSERT_FALSE(UIL_ListEmpty(&a->stPathList));
    auto *kept = reinterpret_cast<UIL_ALARM_PATH_T *>(a->stPathList.next);
    EXPECT_EQ(kept->uiPathId, 8u);
    EXPECT_EQ(kept->stList.next, &a->stPathList);
    ASSERT_EQ(Queue().size(), 1u);
    EXPECT_STREQ(Queue()[0]->szInitiatorWwn, "21000024ff000002");
    EXPECT_EQ(Count("Delete alarm path{7} for array updrade or degrade"), 1u);

    const uint8_t v28[2] = {2, 8}, v30[2] = {3, 0}, v29[2] = {2, 9};
    EXPECT_EQ(UIL_Alarm_CompareVersion(v28, v30), -1);
    EXPECT_EQ(UIL_Alarm_CompareVersion(v30, v28), 1);
    EXPECT_EQ(UIL_Alarm_CompareVersion(v28, v28), 0);
    EXPECT_EQ(UIL_Alarm_CompareVersion(v29, v28), 1);
}

}  // namespace
}  // namespace uiltest

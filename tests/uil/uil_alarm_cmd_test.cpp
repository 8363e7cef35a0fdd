// Alarm commands: the 608-byte record of sub-command 30 for every type, the controller codes,
// the results of a send, and the pending queue: cancelling on build, pairs dropped each cycle,
// removal by path or array record, and the resend's order, drops and kept places.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "uil_alarm_env.h"

namespace uiltest {
namespace {

UIL_ALARM_CMD_T *NewCmd(uint32_t type, uint32_t opcode, uint32_t ctrl = 0, const char *sn = "2102354VXS10N7000001",
                        const char *ini = "21000024ff000001", const char *tgt = "2000b0a1c2d30a00")
{
    UIL_ALARM_CMD_T *cmd = UIL_Alarm_AllocAlarmCmd();
    cmd->uiAlarmType = type;
    cmd->uiOpcode = opcode;
    cmd->uiCtrlId = ctrl;
    cmd->uiArrayId = 0;
    std::strcpy(cmd->szArraySn, sn);
    std::strcpy(cmd->szInitiatorWwn, ini);
    std::strcpy(cmd->szTargetWwn, tgt);
    return cmd;
}

void Put(uint8_t *rec, size_t at, uint32_t v) { std::memcpy(rec + at, &v, 4); }

class AlarmCmd : public AlarmEnv {
 protected:
    // Queues a command the driver refuses.
    UIL_ALARM_CMD_T *Queued(UIL_ALARM_CMD_T *cmd)
    {
        alarmResults_.push_back(1031);
        EXPECT_NE(UIL_Alarm_DeliverOrQueueAlarmCmd(cmd), 1024);
        return cmd;
    }
};

// Every field lands at its offset; WWNs only for the path alarms; the host serial stays zero;
// the controller code counts from 129 only for exactly the QGW vendor text.
TEST_F(AlarmCmd, RecordOfEachTypeAndTheControllerCodes)
{
    struct Case {
        uint32_t type;
        const char *vendor;
        uint32_t ctrl;
        uint32_t code;
    } cases[] = {
        {1, "Vendor-specific(QGW)", 1, 130},     {1, "Vendor-specific(DEFAULT)", 0, 49},
        {5, "", 1, 50},                          {5, "Vendor-specific(QGW)x", 0, 49},
        {2, "Vendor-specific(QGW)", 0, 129},     {3, "", 1, 50},
        {4, "", 0, 49},
    };
    for (const Case &c : cases) {
        alarms_.clear();
        UIL_ALARM_CMD_T *cmd = NewCmd(c.type, 1, c.ctrl);
        std::strcpy(cmd->szVendorText, c.vendor);
        cmd->uiSerial = 77;
        cmd->uiArrayId = 3;
        cmd->uiPhyPathId = 9;
        cmd->uiBoardType = 11, cmd->uiBoardId = 12, cmd->uiPortId = 13;
        cmd->uiFrameType = 14, cmd->uiFrameId = 15, cmd->uiPortType = 3;
        std::memcpy(cmd->szBoardDesc, "BOARD-DESC-16-CH", 16);  // no NUL of its own
        std::strcpy(cmd->szPortDesc, "port");
        EXPECT_EQ(UIL_Alarm_SendAlarmToKernel(cmd), 1024);
        free(cmd);
        ASSERT_EQ(alarms_.size(), 1u);
        std::vector<uint8_t> want(608, 0);
        Put(want.data(), 0, 30);
        Put(want.data(), 8, 77);
        Put(want.data(), 12, c.type);
        Put(want.data(), 16, 1);
        Put(want.data(), 20, c.code);
        if (c.type == 2 || c.type == 3) {
            std::memcpy(&want[24], "21000024ff000001", 16);
            std::memcpy(&want[265], "2000b0a1c2d30a00", 16);
        }
        Put(want.data(), 516, 3);
        std::memcpy(&want[520], "2102354VXS10N7000001", 20);
        Put(want.data(), 544, 9);
        std::memcpy(&want[548], "\x0b\0\0\0\x0c\0\0\0\x0d\0\0\0\x0e\0\0\0\x0f\0\0\0\x03\0\0\0", 24);
        std::memcpy(&want[572], "BOARD-DESC-16-CH", 16);
        std::memcpy(&want[589], "port", 4);
        EXPECT_EQ(alarms_[0], want) << "type " << c.type << " vendor " << c.vendor;
    }
}

TEST_F(AlarmCmd, SendResults)
{
    EXPECT_EQ(UIL_Alarm_SendAlarmToKernel(nullptr), 1026);
    UIL_ALARM_CMD_T *cmd = NewCmd(1, 1);
    alarmResult_ = 1052;
    EXPECT_EQ(UIL_Alarm_SendAlarmToKernel(cmd), 1030);
    free(cmd);
    EXPECT_EQ(Count("Parameter is NULL."), 1u);
    EXPECT_EQ(Count("Send alarm info to kernel array{0} by IOCTL fail. ret {1031}."), 1u);
}

// A new command cancels the first queued opposite command of the same alarm; neither is sent.
// A refused command waits at the tail.
TEST_F(AlarmCmd, BuilderCancelsOrQueues)
{
    Start();
    UIL_ALARM_CMD_T *first = Queued(NewCmd(2, 1));
    UIL_ALARM_CMD_T *second = Queued(NewCmd(2, 1));
    Queued(NewCmd(2, 1, 0, "2102354VXS10N7000001", "21000024ff000002"));  // another path
    alarms_.clear();
    EXPECT_EQ(UIL_Alarm_DeliverOrQueueAlarmCmd(NewCmd(2, 2)), 1024);
    EXPECT_TRUE(alarms_.empty());
    std::vector<UIL_ALARM_CMD_T *> q = Queue();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], second);
    (void)first;
    EXPECT_EQ(Count("Delete alarm cmd{type:2 opcode:1} for create and recover exist at same time"), 1u);
    EXPECT_EQ(Count("Delete alarm cmd{type:2 opcode:2} for create and recover exist at same time"), 1u);
    // Another controller or another array is another alarm.
    EXPECT_EQ(UIL_Alarm_DeliverOrQueueAlarmCmd(NewCmd(1, 2, 1)), 1024);
    Queued(NewCmd(1, 1, 0));
    EXPECT_EQ(UIL_Alarm_DeliverOrQueueAlarmCmd(NewCmd(1, 2, 0, "2102354VXS10N7000009")), 1024);
    EXPECT_EQ(alarms_.size(), 3u);
    EXPECT_EQ(Queue().size(), 3u);
}

// Each cycle first drops every queued command that has an opposite partner, several creates
// against one clear included; an unpaired command stays.
TEST_F(AlarmCmd, QueuedPairsGoAtTheStartOfACycle)
{
    Start();
    switch_ = 1;
    failCodes_.insert(VXIOC_CMD_GET_ARRAY_IDS);  // the cycle ends after the pairs
    Queued(NewCmd(1, 1));
    Queued(NewCmd(1, 1));
    UIL_ALARM_CMD_T *lone = Queued(NewCmd(5, 1));
    // The builder would cancel a clear: put one in the queue directly.
    UIL_ListAddTail(&NewCmd(1, 2)->stList, UIL_Alarm_GetCmdQueue());
    alarms_.clear();
    Cycle();
    std::vector<UIL_ALARM_CMD_T *> q = Queue();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], lone);
    EXPECT_TRUE(alarms_.empty());
    EXPECT_EQ(Count("Delete alarm cmd{type:1 opcode:1} for create and recover exist at same queue"), 2u);
    EXPECT_EQ(Count("Delete alarm cmd{type:1 opcode:2} for create and recover exist at same queue"), 1u);
    // The match line ends with a line of its own that holds the brace.
    const std::string log = TraceLog();
    EXPECT_NE(log.find("array{sn:2102354VXS10N7000001} have create and recover alarm{type:1} at same time\n}\n"),
              std::string::npos);
}

TEST_F(AlarmCmd, RemovalByPathOrArrayRecord)
{
    Start();
    Queued(NewCmd(2, 1, 0));
    Queued(NewCmd(3, 1, 1));
    Queued(NewCmd(2, 1, 0, "2102354VXS10N7000001", "21000024ff000002"));
    UIL_ALARM_CMD_T *single = Queued(NewCmd(1, 1));
    Queued(NewCmd(5, 1));
    Queued(NewCmd(1, 1, 0, "2102354VXS10N7000009"));
    UIL_ALARM_PATH_T path{};
    std::strcpy(path.szInitiatorWwn, "21000024ff000001");
    std::strcpy(path.szTargetWwn, "2000b0a1c2d30a00");
    UIL_Alarm_DeleteAlarmCmd(&path, 1);  // types 2 and 3 of that pair, whatever the controller
    EXPECT_EQ(Queue().size(), 4u);
    UIL_ALARM_ARRAY_T array{};
    std::strcpy(array.aucArraySn, "2102354VXS10N7000001");
    UIL_Alarm_DeleteAlarmCmd(&array, 0);  // types 1 and 5 of that serial number
    std::vector<UIL_ALARM_CMD_T *> q = Queue();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->uiAlarmType, 2u);
    EXPECT_STREQ(q[1]->szArraySn, "2102354VXS10N7000009");
    UIL_Alarm_DeleteAlarmCmd(&array, 2);  // no such mode: nothing
    EXPECT_EQ(Queue().size(), 2u);
    EXPECT_EQ(Count("from queue success"), 4u);
    (void)single;
}

// The resend walks the queue in order: a command of an array that no longer takes alarms is
// dropped, a delivered one goes, a refused one keeps its place.
TEST_F(AlarmCmd, ResendOrderDropsAndKeptPlaces)
{
    AddArray(0, "2102354VXS10N7000001", 2, 19);
    AddArray(1, "2102354VXS10N7000002", 2, 19);
    Start();
    Cycle();  // the records of both arrays
    ASSERT_EQ(Records().size(), 2u);
    UIL_ALARM_CMD_T *a = Queued(NewCmd(1, 1, 0));
    UIL_ALARM_CMD_T *b = Queued(NewCmd(1, 1, 1, "2102354VXS10N7000002"));
    b->uiArrayId = 1;
    UIL_ALARM_CMD_T *c = Queued(NewCmd(5, 1, 0));
    UIL_ALARM_CMD_T *d = Queued(NewCmd(2, 1, 0));
    d->uiArrayId = 7;  // no record: sent all the same
    Records()[0]->lunPathNotRedundantFlag = 1;  // so c still has its reason
    Records()[1]->uiCapability = 0;
    traits_[1].capability = 0;
    alarms_.clear();
    alarmResults_ = {1031, 1024, 1031};  // a refused, c delivered, d refused
    UIL_Alarm_SendFailedAlarmCmdToKernel();
    ASSERT_EQ(alarms_.size(), 3u);
    EXPECT_EQ(Sent(0).uiAlarmType, 1u);
    EXPECT_EQ(Sent(1).uiAlarmType, 5u);
    EXPECT_EQ(Sent(2).uiAlarmType, 2u);
    std::vector<UIL_ALARM_CMD_T *> q = Queue();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], a);
    EXPECT_EQ(q[1], d);
    (void)c;
    EXPECT_EQ(Count("Delete alarm cmd{type:1 opcode:1} for array version updates."), 1u);
    EXPECT_EQ(Count("Send alarm cmd{type:5 opcode:1} to kernel from queue by IOCTL success"), 1u);
    EXPECT_EQ(Count("Send alarm cmd{type:1 opcode:1} to kernel from queue by IOCTL fail. ret {1030}."), 1u);
}

}  // namespace
}  // namespace uiltest

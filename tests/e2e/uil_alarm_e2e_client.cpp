// The alarm service as the management daemon runs it, driven line by line from standard input
// by the end-to-end test, one answer line per command:
//   init                 -> "<ret> <fd>": INTF_UIL_AlarmInit; fd is a descriptor left open
//                           without close-on-exec, which the check script must not inherit
//   pass <seconds>       -> "done": the service's clock reads <seconds>, then one cycle
//   checkstatus          -> "done": the command line's "check status" request to the driver
//   waitcheck            -> "<status> <result>" once the takeover check thread has finished
//   pathcreate <array> [type] -> "<ret>": a path create (disconnect unless the type is given)
//                           for the array's first physical path, through the builders' protocol
//   pathclear <array> [type]  -> "<ret>": the matching clear
//   alarmenable <0|1>    -> "<ret>": the common configuration item, pushed to the driver
//   state                -> "<records> <queued> <count> <status> <result>"
//   paths <array>        -> one word per path record of the array:
//                           "<id>,<controller>,<state>,<status>,<initiator>,<target>" (the
//                           status with '_' for blanks), then the array's alarm state
//   fini                 -> "done"
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "uil_alarm.h"
#include "uil_array_switch.h"
#include "uil_cfg_setter.h"
#include "uil_path_info.h"
#include "uil_phypath_query.h"

namespace {

int64_t g_now = 0;

size_t Length(UIL_LIST_HEAD_T *head)
{
    size_t n = 0;
    for (UIL_LIST_HEAD_T *p = head->next; p != head; p = p->next) ++n;
    return n;
}

int32_t PathCommand(uint32_t arrayId, uint32_t type, uint32_t opcode)
{
    UIL_LIST_HEAD_T head;
    const int32_t ret = INTF_UIL_EnumeratePhyPathStart(arrayId, &head);
    if (ret != 1024) {
        INTF_UIL_EnumeratePhyPathEnd(&head);
        return ret;
    }
    const auto &path = *reinterpret_cast<UIL_PATH_INFO_T *>(head.next);
    UIL_ALARM_CMD_T *cmd = UIL_Alarm_AllocAlarmCmd();
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(arrayId);
    cmd->uiSerial = UIL_Alarm_GetSerialNumber();
    cmd->uiAlarmType = type;
    cmd->uiOpcode = opcode;
    cmd->uiCtrlId = path.uiTpgId;
    cmd->uiArrayId = arrayId;
    cmd->uiPhyPathId = path.uiPathId;
    cmd->uiPortType = path.uiPortType;
    std::memcpy(cmd->szInitiatorWwn, path.szInitiatorWwn, sizeof(cmd->szInitiatorWwn) - 1);
    std::memcpy(cmd->szTargetWwn, path.szTargetWwn, sizeof(cmd->szTargetWwn) - 1);
    if (array != nullptr) std::memcpy(cmd->szArraySn, array->aucArraySn, UIL_ALARM_SN_CHARS);
    INTF_UIL_EnumeratePhyPathEnd(&head);
    return UIL_Alarm_DeliverOrQueueAlarmCmd(cmd);
}

std::string Paths(uint32_t arrayId)
{
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(arrayId);
    if (array == nullptr) return "none";
    std::string out;
    UIL_LIST_HEAD_T *head = &array->stPathList;
    for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next) {
        const auto *p = reinterpret_cast<const UIL_ALARM_PATH_T *>(n);
        std::string status = p->szStatus;
        for (char &c : status) c = c == ' ' ? '_' : c;
        out += std::to_string(p->uiPathId) + "," + std::to_string(p->uiCtrlId) + "," +
               std::to_string(p->uiState) + "," + status + "," + p->szInitiatorWwn + "," +
               p->szTargetWwn + " ";
    }
    return out + std::to_string(array->uiAlarmState);
}

}  // namespace

int main()
{
    UIL_Alarm_SetClockHook([] { return g_now; });
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string cmd;
        words >> cmd;
        std::string out = "done";
        if (cmd == "init") {
            const int fd = open("/dev/null", O_RDONLY);
            out = std::to_string(INTF_UIL_AlarmInit()) + " " + std::to_string(fd);
        } else if (cmd == "pass") {
            words >> g_now;
            INTF_UIL_AlarmStart();
        } else if (cmd == "checkstatus") {
            INTF_UIL_SetCommonTakeoverCheckSwitch();
        } else if (cmd == "waitcheck") {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (UIL_Alarm_GetCommonTakeoverCheckStatus() != UIL_ALARM_TAKEOVER_CHECK_FINISHED &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            out = std::to_string(UIL_Alarm_GetCommonTakeoverCheckStatus()) + " " +
                  std::to_string(UIL_Alarm_GetCommonTakeoverCheckResult());
        } else if (cmd == "pathcreate" || cmd == "pathclear") {
            uint32_t id = 0, type = UIL_ALARM_TYPE_PATH_DISCONNECT, given = 0;
            words >> id;
            if (words >> given) type = given;
            out = std::to_string(PathCommand(id, type, cmd == "pathcreate" ? 1 : 2));
        } else if (cmd == "alarmenable") {
            std::string value;
            words >> value;
            out = std::to_string(INTF_UIL_SetConfigHandle("alarmenable", "", value.c_str(), ""));
        } else if (cmd == "state") {
            out = std::to_string(Length(UIL_Alarm_GetArrayList())) + " " +
                  std::to_string(Length(UIL_Alarm_GetCmdQueue())) + " " +
                  std::to_string(UIL_Alarm_GetCommonTakeoverCycleCount()) + " " +
                  std::to_string(UIL_Alarm_GetCommonTakeoverCheckStatus()) + " " +
                  std::to_string(UIL_Alarm_GetCommonTakeoverCheckResult());
        } else if (cmd == "paths") {
            uint32_t id = 0;
            words >> id;
            out = Paths(id);
        } else if (cmd == "fini") {
            INTF_UIL_AlarmFini();
        } else {
            out = "?";
        }
        std::cout << out << std::endl;
    }
    return 0;
}

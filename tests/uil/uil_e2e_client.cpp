// A management program of the end-to-end tests: one management-library call per run against the
// control device under VARNEX_ROOT, its result (and what it read) printed on one line.
//   timezone | version | logswitch | started | hostinfo | align | worker | pathspec | reghost
//   prkey <key> | common <name> <value> | value <name> <value>
//   addvendor <vendor> <product> <driver> | delvendor <vendor> <product>
//   phyiostate <id> <state> | phystate <id> <0|1> | clearpath <id>
// Exit status 0, 1 when the driver refused a request for want of privilege (the library names it
// on standard error), 2 for an unknown operation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "uil_conf_vendor.h"
#include "uil_drv_ctrl.h"
#include "uil_init.h"
#include "uil_path_state.h"
#include "uil_timezone.h"
#include "util_uia_ioctl.h"

namespace {

uint32_t Num(const char *text)
{
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

std::string Run(int argc, char **argv)
{
    const std::string op = argv[1];
    const auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
    if (op == "timezone") {
        int32_t offset = -99999;
        VXIOC_DATA_COMMON_ST rec;
        const int32_t ret = INTF_UIL_SetTimeZone(&offset, &rec);
        return std::to_string(ret) + " " + std::to_string(offset);
    }
    if (op == "version") {
        UIL_VERSION_INFO_T v = {};
        const int32_t ret = INTF_UIL_GetVersion(&v);
        return std::to_string(ret) + " " + v.szSoftware + " " + v.szDriver + " " + v.szProduct;
    }
    if (op == "logswitch") {
        INTF_UIL_SetKernelLogSwitch();
        return "done";
    }
    if (op == "hostinfo") {
        INTF_UIL_UpdateHostinfo();
        return "done";
    }
    if (op == "started") return std::to_string(INTF_UIL_PrintVXStartedInfo());
    if (op == "align") {
        UIL_ALIGN_ENABLE_INFO_T info = {};
        return std::to_string(INTF_UIL_GetAlignEnable(&info));
    }
    if (op == "worker") {
        VXIOC_DATA_WORKER_INFO_ST rec = {};
        rec.uiWanted = 1;
        return std::to_string(UIL_GetWorkerInfo(&rec, sizeof(rec)));
    }
    if (op == "reghost") {
        VXIOC_DATA_REG_HOST_INFO_ST rec = {};
        return std::to_string(INTF_UIL_GetRegisterHostInfo(&rec));
    }
    if (op == "prkey") {
        char key[64] = {0};
        strncpy(key, arg(2), sizeof(key) - 1);
        INTF_UIL_SendHostPRKey(key, sizeof(key));
        return "done";
    }
    if (op == "common") {
        static const std::map<std::string, int32_t (*)(uint32_t)> setters = {
            {"keydata", INTF_UIL_PrintKernelKeyData},
            {"loglevel", INTF_UIL_SetKernelLogLevel},
            {"alarmswitch", INTF_UIL_SetAlarmSwitch},
            {"intfversion", INTF_UIL_SetArrayInterfaceVXVersion},
            {"errortest", INTF_UIL_SetArrayInterfaceErrorTest},
            {"vxswitch", [](uint32_t v) { return INTF_UIL_SetVxSwitch(static_cast<uint8_t>(v)); }},
            {"scsi3", [](uint32_t v) { return INTF_UIL_SetScsi2ToScsi3("CLI", static_cast<uint8_t>(v)); }},
        };
        const auto it = setters.find(arg(2));
        return it == setters.end() ? "unknown" : std::to_string(it->second(Num(arg(3))));
    }
    if (op == "value") {
        static const std::map<std::string, int32_t (*)(uint32_t)> values = {
            {"fastrecover", INTF_UIL_SetFastRecover},
            {"memory", INTF_UIL_StartMemory},
            {"67", UIL_SendDriverRequest67},
            {"6A", UIL_SendDriverRequest6A},
        };
        const auto it = values.find(arg(2));
        return it == values.end() ? "unknown" : std::to_string(it->second(Num(arg(3))));
    }
    if (op == "addvendor") return std::to_string(INTF_UIL_AddVendor(arg(2), arg(3), arg(4)));
    if (op == "delvendor") return std::to_string(INTF_UIL_DelVendor(arg(2), arg(3)));
    UIL_OPER_LOG_PARA_T para = {};
    if (op == "phyiostate") {
        return std::to_string(INTF_UIL_SetPhyPathIoState("CLI", Num(arg(2)), arg(3), &para)) + " " +
               para.szValue;
    }
    if (op == "phystate") {
        return std::to_string(INTF_UIL_SetPhyPathState("CLI", Num(arg(2)),
                                                       static_cast<uint8_t>(Num(arg(3))), &para));
    }
    if (op == "clearpath") {
        return std::to_string(
                   INTF_UIL_ClearObsoletePath("CLI", static_cast<int32_t>(Num(arg(2))), &para)) +
               " " + para.szValue;
    }
    return "unknown";
}

}  // namespace

int main(int argc, char **argv)
{
    if (UIL_InitLogFilePaths() != 1024 || argc < 2) {
        return 2;
    }
    // Without the device every request fails as it would against an unloaded driver.
    (void)UIA_OpenCtrlDevice();
    const std::string out = Run(argc, argv);
    UIA_CloseCtrlDevice();
    printf("%s\n", out.c_str());
    if (out == "unknown") {
        return 2;
    }
    return UIA_RefusedRequests() != 0 ? 1 : 0;
}

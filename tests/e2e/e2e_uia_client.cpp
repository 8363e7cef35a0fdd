// A management program of the end-to-end tests: one request through the user-space library per
// run, its answer printed on one line. The root prefix comes from VARNEX_ROOT.
//   e2e_uia_client common <sub-command>   -> "<result>"
//   e2e_uia_client attach|detach <text>   -> "<result>"
//   e2e_uia_client attachall|detachall <text>...  -> "<last failed result or 1024> <done count>"
//   e2e_uia_client list                   -> "list:<device numbers>" or "fail"
//   e2e_uia_client arrays                 -> "arrays <n> [<id>:<sn>:<major>.<minor>]..."
//   e2e_uia_client disks                  -> "disks <n> [<id>:<paths>:<tpgs>]..."
//   e2e_uia_client paths <disk id>        -> "paths <n> [<id>:<tpg>:<enabled>]..."
//   e2e_uia_client pathstates <disk id>   -> "paths <n> [<id>:<state>:<lun state>]..."
//   e2e_uia_client phypaths               -> "phypaths <n> [<id>:<luns>:<enabled>]..."
//   e2e_uia_client attachstate            -> "<result> <state>"
//   e2e_uia_client phystate <id> <0|1>    -> "<result> <result word>"
//   e2e_uia_client limits                 -> "<result> <parked> <b9> <b10> <b11> <b13>" (limit flags)
//   e2e_uia_client keyevent               -> "<result>" of the key-event copy into event_log
//   e2e_uia_client showevent              -> "<result> <n>", then "<type> <level> <serial> <description>"
//                                            per event
//   e2e_uia_client checkstatus            -> "<result> <n> [<type>:<severity>:<controller>:<sn>:<what>]..."
//                                            (controller "--" through a shared module; what: the
//                                            initiator port, the LUN WWN, "p<path>@<wwn>" or the limit)
// Every topology command is built on the control device's requests alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uil_check_status.h"
#include "uil_event_log_read.h"
#include "uil_init.h"
#include "uil_key_event.h"
#include "util_misc_ioctl.h"
#include "util_uia_ioctl.h"
#include "kcf_user_cfg_rec.h"
#include "vxioc_common.h"
#include "vxioc_topology.h"

namespace {

int Common(const char *arg)
{
    if (UIA_OpenCtrlDevice() != 1024) {
        return 1030;
    }
    VXIOC_DATA_COMMON_ST rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiSubCmd = static_cast<uint32_t>(strtoul(arg, nullptr, 10));
    int rc = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &rec, sizeof(rec));
    UIA_CloseCtrlDevice();
    return rc;
}

int Misc(const std::string &op, const char *text)
{
    if (INTF_UTIL_MiscIoctlInit() != 1024) {
        return 1030;
    }
    int rc = op == "attach" ? INTF_UTIL_MiscIoctlAdd(text) : INTF_UTIL_MiscIoctlRemove(text);
    INTF_UTIL_MiscIoctlFini();
    return rc;
}

std::string MiscAll(const std::string &op, int count, char **texts)
{
    if (INTF_UTIL_MiscIoctlInit() != 1024) {
        return "1030 0";
    }
    int last = 1024;
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const int rc = op == "attachall" ? INTF_UTIL_MiscIoctlAdd(texts[i]) : INTF_UTIL_MiscIoctlRemove(texts[i]);
        if (rc == 1024) {
            ++done;
        } else {
            last = rc;
        }
    }
    INTF_UTIL_MiscIoctlFini();
    return std::to_string(last) + " " + std::to_string(done);
}

std::string List()
{
    if (INTF_UTIL_MiscIoctlInit() != 1024) {
        return "fail";
    }
    char *list = INTF_UTIL_MiscIoctlGet();
    INTF_UTIL_MiscIoctlFini();
    if (list == nullptr) {
        return "fail";
    }
    std::string out = std::string("list:") + list;
    free(list);
    return out;
}

// One request on the control device: the library's answer (1024 or 1031).
int Send(uint64_t code, void *record, size_t size)
{
    if (UIA_OpenCtrlDevice() != 1024) {
        return 1030;
    }
    int rc = INTF_UIA_Ioctl(code, record, static_cast<int32_t>(size));
    UIA_CloseCtrlDevice();
    return rc;
}

// An id list: header words, the count asked for at word `max`, the count answered at `count`.
std::vector<uint32_t> Ids(uint64_t code, uint32_t header, uint32_t max, uint32_t count, uint32_t limit,
                          uint32_t word0)
{
    std::vector<uint32_t> rec(header + limit, 0);
    rec[0] = word0;
    rec[max] = limit;
    if (Send(code, rec.data(), rec.size() * sizeof(uint32_t)) != 1024) {
        return {};
    }
    return std::vector<uint32_t>(rec.begin() + header, rec.begin() + header + rec[count]);
}

std::string Arrays()
{
    std::vector<uint32_t> ids = Ids(VXIOC_CMD_GET_ARRAY_IDS, 3, 0, 2, VXIOC_MAX_ARRAY_IDS, VXIOC_MAX_ARRAY_IDS);
    std::string out = "arrays " + std::to_string(ids.size());
    for (uint32_t id : ids) {
        VXIOC_DATA_ARRAY_INFO_ST info;
        memset(&info, 0, sizeof(info));
        info.uiArrayId = id;
        if (Send(VXIOC_CMD_GET_ARRAY_INFO, &info, sizeof(info)) != 1024) {
            return "fail";
        }
        out += " " + std::to_string(id) + ":" + std::string(info.szArraySn, strnlen(info.szArraySn, 20)) + ":" +
               std::to_string(info.ucIntfVersionMajor) + "." + std::to_string(info.ucIntfVersionMinor);
    }
    return out;
}

// Sets one common key of the driver's configuration store.
int SetCfg(const char *key, const char *value)
{
    std::vector<uint8_t> bytes(VXIOC_USER_CFG_HEAD_LEN + sizeof(USER_CFG_ITEM_ST), 0);
    auto *rec = reinterpret_cast<VXIOC_DATA_USER_CFG_ST *>(bytes.data());
    rec->uiType = KCF_USER_CFG_COMMON;
    rec->uiCount = 1;
    snprintf(rec->astItems[0].acKey, sizeof(rec->astItems[0].acKey), "%s", key);
    snprintf(rec->astItems[0].acValue, sizeof(rec->astItems[0].acValue), "%s", value);
    return Send(VXIOC_CMD_SET_USER_CFG, rec, bytes.size());
}

// "<name> N <words of disk 1> ...": every disk's record, each put into words by `words`.
template <typename Words>
std::string EachDisk(const char *name, Words words)
{
    std::vector<uint32_t> ids = Ids(VXIOC_CMD_GET_DISK_IDS, 5, 2, 4, VXIOC_MAX_DISK_IDS, VXIOC_ALL_ARRAYS);
    std::string out = std::string(name) + " " + std::to_string(ids.size());
    for (uint32_t id : ids) {
        VXIOC_DATA_DISK_INFO_ST info;
        memset(&info, 0, sizeof(info));
        info.uiDiskId = id;
        if (Send(VXIOC_CMD_GET_DISK_INFO, &info, sizeof(info)) != 1024) {
            return "fail";
        }
        out += " " + std::to_string(id) + ":" + words(info);
    }
    return out;
}

std::string Disks()
{
    return EachDisk("disks", [](const VXIOC_DATA_DISK_INFO_ST &info) {
        return std::to_string(info.uiPathCount) + ":" + std::to_string(info.uiNumOfTpgs);
    });
}

// "disksn N id:serial:owner tpg:work tpg:vlun id:vlun commands in progress ...": which disk is
// which LUN, where its I/O goes and its vlun.
std::string DiskSerials()
{
    return EachDisk("disksn", [](const VXIOC_DATA_DISK_INFO_ST &info) {
        return std::string(info.szSn, strnlen(info.szSn, sizeof(info.szSn))) + ":" +
               std::to_string(info.uiOwnerTpgId) + ":" + std::to_string(info.uiWorkTpgId) + ":" +
               std::to_string(info.uiVlunId) + ":" + std::to_string(info.uiVlunCmdCount);
    });
}

// The command hold of a vlun (I/O suspension) for `ms` milliseconds; 0 or less stops it.
int IoSuspend(const char *vlun, const char *ms)
{
    VXIOC_DATA_VLUN_INFO_ST rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiVlunId = static_cast<uint32_t>(strtoul(vlun, nullptr, 10));
    rec.uiHoldOnTime = static_cast<uint32_t>(strtol(ms, nullptr, 10));
    return Send(VXIOC_CMD_CTRL_IO_SUSPENSION, &rec, sizeof(rec));
}

// Turns the hold-on of one disk off.
int IoSuspendOff(const char *disk)
{
    VXIOC_DATA_VALUE_ST rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiValue = static_cast<uint32_t>(strtoul(disk, nullptr, 10));
    return Send(VXIOC_CMD_TURN_OFF_IO_SUSPENSION, &rec, sizeof(rec));
}

// With `ios` each path also shows its I/O state.
std::string Paths(uint32_t diskId, bool states = false, bool ios = false)
{
    std::vector<uint32_t> ids = Ids(VXIOC_CMD_GET_PATH_IDS, 3, 1, 2, VXIOC_MAX_PATH_IDS, diskId);
    std::string out = "paths " + std::to_string(ids.size());
    for (uint32_t id : ids) {
        std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PATH_INFO_ST), 0);
        auto *info = reinterpret_cast<VXIOC_DATA_PATH_INFO_ST *>(bytes.data());
        info->uiDiskId = diskId;
        info->uiPathId = id;
        if (Send(VXIOC_CMD_GET_PATH_INFO, info, bytes.size()) != 1024) {
            return "fail";
        }
        out += " " + std::to_string(id) + ":" +
               (states ? std::to_string(info->uiPathState) + ":" + std::to_string(info->uiLunState)
                       : std::to_string(info->uiTpgId) + ":" + std::to_string(info->bPathEnable));
        if (ios) {
            out += ":" + std::to_string(info->uiIoState);
        }
    }
    return out;
}

std::string PhyPaths()
{
    std::vector<uint32_t> ids = Ids(VXIOC_CMD_GET_PHYPATH_IDS, 4, 1, 2, VXIOC_MAX_PHYPATH_IDS, VXIOC_ALL_ARRAYS);
    std::string out = "phypaths " + std::to_string(ids.size());
    for (uint32_t id : ids) {
        std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PHYPATH_INFO_ST), 0);
        auto *info = reinterpret_cast<VXIOC_DATA_PHYPATH_INFO_ST *>(bytes.data());
        info->uiPhyPathId = id;
        if (Send(VXIOC_CMD_GET_PHYPATH_INFO, info, bytes.size()) != 1024) {
            return "fail";
        }
        out += " " + std::to_string(id) + ":" + std::to_string(info->uiLunNum) + ":" +
               std::to_string(info->bPhyPathEnable);
    }
    return out;
}

std::string AttachState()
{
    VXIOC_DATA_ATTACH_STATE_ST rec = {3, 3, 0};
    const int rc = Send(VXIOC_CMD_CHECK_ATTACH_STATE, &rec, sizeof(rec));
    return std::to_string(rc) + " " + std::to_string(rec.uiStatus);
}

std::string PhyState(const char *id, const char *enable)
{
    VXIOC_DATA_COMMON_ST rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiSubCmd = VXIOC_COMMON_SET_PHYPATH_STATE;
    rec.unData.stPathState.uiId = static_cast<uint32_t>(strtoul(id, nullptr, 10));
    rec.unData.stPathState.ucEnable = static_cast<uint8_t>(strtoul(enable, nullptr, 10));
    const int rc = Send(VXIOC_CMD_COMMON, &rec, sizeof(rec));
    return std::to_string(rc) + " " + std::to_string(rec.iResult);
}

std::string Limits()
{
    VXIOC_DATA_PATH_SPEC_ST rec;
    memset(&rec, 0, sizeof(rec));
    const int rc = Send(VXIOC_CMD_GET_PATH_SPEC, &rec, sizeof(rec));
    return std::to_string(rc) + " " + std::to_string(rec.ullOverSpecPaths) + " " +
           std::to_string(rec.aucOverSpecKind[1]) + " " + std::to_string(rec.aucOverSpecKind[2]) + " " +
           std::to_string(rec.aucOverSpecKind[3]) + " " + std::to_string(rec.aucOverSpecKind[5]);
}

// Starts (cancel 0) or cancels (1) the link test of a physical path.
std::string PhyCheck(const char *id, const char *cancel)
{
    VXIOC_DATA_COMMON_ST rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiSubCmd = VXIOC_COMMON_START_PHYPATH_CHECK;
    rec.unData.stPathState.uiId = static_cast<uint32_t>(strtoul(id, nullptr, 10));
    rec.unData.stPathState.ucEnable = static_cast<uint8_t>(strtoul(cancel, nullptr, 10));
    return std::to_string(Send(VXIOC_CMD_COMMON, &rec, sizeof(rec)));
}

// "<io state> <start type> <check step> <shown step>" of a physical path.
std::string PhyInfo(const char *id)
{
    std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PHYPATH_INFO_ST), 0);
    auto *info = reinterpret_cast<VXIOC_DATA_PHYPATH_INFO_ST *>(bytes.data());
    info->uiPhyPathId = static_cast<uint32_t>(strtoul(id, nullptr, 10));
    if (Send(VXIOC_CMD_GET_PHYPATH_INFO, info, bytes.size()) != 1024) {
        return "fail";
    }
    return std::to_string(info->uiIoState) + " " + std::to_string(info->uiDetectStartType) + " " +
           std::to_string(info->uiCheckStep) + " " + std::to_string(info->uiCheckStepShow);
}

// The event log as the library reads it back, one event a line.
std::string ShowEvent()
{
    UIL_LIST_HEAD_T head = {&head, &head};
    const int rc = INTF_UIL_ShowEvent(&head);
    std::string rows;
    int count = 0;
    for (const UIL_LIST_HEAD_T *n = head.next; rc == 1024 && n != &head; n = n->next, ++count) {
        const auto *e = reinterpret_cast<const UIL_EVENT_INFO_T *>(n);
        std::string description = e->acDescription;
        if (!description.empty() && description.back() == '\n') description.pop_back();
        rows += "\n" + std::to_string(e->uiType) + " " + std::to_string(e->uiLevel) + " " +
                std::to_string(e->llEventSn) + " " + description;
    }
    INTF_UIL_ShowEventEnd(&head);
    return std::to_string(rc) + " " + std::to_string(count) + rows;
}

// The health check's findings in list order.
std::string CheckStatus()
{
    if (UIA_OpenCtrlDevice() != 1024) {
        return "fail";
    }
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    const int32_t rc = INTF_UIL_CheckArrayPathDiskStatus(&head);
    std::string rows;
    int count = 0;
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next, ++count) {
        const auto *f = reinterpret_cast<const UIL_CHECK_STATUS_T *>(n);
        std::string what;
        switch (f->uiType) {
            case 101: case 102: case 105: what = f->szInitiatorWwn; break;
            case 103: case 104: case 108: what = f->szLunWwn; break;
            case 106: what = "-"; break;
            case 107: what = "p" + std::to_string(f->uiPathId) + "@" + f->szLunWwn; break;
            default: what = std::to_string(f->uiLimit); break;
        }
        rows += " " + std::to_string(f->uiType) + ":" + std::to_string(f->uiSeverity) + ":" +
                (f->uiSharedCard == 1 ? std::string("--") : std::to_string(f->uiTpgId)) + ":" + f->szArraySn +
                ":" + what;
    }
    INTF_UIL_CheckStatusEnd(&head);
    UIA_CloseCtrlDevice();
    return std::to_string(rc) + " " + std::to_string(count) + rows;
}

}  // namespace

int main(int argc, char **argv)
{
    if (UIL_InitLogFilePaths() != 1024 || argc < 2) {
        return 2;
    }
    const std::string op = argv[1];
    if (op == "list") {
        printf("%s\n", List().c_str());
    } else if (argc == 3 && op == "common") {
        printf("%d\n", Common(argv[2]));
    } else if (argc == 3 && (op == "attach" || op == "detach")) {
        printf("%d\n", Misc(op, argv[2]));
    } else if (op == "attachall" || op == "detachall") {
        printf("%s\n", MiscAll(op, argc - 2, argv + 2).c_str());
    } else if (argc == 4 && op == "setcfg") {
        printf("%d\n", SetCfg(argv[2], argv[3]));
    } else if (op == "arrays") {
        printf("%s\n", Arrays().c_str());
    } else if (op == "disks") {
        printf("%s\n", Disks().c_str());
    } else if (argc == 4 && op == "iosuspend") {
        printf("%d\n", IoSuspend(argv[2], argv[3]));
    } else if (argc == 3 && op == "iosuspendoff") {
        printf("%d\n", IoSuspendOff(argv[2]));
    } else if (op == "disksn") {
        printf("%s\n", DiskSerials().c_str());
    } else if (argc == 3 && op == "paths") {
        printf("%s\n", Paths(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10))).c_str());
    } else if (argc == 3 && op == "pathios") {
        printf("%s\n", Paths(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)), false, true).c_str());
    } else if (argc >= 3 && op == "pathstates") {
        // One line for each disk named.
        for (int i = 2; i < argc; ++i) {
            printf("%s\n", Paths(static_cast<uint32_t>(strtoul(argv[i], nullptr, 10)), true).c_str());
        }
    } else if (op == "phypaths") {
        printf("%s\n", PhyPaths().c_str());
    } else if (op == "attachstate") {
        printf("%s\n", AttachState().c_str());
    } else if (op == "limits") {
        printf("%s\n", Limits().c_str());
    } else if (argc == 4 && op == "phycheck") {
        printf("%s\n", PhyCheck(argv[2], argv[3]).c_str());
    } else if (argc == 3 && op == "phyinfo") {
        printf("%s\n", PhyInfo(argv[2]).c_str());
    } else if (argc == 4 && op == "phystate") {
        printf("%s\n", PhyState(argv[2], argv[3]).c_str());
    } else if (op == "keyevent") {
        printf("%d\n", INTF_UIL_AnalyzeKeyEvent());
    } else if (op == "showevent") {
        printf("%s\n", ShowEvent().c_str());
    } else if (op == "checkstatus") {
        printf("%s\n", CheckStatus().c_str());
    } else {
        return 2;
    }
    return 0;
}

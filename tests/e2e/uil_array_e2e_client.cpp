// A management program of the end-to-end tests for arrays, controllers and physical paths: one
// library call per run against the root in VARNEX_ROOT, its result and what it read on one line.
//   arrays        -> "<ret>" then per array " <id>:<sn>:<major>.<minor>:<retry>:<qgw>" and per TPG
//                    " tpg=<id>:<state>:<remote>:<luns>" with its paths " <id>:<state text>"
//   phypaths <array>            -> "<ret>" then " <id>:<tpg>:<state>:<working>:<busy>:<logical>:<cmd>"
//   tpgstate <array> <tpg> <0|1> -> "<ret> <type> <id> <param> <value>" (the operation-log record)
//   tpgname <array> <tpg>       -> "<ret> <name>"
//   ioretry <count> <delay> | perfrecord <0|1> <hours> | latency [value] | exists <array>
//   perfinfo -> "<ret> <enable> <hours> <start>"     takeover set|get -> "<flag>"
//   turnoff <disk> | rebalance <key> <id> -> "<ret> <type> <id>" | reliability -> "<ret> <text>"
//   remote <array> <remote|local> <tpg>... | subcmds -> "<r35> <r36> <r42> <r49>"
//   hba -> "<all ids> <by wwn> <by id> <paths of an hba>"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "uil_array_switch.h"
#include "uil_hba_query.h"
#include "uil_init.h"
#include "uil_object_query.h"
#include "uil_phypath_query.h"
#include "uil_tpg_query.h"

namespace {

// Parsing never fails: a missing argument arrives as "" and gives 0, as does text without leading
// digits, while "12x" gives 12. A caller cannot tell a typed 0 from a bad number.
uint32_t Num(const char *text)
{
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

// Walks three nested circular lists, arrays, their TPGs and the paths of each, and copies all it
// prints into one string before the enumeration is ended.
std::string Arrays()
{
    UIL_LIST_HEAD_T head;
    const int32_t ret = INTF_UIL_EnumerateArrayStart(&head);
    std::string out = std::to_string(ret);
    // A list ends when the walk is back at its head, so an empty list adds nothing after the
    // return code. Testing `ret` here keeps a failed start from being walked.
    for (UIL_LIST_HEAD_T *n = head.next; ret == 1024 && n != &head; n = n->next) {
        // The link's address is taken as the record's address. This holds only while the list link
        // is the first member of the record, here and in the casts below.
        const auto &a = *reinterpret_cast<UIL_ARRAY_INFO_T *>(n);
        out += " " + std::to_string(a.uiArrayId) + ":" + a.szArraySn + ":" + std::to_string(a.ucIntfVersionMajor) +
               "." + std::to_string(a.ucIntfVersionMinor) + ":" + std::to_string(a.uiIoRetryTimes) + ":" +
               std::to_string(a.bIsQgwDevice);
        for (const UIL_LIST_HEAD_T *t = a.stTpgList.next; t != &a.stTpgList; t = t->next) {
            const auto &tpg = *reinterpret_cast<const UIL_TPG_INFO_T *>(t);
            out += " tpg=" + std::to_string(tpg.uiTpgId) + ":" + std::to_string(tpg.uiTpgState) + ":" +
                   std::to_string(tpg.bIsRemote) + ":" + std::to_string(tpg.uiLunNum);
            for (const UIL_LIST_HEAD_T *p = tpg.stPhyPathList.next; p != &tpg.stPhyPathList; p = p->next) {
                const auto &path = *reinterpret_cast<const UIL_PATH_INFO_T *>(p);
                out += " " + std::to_string(path.uiPathId) + ":" + path.pcStateText;
            }
        }
    }
    // The end call is paired with return code 2 as well as with 1024; after other codes the head
    // is left alone. No record may be used past this point.
    if (ret == 1024 || ret == 2) INTF_UIL_EnumerateArrayEnd(&head);
    return out;
}

// Same walk as in Arrays() but over one flat list.
std::string PhyPaths(uint32_t arrayId)
{
    UIL_LIST_HEAD_T head;
    const int32_t ret = INTF_UIL_EnumeratePhyPathStart(arrayId, &head);
    std::string out = std::to_string(ret);
    for (UIL_LIST_HEAD_T *n = head.next; ret == 1024 && n != &head; n = n->next) {
        const auto &p = *reinterpret_cast<UIL_PATH_INFO_T *>(n);
        out += " " + std::to_string(p.uiPathId) + ":" + std::to_string(p.uiTpgId) + ":" + p.pcStateText + ":" +
               std::to_string(p.uiWorkingPathNum) + ":" + std::to_string(p.uiBusyPathNum) + ":" +
               std::to_string(p.uiLogicPathNum) + ":" + std::to_string(p.uiCmdDevicePathNum);
    }
    // The second code that still needs the end call is 19 here, not 2 as for arrays.
    if (ret == 1024 || ret == 19) INTF_UIL_EnumeratePhyPathEnd(&head);
    return out;
}

// Prints the four return codes only; the ids and records that the calls fill in are dropped.
std::string Hba()
{
    // Two leading words and 16 slots, the first word holding the slot count. The size passed below
    // is in bytes: 18 words make 72.
    std::vector<uint32_t> ids(2 + 16, 0);
    ids[0] = 16;
    UIL_HBA_INFO_T info{};
    snprintf(info.szInitiatorWwn, sizeof(info.szInitiatorWwn), "%s", "21000024ff000001");
    std::vector<uint32_t> paths(4 + 4096, 0);
    // The call takes the address of a pointer, so it gets this copy; the vector keeps its memory
    // whatever happens to `p`.
    uint32_t *p = paths.data();
    return std::to_string(INTF_UIL_GetAllHbaIds(ids.data(), static_cast<uint32_t>(ids.size() * 4))) + " " +
           std::to_string(INTF_UIL_GetHbaInfoByWwn(&info)) + " " + std::to_string(INTF_UIL_GetHbaInfoById(&info)) +
           " " + std::to_string(INTF_UIL_GetPhyPathIdsByHbaId(static_cast<uint32_t>(paths.size() * 4), &p));
}

// Needs argv[1], which main() has checked; the first matching name decides.
std::string Run(int argc, char **argv)
{
    const std::string op = argv[1];
    // Missing arguments read as "", so "tpgstate 3" runs with TPG 0 and state 0 instead of
    // stopping.
    const auto arg = [&](int i) -> const char * { return i < argc ? argv[i] : ""; };
    const auto n = [&](int i) { return Num(arg(i)); };
    if (op == "arrays") return Arrays();
    if (op == "phypaths") return PhyPaths(n(2));
    if (op == "tpgstate") {
        // Zeroed first, so that the line has defined values and an empty text even if the call
        // fails before filling the record.
        UIL_OPER_LOG_PARA_T para = {};
        const int32_t ret = INTF_UIL_SetTpgState("CLI", n(2), n(3), static_cast<uint8_t>(n(4)), &para);
        return std::to_string(ret) + " " + std::to_string(para.uiObjType) + " " + std::to_string(para.uiObjId) + " " +
               std::to_string(para.uiParam) + " " + para.szValue;
    }
    if (op == "tpgname") {
        UIL_TPG_NAME_T name = {};
        const int32_t ret = INTF_UIL_GetTpgName(n(2), n(3), &name);
        return std::to_string(ret) + " " + name.szTpgName;
    }
    // Both values go to the library as typed, without Num(), so text that is no number reaches it
    // unchanged. The latency value and the rebalance arguments do too.
    if (op == "ioretry") return std::to_string(INTF_UIL_SetIoRetryConf("CLI", arg(2), arg(3)));
    // Any number but 0 switches recording on; a word such as "on" parses to 0 and switches it off.
    if (op == "perfrecord") return std::to_string(INTF_UIL_SetPerfRecord("CLI", n(2) != 0, static_cast<int32_t>(n(3))));
    if (op == "perfinfo") {
        VXIOC_DATA_PERF_RECORD_ST rec = {};
        const int32_t ret = INTF_UIL_GetDriverPerfRecordInfo(&rec);
        return std::to_string(ret) + " " + std::to_string(rec.ucEnable) + " " + std::to_string(rec.uiDuration) + " " +
               std::to_string(rec.ullStart);
    }
    if (op == "latency") {
        if (argc > 2) return std::to_string(INTF_UIL_SetIOLatencyThreshold(arg(2)));
        char buf[65] = {};
        // A printed -1 means the call left the value unwritten; the text buffer is not shown.
        int32_t value = -1;
        const int32_t ret = INTF_UIL_GetIoLatencyThreshold(buf, sizeof(buf), &value);
        return std::to_string(ret) + " " + std::to_string(value);
    }
    if (op == "exists") return std::to_string(INTF_UIL_ArrayIDIsExist(n(2)));
    if (op == "sync") return std::to_string(INTF_UIL_SyncArrayInfo(n(2), arg(3)));
    if (op == "takeover") {
        if (std::string(arg(2)) == "set") {
            INTF_UIL_SetCommonTakeoverCheckSwitch();
            return "set";
        }
        // Starts at 9, neither 0 nor 1, so a call that writes nothing shows up in the output.
        uint8_t flag = 9;
        INTF_UIL_GetCommonTakeoverCheckSwitch(&flag);
        return std::to_string(flag);
    }
    if (op == "turnoff") return std::to_string(INTF_UIL_TurnOffIoSuspension(n(2)));
    if (op == "rebalance") {
        UIL_OPER_LOG_PARA_T para = {};
        const int32_t ret = INTF_UIL_StartRebalancelun("CLI", arg(2), arg(3), &para);
        return std::to_string(ret) + " " + std::to_string(para.uiObjType) + " " + std::to_string(para.uiObjId);
    }
    if (op == "reliability") {
        char buf[32] = {};
        const int32_t ret = INTF_UIL_GetReliabilityEnable(buf, sizeof(buf));
        return std::to_string(ret) + " " + buf;
    }
    if (op == "remote") {
        std::vector<uint32_t> ids;
        // TPG ids start at the fifth word: "remote 0 remote 1 2" has argc 6 and gives {1, 2}.
        // Without ids the count passed is 0.
        for (int i = 4; i < argc; ++i) ids.push_back(Num(argv[i]));
        return std::to_string(INTF_UIL_SetRemoteController("CLI", n(2), std::string(arg(3)) == "remote",
                                                           static_cast<uint32_t>(ids.size()), ids.data()));
    }
    if (op == "subcmds") {
        // Fixed arguments; a failing call does not stop the others, as all four codes are printed.
        return std::to_string(INTF_UIL_SetLunTresPassDelayTime(0, 30)) + " " +
               std::to_string(INTF_UIL_SetBusyDelayTime(10)) + " " + std::to_string(INTF_UIL_SetArrayCapability(0, 1)) +
               " " + std::to_string(INTF_UIL_SetPotentialSwitch(1));
    }
    if (op == "hba") return Hba();
    // main() compares against this exact text to choose the exit code.
    return "unknown";
}

}  // namespace

int main(int argc, char **argv)
{
    // The argument count is tested first, so a run without an operation never starts the library.
    // A failed start returns without the matching INTF_UIL_Fini().
    if (argc < 2 || INTF_UIL_Init() != 1024) {
        return 2;
    }
    const std::string out = Run(argc, argv);
    INTF_UIL_Fini();
    printf("%s\n", out.c_str());
    // A failed library call still exits with 0; its code is in the printed line. Only an unknown
    // operation gives 2 here.
    return out == "unknown" ? 2 : 0;
}

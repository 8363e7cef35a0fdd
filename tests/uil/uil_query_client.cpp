// A management program of the storage object query tests: one management-library query or vlun
// control per run against the control device under VARNEX_ROOT, its result and what it read
// printed on one line (lists as space-separated fields, each "a:b:c").
//   arrayids | arrayidsinto <capacity> | disks <array> | phypathdisks <phypath>
//   vlunids <array> | changedvluns | pathids <disk> | phypathids <array> | tpgids <array>
//   tpg <array> <tpg> | pathinfo <disk> <path> | pathlist <disk> | detail <disk> | basic <disk>
//   vluns <array> | vlunbyname <name> | vluninfo <vlun> | iosus <vlun> <ms>
//   devctl <op> <vlun> [text] | resetcap <vlun> | aggre <vlun> | tw <vlun> | migrate <vlun>
//   startmig <vlun> <dst> <rollback> | phystate <phypath> <0|1>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uil_aggre_query.h"
#include "uil_disk_query.h"
#include "uil_id_list.h"
#include "uil_init.h"
#include "uil_logic_path.h"
#include "uil_path_state.h"
#include "uil_vlun_ctrl.h"
#include "util_uia_ioctl.h"

namespace {

// Text that is no number, the empty string included, gives 0, so a missing argument queries id 0.
// "-1" wraps to 4294967295, which gives a way to pass the largest id.
uint32_t Num(const char *text)
{
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

// A state text the library left unset (a member whose record could not be read) prints as "-".
std::string Text(const char *text) { return text != nullptr ? text : "-"; }

// Prints "<ret> <count>" and then the ids, for example "1024 2 5 9". It reads count entries, so
// ids must hold at least that many; with a count of 0 the pointer is not touched.
std::string Ids(int32_t ret, uint32_t count, const uint32_t *ids)
{
    std::string out = std::to_string(ret) + " " + std::to_string(count);
    for (uint32_t i = 0; i < count; ++i) out += " " + std::to_string(ids[i]);
    return out;
}

// Called with the Start's result taken first: the record pointer is read after the Start.
template <typename T, typename End>
std::string IdList(int32_t ret, T *rec, End end)
{
    // On a failed Start only the result is printed: the record is neither read nor ended, so rec
    // may still be null.
    if (ret != 1024) return std::to_string(ret);
    std::string out = Ids(ret, rec->uiCount, rec->auiIds);
    // The ids are already copied into the text, so the record can be released before returning.
    end(rec);
    return out;
}

// One field, "<path>:<tpg>:<state>". The state is added without going through Text(), so the
// record must come from a query that succeeded and set it.
std::string Path(const UIL_PATH_INFO_T &p)
{
    return std::to_string(p.uiPathId) + ":" + std::to_string(p.uiTpgId) + ":" + p.pcStateText;
}

// Each path brings its own leading space, so the result can be appended to a line as it is and an
// empty list adds nothing. The head must be initialised, because the walk starts from its next
// pointer.
std::string Paths(UIL_LIST_HEAD_T *head)
{
    std::string out;
    for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next)
        out += " " + Path(*reinterpret_cast<UIL_PATH_INFO_T *>(n));
    return out;
}

// "<ret> <state> <capacity> <paths> <usable> <device> <wwn>" then " tpg=<id>" and its paths.
std::string Disk(int32_t ret, UIL_DISK_INFO_T &d)
{
    // d is uninitialised in the caller and is filled only by a successful Start, so on failure
    // nothing in it may be read or ended.
    if (ret != 1024) return std::to_string(ret);
    std::string out = std::to_string(ret) + " " + d.pcState + " " + std::to_string(d.ullCapacity) +
                      " " + std::to_string(d.uiPathCount) + " " + std::to_string(d.uiUsablePathCount) +
                      " " + d.szDeviceName + " " + d.szWwn;
    // Two levels of circular lists: the groups hang on the disk and each group heads its own list
    // of paths. Both casts need the link to be the first member.
    for (UIL_LIST_HEAD_T *g = d.stTpgGroupList.next; g != &d.stTpgGroupList; g = g->next) {
        auto *group = reinterpret_cast<UIL_DISK_TPG_T *>(g);
        out += " tpg=" + std::to_string(group->uiTpgId) + Paths(&group->stPathList);
    }
    // Ends the lists just walked, so it must come after the text is complete.
    INTF_UIL_GetDiskDetailInfoEnd(&d);
    return out;
}

// "<ret>" then per vlun "<id>:<type>:<members>:<device>:<state0>:<array0>[:<state1>:<array1>]".
std::string Vluns(uint32_t arrayId)
{
    UIL_LIST_HEAD_T head;
    // The head is made empty before the Start because the End below runs whatever the result is,
    // and a refused Start may not have set it.
    UIL_ListInit(&head);
    const int32_t ret = INTF_UIL_EnumerateVLunStart(arrayId, &head);
    std::string out = std::to_string(ret);
    // The result is part of the loop condition, so after a failure only the number is printed and
    // no node is visited.
    for (UIL_LIST_HEAD_T *n = head.next; ret == 1024 && n != &head; n = n->next) {
        const auto &v = *reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(n);
        out += " " + std::to_string(v.uiVlunId) + ":" + std::to_string(v.ucVlunType) + ":" +
               std::to_string(v.uiDiskCount) + ":" + v.szDeviceName;
        // The member count is printed as reported, but details are limited to the first two, the
        // most this output format has room for.
        for (uint32_t i = 0; i < v.uiDiskCount && i < 2; ++i)
            out += std::string(":") + Text(v.pcState[i]) + ":" + std::to_string(v.uiArrayId[i]);
    }
    INTF_UIL_EnumerateVLunEnd(&head);
    return out;
}

std::string Aggre(uint32_t vlunId)
{
    // Left uninitialised on purpose of the flow below: the fields are read, and End is called,
    // only after a result of 1024.
    UIL_AGGRE_INFO_T a;
    const int32_t ret = INTF_UIL_GetAggreInfoStart(vlunId, &a);
    if (ret != 1024) return std::to_string(ret);
    std::string out = std::to_string(ret) + " " + std::to_string(a.ucVlunType) + " " +
                      std::to_string(a.ucDiskCount) + " " + a.szWwn + " " +
                      std::to_string(a.ullCapacity) + " " + a.szDeviceName;
    // A member whose record could not be read has no state text and prints "-", while its disk id
    // is still shown.
    for (uint32_t i = 0; i < a.ucDiskCount; ++i)
        out += " " + std::to_string(a.uiDiskId[i]) + ":" + std::to_string(a.astDiskInfo[i].uiArrayId) +
               ":" + Text(a.astDiskInfo[i].pcState);
    INTF_UIL_GetAggreInfoEnd(&a);
    return out;
}

// Needs argv[1], which main checks. Each branch runs one operation and returns its line without
// the newline; what the library allocated for a query is ended after the text is built.
std::string Run(int argc, char **argv)
{
    const std::string op = argv[1];
    // An argument that was not given reads as an empty string, so the branches need no count check
    // of their own.
    const auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
    const auto n = [&](int i) { return Num(arg(i)); };
    if (op == "arrayids") {
        VXIOC_DATA_ARRAY_IDS_ST *r = nullptr;
        const int32_t ret = INTF_UIL_EnumerateArrayIdsStart(&r);
        return IdList(ret, r, INTF_UIL_EnumerateArrayIdsEnd);
    }
    if (op == "arrayidsinto") {
        // The fill values show what the call wrote: a slot it left alone prints as 77, and a count
        // it left alone stays 99. The array has 8 places, so the capacity given on the command
        // line must not exceed 8.
        uint32_t ids[8] = {77, 77, 77, 77, 77, 77, 77, 77};
        uint32_t count = 99;
        const int32_t ret = INTF_UIL_EnumerateArrayIds(ids, n(2), &count);
        // An untouched count is printed as 0 ids, so the 99 is not used as a length, but the
        // trailing "count=99" still reveals it.
        return Ids(ret, count == 99 ? 0 : count, ids) + " count=" + std::to_string(count);
    }
    if (op == "disks" || op == "phypathdisks") {
        VXIOC_DATA_DISK_IDS_ST *r = nullptr;
        const int32_t ret = op == "disks" ? INTF_UIL_EnumerateArrayDiskIdsStart(n(2), &r)
                                          : INTF_UIL_EnumeratePhyPathDiskIdsStart(n(2), &r);
        return IdList(ret, r, INTF_UIL_EnumerateDiskIdsEnd);
    }
    if (op == "vlunids" || op == "changedvluns") {
        VXIOC_DATA_VLUN_IDS_ST *r = nullptr;
        // changedvluns takes no argument and asks for all arrays at once; both queries fill the
        // same record type and share one End.
        const int32_t ret = op == "vlunids" ? INTF_UIL_EnumerateArrayVlunIdsStart(n(2), &r)
                                            : INTF_UIL_EnumerateChangeCYVlunIdsStart(VXIOC_ALL_ARRAYS, &r);
        return IdList(ret, r, INTF_UIL_EnumerateVlunIdsEnd);
    }
    if (op == "pathids") {
        VXIOC_DATA_PATH_IDS_ST *r = nullptr;
        const int32_t ret = UIL_EnumeratePathIdsStart(n(2), &r);
        return IdList(ret, r, UIL_EnumeratePathIdsEnd);
    }
    if (op == "phypathids") {
        VXIOC_DATA_PHYPATH_IDS_ST *r = nullptr;
        const int32_t ret = UIL_EnumeratePhyPathIdsStart(n(2), &r);
        return IdList(ret, r, UIL_EnumeratePhyPathIdsEnd);
    }
    if (op == "tpgids") {
        VXIOC_DATA_TPG_IDS_ST *r = nullptr;
        const int32_t ret = UIL_EnumerateTpgIdsStart(n(2), &r);
        return IdList(ret, r, UIL_EnumerateTpgIdsEnd);
    }
    if (op == "tpg") {
        VXIOC_DATA_TPG_INFO_ST *r = nullptr;
        const int32_t ret = UIL_EnumerateTpgStart(n(2), n(3), &r);
        if (ret != 1024) return std::to_string(ret);
        std::string out = Ids(ret, r->unOut.stInfo.uiCount, r->auiPhyPathIds) + " enable=" +
                          std::to_string(r->unOut.stInfo.uiEnable);
        UIL_EnumerateTpgEnd(r);
        return out;
    }
    if (op == "pathinfo") {
        UIL_PATH_INFO_T p;
        const int32_t ret = INTF_UIL_GetPathInfo(n(2), n(3), 0, &p);
        return ret != 1024 ? std::to_string(ret)
                           : std::to_string(ret) + " " + Path(p) + " " + p.szInitiatorWwn + " " +
                                 p.szTargetWwn + " " + p.stReliability.pcIoStateName;
    }
    if (op == "pathlist") {
        UIL_LIST_HEAD_T head;
        // Paths() walks the head and End gets it even after a failed Start, so it has to be a
        // valid empty list from the beginning.
        UIL_ListInit(&head);
        const int32_t ret = UIL_EnumeratePathStart(n(2), &head);
        const std::string out = std::to_string(ret) + Paths(&head);
        INTF_UIL_EnumeratePathEnd(&head);
        return out;
    }
    // The two queries fill the same structure, so Disk() prints and ends both in the same way.
    if (op == "detail" || op == "basic") {
        UIL_DISK_INFO_T d;
        const int32_t ret = op == "detail" ? INTF_UIL_GetDiskDetailInfoStart(n(2), &d)
                                           : UIL_GetDiskBasicInfoStart(n(2), &d);
        return Disk(ret, d);
    }
    if (op == "vluns") return Vluns(n(2));
    if (op == "vlunbyname") {
        // The vlun id is printed even when the lookup fails, so the record starts as zeros and not
        // as whatever was on the stack.
        VXIOC_DATA_DISK_INFO_ST rec = {};
        const int32_t ret = INTF_UIL_GetVlunIdByDiskName(arg(2), &rec);
        return std::to_string(ret) + " " + std::to_string(rec.uiVlunId);
    }
    if (op == "vluninfo") {
        UIL_VLUN_INFO_T v;
        const int32_t ret = INTF_UIL_GetVLunInfoStart(n(2), &v);
        if (ret != 1024) return std::to_string(ret);
        // Both disk ids are printed whatever the disk count says, so the line keeps the same
        // number of fields.
        std::string out = std::to_string(ret) + " " + std::to_string(v.ucVlunType) + " " +
                          std::to_string(v.uiDiskCount) + " " + std::to_string(v.uiDiskId[0]) + " " +
                          std::to_string(v.uiDiskId[1]) + " sn=" + v.szArraySn + " " +
                          std::to_string(v.uiHoldOnTime) + " " + std::to_string(v.uiHoldOnRemain);
        INTF_UIL_GetVLunInfoEnd(&v);
        return out;
    }
    if (op == "iosus") {
        // The time is parsed as a signed number, so a negative value reaches the library as such.
        return std::to_string(INTF_UIL_CtrlIOSus("CLI", n(2), static_cast<int32_t>(strtol(arg(3), nullptr, 10))));
    }
    if (op == "devctl") {
        // The command line gives operation, vlun, text, and the call takes them in reverse. A text
        // that is not given becomes null instead of "", so the two cases can be told apart.
        return std::to_string(INTF_UIL_VlunDevCtl(argc > 4 ? argv[4] : nullptr, n(3),
                                                  static_cast<int32_t>(n(2))));
    }
    if (op == "resetcap") return std::to_string(INTF_UIL_VlunResetCapacity(n(2)));
    if (op == "aggre") return Aggre(n(2));
    if (op == "tw") {
        UIL_TW_INFO_T t;
        const int32_t ret = INTF_UIL_GetTWInfoStart(n(2), &t);
        if (ret != 1024) return std::to_string(ret);
        return std::to_string(ret) + " " + std::to_string(t.ucWorkMode) + " " +
               std::to_string(t.uiAutoWorkMode) + " " + t.szLbMode + " " + t.szMasterArraySn + " " +
               UIL_ConvertTwModeToPrintName(t.ucWorkMode, t.uiAutoWorkMode);
    }
    if (op == "migrate") {
        UIL_MIGRATE_INFO_T m = {};
        const int32_t ret = INTF_UIL_GetMigrateInfoStart(n(2), &m);
        return ret != 1024 ? std::to_string(ret)
                           : std::to_string(ret) + " " + std::to_string(m.bDstIsPrior) + " " +
                                 std::to_string(m.bRollBack);
    }
    if (op == "startmig") {
        // Both numbers are cut to eight bits: 256 arrives as 0.
        return std::to_string(INTF_UIL_StartMigration(n(2), static_cast<uint8_t>(n(3)),
                                                      static_cast<uint8_t>(n(4))));
    }
    if (op == "phystate") {
        UIL_OPER_LOG_PARA_T para = {};
        return std::to_string(INTF_UIL_SetPhyPathState("CLI", n(2), static_cast<uint8_t>(n(3)), &para));
    }
    // main compares the output with this word to choose the exit status, so no operation may print
    // it alone.
    return "unknown";
}

}  // namespace

int main(int argc, char **argv)
{
    // Checked before Run, which reads argv[1] at once. Nothing is printed in this case; the status
    // 2 is the only sign.
    if (UIL_InitLogFilePaths() != 1024 || argc < 2) {
        return 2;
    }
    // Without the device every request fails as it would against an unloaded driver.
    (void)UIA_OpenCtrlDevice();
    const std::string out = Run(argc, argv);
    UIA_CloseCtrlDevice();
    printf("%s\n", out.c_str());
    // A query the library refused still exits with 0, because its result is in the printed line;
    // only an unknown operation gives 2 here.
    return out == "unknown" ? 2 : 0;
}

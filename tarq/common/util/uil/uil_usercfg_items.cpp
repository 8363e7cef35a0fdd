// The user configuration item table and the checks of a value against one of its rows.
#include "uil_usercfg_items.h"

#include "mpi_usr.h"
#include "vx_escape.h"

#include <cstring>

namespace {

// Holds the table that defines each configuration item and checks values against it. A lookup by
// name and scope yields a row, and UIL_CfgCheckItemValue tests a value against that row: first its
// length, then digits and range or the word list, depending on the kind. INTF_UIL_CheckCfgValid
// joins both steps for common items. The table is constant and the functions keep no state, so
// returned row pointers stay valid and are not freed.
constexpr uint32_t kAll = UIL_CFG_SCOPE_COMMON | UIL_CFG_SCOPE_ARRAY | UIL_CFG_SCOPE_LUN;
constexpr uint32_t kCom = UIL_CFG_SCOPE_COMMON;
constexpr uint32_t kArr = UIL_CFG_SCOPE_ARRAY;
constexpr UIL_PARAM_KIND_E kNum = UIL_PARAM_KIND_DIGITAL;
constexpr UIL_PARAM_KIND_E kStr = UIL_PARAM_KIND_STRING;
constexpr uint32_t kMaxTime = 2592000; /* 30 days in seconds */

// The 64-bit one matters because rows use bit numbers up to 50, beyond a 32-bit shift. The number
// must stay below 64.
constexpr uint64_t Bit(unsigned n)
{
    return 1ULL << n;
}

}  // namespace

// Columns follow UIL_CFG_ITEM_T: name, kind, default, minimum, maximum, words, scopes, bit. Text
// rows carry 0, 0 as range, which their check does not read. Each row has its own bit, but the
// numbers skip 34, 37, 43 and 45, so a bit is not the row's index. A new row needs
// UIL_CFG_ITEM_NUM raised with it; a count larger than the rows would leave null names that the
// lookups pass to strcmp.
const UIL_CFG_ITEM_T g_uilUserCfgItemTable[UIL_CFG_ITEM_NUM] = {
    {"workingmode", kNum, VX_UCFG_DEFAULT_WORKINGMODE, 0, 1, {}, kAll, Bit(0)},
    {"loadbalancemode", kStr, VX_UCFG_DEFAULT_LOADBALANCEMODE, 0, 0,
     {"round-robin", "min-queue-depth", "min-task", nullptr}, kAll, Bit(1)},
    {"lb_io_threshold", kNum, VX_UCFG_DEFAULT_LB_IO_THRESHOLD, 1, 10000, {}, kAll, Bit(2)},
    {"luntrespass", kNum, VX_UCFG_DEFAULT_LUNTRESPASS, 0, 1, {}, kAll, Bit(3)},
    {"failbackdelaytime", kNum, VX_UCFG_DEFAULT_FAILBACKDELAYTIME, 0, 3600, {}, kCom, Bit(4)},
    {"ioretry", kNum, VX_UCFG_DEFAULT_IORETRY, 0, 60, {}, kCom, Bit(5)},
    {"ioretrydelay", kNum, VX_UCFG_DEFAULT_IORETRYDELAY, 0, 10, {}, kCom, Bit(6)},
    {"iosuspensiontime", kNum, VX_UCFG_DEFAULT_IOSUSPENSIONTIME, 0, kMaxTime, {}, kAll, Bit(7)},
    {"io_timeout", kNum, VX_UCFG_DEFAULT_IO_TIMEOUT, 1, kMaxTime, {}, kAll, Bit(8)},
    {"tod_time", kNum, VX_UCFG_DEFAULT_TOD_TIME, 60, kMaxTime, {}, kCom, Bit(9)},
    {"tod_threshold", kNum, VX_UCFG_DEFAULT_TOD_THRESHOLD, 0, 65535, {}, kCom, Bit(10)},
    {"tod_recover_time", kNum, VX_UCFG_DEFAULT_TOD_RECOVER_TIME, 1800, kMaxTime, {}, kCom, Bit(11)},
    {"ied_time", kNum, VX_UCFG_DEFAULT_IED_TIME, 60, kMaxTime, {}, kCom, Bit(12)},
    {"ied_min_io", kNum, VX_UCFG_DEFAULT_IED_MIN_IO, 5000, 65535, {}, kCom, Bit(13)},
    {"ied_threshold", kNum, VX_UCFG_DEFAULT_IED_THRESHOLD, 0, 100, {}, kCom, Bit(14)},
    {"ied_recover_time", kNum, VX_UCFG_DEFAULT_IED_RECOVER_TIME, 1800, kMaxTime, {}, kCom, Bit(15)},
    {"ifd_time", kNum, VX_UCFG_DEFAULT_IFD_TIME, 60, kMaxTime, {}, kCom, Bit(16)},
    {"ifd_threshold", kNum, VX_UCFG_DEFAULT_IFD_THRESHOLD, 0, 65535, {}, kCom, Bit(17)},
    {"ifd_recover_time", kNum, VX_UCFG_DEFAULT_IFD_RECOVER_TIME, 60, kMaxTime, {}, kCom, Bit(18)},
    {"failpath_check_interval", kNum, VX_UCFG_DEFAULT_FAILPATH_CHECK_INTERVAL,
     1, kMaxTime, {}, kCom, Bit(19)},
    {"idlepath_check_interval", kNum, VX_UCFG_DEFAULT_IDLEPATH_CHECK_INTERVAL,
     1, kMaxTime, {}, kCom, Bit(20)},
    {"hld_time", kNum, VX_UCFG_DEFAULT_HLD_TIME, 60, 18000, {}, kCom, Bit(21)},
    {"hld_threshold", kNum, VX_UCFG_DEFAULT_HLD_THRESHOLD, 0, 65535, {}, kCom, Bit(22)},
    {"hld_recover_time", kNum, VX_UCFG_DEFAULT_HLD_RECOVER_TIME, 60, kMaxTime, {}, kCom, Bit(23)},
    {"qgw_remote", kStr, VX_UCFG_DEFAULT_QGW_REMOTE, 0, 0, {}, kArr, Bit(24)},
    {"tw_mode", kStr, VX_UCFG_DEFAULT_TW_MODE, 0, 0, {}, kAll, Bit(25)},
    {"tw_primary", kStr, VX_UCFG_DEFAULT_TW_PRIMARY, 0, 0, {}, kAll, Bit(26)},
    {"manual_io_timeout", kNum, VX_UCFG_DEFAULT_MANUAL_IO_TIMEOUT, 1, kMaxTime, {}, kCom, Bit(27)},
    {"apd_to_pdl_mode", kNum, VX_UCFG_DEFAULT_APD_TO_PDL_MODE, 0, 1, {}, kCom, Bit(28)},
    {"apd_to_pdl_timeout", kNum, VX_UCFG_DEFAULT_APD_TO_PDL_TIMEOUT, 1, 140, {}, kCom, Bit(29)},
    {"tw_split_size", kNum, VX_UCFG_DEFAULT_TW_SPLIT_SIZE, 1, 2097152, {}, kAll, Bit(30)},
    {"tw_lb_mode", kStr, VX_UCFG_DEFAULT_TW_LB_MODE, 0, 0,
     {"split-size", "round-robin", nullptr, nullptr}, kAll, Bit(31)},
    {"sdd_threshold", kNum, VX_UCFG_DEFAULT_SDD_THRESHOLD, 0, 60000, {}, kCom, Bit(32)},
    {"sdd_recover_time", kNum, VX_UCFG_DEFAULT_SDD_RECOVER_TIME, 1, kMaxTime, {}, kCom, Bit(33)},
    {"alarmenable", kNum, VX_UCFG_DEFAULT_ALARMENABLE, 0, 1, {}, kAll, Bit(35)},
    {"reliabilityenable", kNum, VX_UCFG_DEFAULT_RELIABILITYENABLE, 0, 1, {}, kAll, Bit(36)},
    {"io_latency_threshold", kNum, VX_UCFG_DEFAULT_IO_LATENCY_THRESHOLD,
     0, 120000, {}, kCom, Bit(38)},
    {"performance_record", kNum, VX_UCFG_DEFAULT_PERFORMANCE_RECORD, 0, 1, {}, kCom, Bit(39)},
    {"performance_record_duration", kNum, VX_UCFG_DEFAULT_PERFORMANCE_RECORD_DURATION,
     0, 8760, {}, kCom, Bit(40)},
    {"performance_record_starth", kNum, VX_UCFG_DEFAULT_PERFORMANCE_RECORD_STARTH,
     0, 2147483647U, {}, kCom, Bit(41)},
    {"performance_record_startl", kNum, VX_UCFG_DEFAULT_PERFORMANCE_RECORD_STARTL,
     0, 4294967295U, {}, kCom, Bit(42)},
    {"obsolete_path_clear_delaytime", kNum, VX_UCFG_DEFAULT_OBSOLETE_PATH_CLEAR_DELAYTIME,
     7200, kMaxTime, {}, kCom, Bit(44)},
    {"shortest_iopath", kNum, VX_UCFG_DEFAULT_SHORTEST_IOPATH, 0, 1, {}, kAll, Bit(46)},
    {"shortest_iopath_level", kStr, VX_UCFG_DEFAULT_SHORTEST_IOPATH_LEVEL,
     0, 0, {"tpg", "port", nullptr, nullptr}, kAll, Bit(47)},
    {"ftod_time", kNum, VX_UCFG_DEFAULT_FTOD_TIME, 86400, kMaxTime, {}, kCom, Bit(48)},
    {"ftod_threshold", kNum, VX_UCFG_DEFAULT_FTOD_THRESHOLD, 0, 65535, {}, kCom, Bit(49)},
    {"ftod_recover_time", kNum, VX_UCFG_DEFAULT_FTOD_RECOVER_TIME,
     1800, kMaxTime, {}, kCom, Bit(50)},
};

// Turns a scope number into its mask bit: 100 gives 1, 101 gives 2 and 102 gives 4. An unknown
// number gives 0, which the lookup treats as no item.
static uint32_t UIL_CfgScopeBit(uint32_t scopeType)
{
    switch (scopeType) {
        case UIL_CFG_OBJ_TYPE_COMMON:
            return UIL_CFG_SCOPE_COMMON;
        case UIL_CFG_OBJ_TYPE_ARRAY:
            return UIL_CFG_SCOPE_ARRAY;
        case UIL_CFG_OBJ_TYPE_LUN:
            return UIL_CFG_SCOPE_LUN;
        default:
            return 0;
    }
}

// A row matches only when its mask allows the scope and the name is equal, including case. For
// example, "ioretry" is found for type 100 but gives null for type 101, since its mask holds the
// common bit alone.
const UIL_CFG_ITEM_T *UIL_CfgGetItemByName(const char *name, uint32_t scopeType)
{
    uint32_t bit = UIL_CfgScopeBit(scopeType);
    if (bit == 0 || name == nullptr) {
        return nullptr;
    }
    for (const UIL_CFG_ITEM_T &item : g_uilUserCfgItemTable) {
        if ((item.uiScopeMask & bit) != 0 && strcmp(item.pcName, name) == 0) {
            return &item;
        }
    }
    return nullptr;
}

// Scope plays no part here, so "qgw_remote", an array item, gets its default as well. This works
// because a name stands in the table only once.
const char *UIL_CfgGetItemDefault(const char *name)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const UIL_CFG_ITEM_T &item : g_uilUserCfgItemTable) {
        if (strcmp(item.pcName, name) == 0) {
            return item.pcDefault;
        }
    }
    return nullptr;
}

// Accepts plain decimal digits within the row's range. Signs, blanks and an empty text fail, while
// leading zeros pass: "0010" reads as 10 and is valid for "ioretrydelay".
bool UIL_CfgIsValidDigital(const char *value, const UIL_CFG_ITEM_T *item)
{
    if (value == nullptr || item == nullptr || value[0] == '\0') {
        return false;
    }
    // The whole text is checked before any conversion, so the subtraction below yields only 0 to
    // 9.
    for (const char *p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            UIL_LOG(KLS_LOG_WARN, "The value %s of cfg item %s is not digital", VX_ESC(value),
                    VX_ESC(item->pcName));
            return false;
        }
    }
    // Reading stops once the number is past the 32-bit range, which no row accepts.
    uint64_t number = 0;
    // The sum cannot overflow: a step starts from at most 4294967295 and so ends at 42949672959 or
    // less, well within 64 bits. For "99999999999" the loop stops after ten digits, at 9999999999.
    for (const char *p = value; *p != '\0' && number <= UINT32_MAX; ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (number > UINT32_MAX) {
        UIL_LOG(KLS_LOG_WARN, "The value %s of cfg item %s isn't in right region", VX_ESC(value),
                VX_ESC(item->pcName));
        return false;
    }
    // Both bounds are allowed: "failbackdelaytime" takes 3600 and refuses 3601. The earlier 32-bit
    // check keeps the cast in the log from cutting the number.
    if (number < item->uiMin || number > item->uiMax) {
        UIL_LOG(KLS_LOG_WARN, "The value %u of cfg item %s isn't in right region",
                static_cast<uint32_t>(number), VX_ESC(item->pcName));
        return false;
    }
    return true;
}

// A row without words takes any text, even an empty one; the length limit is applied by
// UIL_CfgCheckItemValue. Otherwise the value must equal one of the words exactly, so "Port" fails
// for "shortest_iopath_level".
bool UIL_CfgIsValidString(const char *value, const UIL_CFG_ITEM_T *item)
{
    if (value == nullptr || item == nullptr) {
        return false;
    }
    if (item->apcWords[0] == nullptr) {
        return true;
    }
    for (const char *word : item->apcWords) {
        // A row with fewer than four words ends at its first null, which must not reach strcmp. A
        // row with all four would end with the array.
        if (word == nullptr) {
            break;
        }
        if (strcmp(word, value) == 0) {
            return true;
        }
    }
    return false;
}

// Runs the length limit before the check for the row's kind, so it also binds numbers: a valid
// number padded with zeros to 64 characters is refused.
bool UIL_CfgCheckItemValue(const char *value, const UIL_CFG_ITEM_T *item)
{
    if (value == nullptr || item == nullptr) {
        return false;
    }
    // Looks at no more than 64 characters: 63 pass, while 64 or more count as too long.
    bool valid = strnlen(value, UIL_CFG_VALUE_MAX_LEN + 1) <= UIL_CFG_VALUE_MAX_LEN;
    if (valid && item->enKind == UIL_PARAM_KIND_DIGITAL) {
        valid = UIL_CfgIsValidDigital(value, item);
    } else if (valid && item->enKind == UIL_PARAM_KIND_STRING) {
        valid = UIL_CfgIsValidString(value, item);
    }
    if (!valid) {
        UIL_LOG(KLS_LOG_ERROR, "The value %s of cfg item %s isn't valid", VX_ESC(value),
                VX_ESC(item->pcName));
    }
    return valid;
}

// Both null pointers and unknown names give false, with the cause logged.
bool INTF_UIL_CheckCfgValid(const char *name, const char *value)
{
    if (name == nullptr || value == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "There is NULL parameter <%p, %p>", static_cast<const void *>(name),
                static_cast<const void *>(value));
        return false;
    }
    // The common scope is fixed here, so a name that exists only for arrays, such as "qgw_remote",
    // is refused whatever its value.
    const UIL_CFG_ITEM_T *item = UIL_CfgGetItemByName(name, UIL_CFG_OBJ_TYPE_COMMON);
    if (item == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Cfg value %s of node %s isn't the valid item", VX_ESC(value),
                VX_ESC(name));
        return false;
    }
    if (!UIL_CfgCheckItemValue(value, item)) {
        UIL_LOG(KLS_LOG_ERROR, "The value %s of cfg node %s isn't valid", VX_ESC(value),
                VX_ESC(name));
        return false;
    }
    return true;
}

// The configuration setters: one frame (origin and argument tests, handler lookup, the member's
// own check, the set call, the record for the operation log) that the table-driven setters share,
// and the setters of the common scope that bypass it or use its common row only.
#include "uil_cfg_setter.h"

#include <cstring>

#include "mpi_usr.h"
#include "uil_cfg_handler.h"
#include "uil_usercfg_access.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

/* Lines under the setter's own name, whichever helper writes them. */
#define UIL_SETTER_LOG(func, level, fmt, ...) \
    UIL_TraceLog((level), KLS_MOD_UIL, (func), __LINE__, fmt, ##__VA_ARGS__)

namespace {

constexpr uint8_t kTwinSiteVlunType = 0x26;
constexpr const char *kNullOrigin = "Para pointer can't be null";
constexpr const char *kNullInput = "Input parameter is NULL";
constexpr const char *kNoSetHandler = "pstObjectHandler->pfSetHandler is null";

/* How one table-driven setter follows the frame. */
struct SetterMember {
    // Goes into the trace lines as the function name, so that a line written inside the shared
    // helpers still shows which public setter was called.
    const char *func;
    // The configuration key handed to the handler as its first argument; the callers of the
    // table-driven setters cannot choose it.
    const char *key;
    bool originTest; /* a missing origin is refused */
    bool record;     /* the caller's record is filled from the lookup on */
    bool twinSite;   /* on a vlun the vlun must be a TwinSite pair */
};

/* The vlun named for a TwinSite item must exist and be a pair; arrays and the common scope are
 * not tested. */
uint32_t TwinSiteTest(const SetterMember &m, const char *objKey, const char *idText)
{
    // The frame has already matched the object key as a whole text against the handler table, so a
    // whole-text comparison is enough here.
    if (strcmp(objKey, UIL_OBJ_KEY_VLUN) != 0) {
        return MPI_RET_OK;
    }
    char type = 0;
    const uint32_t ret = UIL_GetVLunTypeFlag(idText, &type);
    if (ret != MPI_RET_OK) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "The VLUN whose ID is %s does not exist.", VX_ESC(idText));
        return ret;
    }
    // A type left at its starting 0 also counts as no pair. The id was found in this case, so the
    // caller gets a code of its own, apart from that of a failed lookup.
    if (static_cast<uint8_t>(type) != kTwinSiteVlunType) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "Vlun %s is not twinsite.", VX_ESC(idText));
        return MPI_RET_NOT_TW_VLUN;
    }
    return MPI_RET_OK;
}

/* The record from object key, id text and value, over the caller's whole record. */
void FillRecord(const char *func, const char *objKey, const char *idText, const char *value,
                UIL_OPER_LOG_PARA_T *own, UIL_OPER_LOG_PARA_T *para)
{
    // An id text that reads out of range makes this call return without writing. The callers zero
    // their own record first, so what is then copied out is an all-zero record, not leftovers of
    // an earlier operation.
    INTF_UIL_TransOperLogPara(objKey, idText, value, own);
    if (memcpy_s(para, sizeof(*para), own, sizeof(*own)) != EOK) {
        UIL_SETTER_LOG(func, KLS_LOG_ERROR, "Condition \"%s\" take place.", "iErrno != EOK");
    }
}

// The checks run in a fixed order: origin, own record, arguments, handler, TwinSite test, store. A
// return before the handler lookup leaves the caller's record untouched; after it there is no
// early return, so the record is written for failed operations too.
uint32_t RunSetter(const SetterMember &m, const char *origin, const char *value,
                   const char *objKey, const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    // Tested before the arguments and with a code of its own: a call that lacks both origin and
    // value gets MPI_RET_FAIL, not MPI_RET_INVALID_PARAM. Setters with originTest off accept a
    // null origin, which is not used any further.
    if (m.originTest && origin == nullptr) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "%s.", kNullOrigin);
        return MPI_RET_FAIL;
    }
    UIL_OPER_LOG_PARA_T own;
    // Without the record flag the structure stays uninitialised. That holds only because
    // FillRecord, its one reader, runs under the same flag.
    if (m.record && memset_s(&own, sizeof(own), 0, sizeof(own)) != EOK) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "Condition \"%s\" take place.", "iErrno != EOK");
        return MPI_RET_FAIL;
    }
    // A null record is an error only for members that fill it; the TwinSite mode and master
    // setters pass nullptr on purpose.
    if (value == nullptr || objKey == nullptr || idText == nullptr ||
        (m.record && para == nullptr)) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "%s.", kNullInput);
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t ret = MPI_RET_OK;
    const UIL_OBJECT_HANDLER_T *handler = UIL_GetObjectHandler(objKey);
    // The first branch that fails ends the chain and leaves its code in ret, since the later
    // conditions assign ret as they test it. The TwinSite test must stay ahead of the set call:
    // for "vlun_id" and a vlun that is no pair, ret becomes MPI_RET_NOT_TW_VLUN and nothing is
    // stored.
    if (handler == nullptr) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "Object ID key(%s) invalid.", VX_ESC(objKey));
        ret = MPI_RET_FAIL;
    } else if (handler->pfSetHandler == nullptr) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "%s.", kNoSetHandler);
        ret = MPI_RET_FAIL;
    } else if (m.twinSite && (ret = TwinSiteTest(m, objKey, idText)) != MPI_RET_OK) {
        /* logged by the test */
    } else if ((ret = static_cast<uint32_t>(handler->pfSetHandler(m.key, value, idText))) !=
               MPI_RET_OK) {
        UIL_SETTER_LOG(m.func, KLS_LOG_ERROR, "Set request (%s) handle failed.", VX_ESC(m.key));
    } else {
        UIL_SETTER_LOG(m.func, KLS_LOG_INFO, "Set %s of %s=%s succ.", VX_ESC(m.key), VX_ESC(objKey),
                       VX_ESC(idText));
    }
    // Also reached after a failure. The record takes its object type from the beginning of the
    // key, while the lookup wants the whole text: "array_id2" finds no handler and returns
    // MPI_RET_FAIL, yet is recorded as an array operation. For "array_id", id "5" and value "3"
    // the record holds the array type, 5 and "3".
    if (m.record) {
        FillRecord(m.func, objKey, idText, value, &own, para);
    }
    return ret;
}

/* The common row, which the setters of the common scope use whatever they are given; a missing
 * row is told with or without the key, as the setter's callers read it. */
const UIL_OBJECT_HANDLER_T *CommonHandler(const char *func, bool keyInText)
{
    const UIL_OBJECT_HANDLER_T *handler = UIL_GetObjectHandler(UIL_OBJ_KEY_COMMON);
    if (handler == nullptr) {
        if (keyInText) {
            UIL_SETTER_LOG(func, KLS_LOG_ERROR, "Object ID key(%s) invalid.", UIL_OBJ_KEY_COMMON);
        } else {
            UIL_SETTER_LOG(func, KLS_LOG_ERROR, "%s.", "Object ID key invalid");
        }
        return nullptr;
    }
    // Each row of the handler table has a set routine at present; the test matters once a row is
    // added or emptied, because the callers call through the pointer without looking again.
    if (handler->pfSetHandler == nullptr) {
        UIL_SETTER_LOG(func, KLS_LOG_ERROR, "%s.", kNoSetHandler);
        return nullptr;
    }
    return handler;
}

// Stores straight through UIL_SetCommonConfig, without handler table or operation-log record. The
// caller passes its own name for the trace lines.
uint32_t SetCommonInterval(const char *func, const char *key, const char *value)
{
    if (value == nullptr) {
        UIL_SETTER_LOG(func, KLS_LOG_ERROR, "%s.", kNullInput);
        return MPI_RET_INVALID_PARAM;
    }
    // The copy serves only as a length test, as field is not read afterwards. The value must fit
    // with its terminator: UIL_OPER_VALUE_LEN - 1 characters pass, UIL_OPER_VALUE_LEN are refused
    // before anything is stored.
    char field[UIL_OPER_VALUE_LEN] = {0};
    if (strncpy_s(field, sizeof(field), value, strlen(value)) != EOK) {
        UIL_SETTER_LOG(func, KLS_LOG_ERROR, "Condition \"%s\" take place.", "iErrno != EOK");
        return MPI_RET_FAIL;
    }
    const int ret = UIL_SetCommonConfig(key, value);
    if (ret != MPI_RET_OK) {
        UIL_SETTER_LOG(func, KLS_LOG_ERROR, "Set %s of common failed.", VX_ESC(key));
    }
    return static_cast<uint32_t>(ret);
}

//                                  func                         key               origin record twinSite
const SetterMember kLbPolicy = {"INTF_UIL_SetLbPolicy", "loadbalancemode", true, true, false};
const SetterMember kLbController = {"INTF_UIL_SetLbController", "workingmode", true, true, false};
const SetterMember kLunTrespass = {"INTF_UIL_SetLUNTrespass", "luntrespass", false, true, false};
const SetterMember kLbIoThreshold = {"INTF_UIL_SetLbIOThreshold", "lb_io_threshold", false, true,
                                     false};
const SetterMember kIoHoldonTime = {"INTF_UIL_SetIoHoldonTime", "iosuspensiontime", true, true,
                                    false};
const SetterMember kIoRetryTimeOut = {"INTF_UIL_SetIoRetryTimeOut", "io_timeout", true, true,
                                      false};
// With twinSite set, a vlun is tested before the store, while an array or the common scope goes
// straight to its handler.
const SetterMember kTwSpliteSize = {"INTF_UIL_SetTwSpliteSize", "tw_split_size", false, true,
                                    true};
const SetterMember kTwLbMode = {"INTF_UIL_SetTwLBMode", "tw_lb_mode", false, true, true};
// This row and the next keep no record, which is why their public setters have no record
// parameter. They also reach the handler without the pair test.
const SetterMember kTwMode = {"INTF_UIL_SetTwMode", "tw_mode", true, false, false};
const SetterMember kTwMaster = {"INTF_UIL_SetTwMaster", "tw_primary", false, false, false};

}  // namespace

uint32_t INTF_UIL_SetLbPolicy(const char *origin, const char *value, const char *objKey,
                              const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kLbPolicy, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetLbController(const char *origin, const char *value, const char *objKey,
                                  const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kLbController, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetLUNTrespass(const char *origin, const char *value, const char *objKey,
                                 const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kLunTrespass, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetLbIOThreshold(const char *origin, const char *value, const char *objKey,
                                   const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kLbIoThreshold, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetIoHoldonTime(const char *origin, const char *value, const char *objKey,
                                  const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kIoHoldonTime, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetIoRetryTimeOut(const char *origin, const char *value, const char *objKey,
                                    const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kIoRetryTimeOut, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetTwSpliteSize(const char *origin, const char *value, const char *objKey,
                                  const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kTwSpliteSize, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetTwLBMode(const char *origin, const char *value, const char *objKey,
                              const char *idText, UIL_OPER_LOG_PARA_T *para)
{
    return RunSetter(kTwLbMode, origin, value, objKey, idText, para);
}

uint32_t INTF_UIL_SetTwMode(const char *origin, const char *value, const char *objKey,
                            const char *idText)
{
    // The null record is valid only while kTwMode has record off; switching it on there would make
    // every call that passes the origin test end in MPI_RET_INVALID_PARAM.
    return RunSetter(kTwMode, origin, value, objKey, idText, nullptr);
}

uint32_t INTF_UIL_SetTwMaster(const char *origin, const char *value, const char *objKey,
                              const char *idText)
{
    return RunSetter(kTwMaster, origin, value, objKey, idText, nullptr);
}

uint32_t INTF_UIL_SetFaultPathCheckInterval(const char * /* origin */, const char *value)
{
    return SetCommonInterval(__func__, "failpath_check_interval", value);
}

uint32_t INTF_UIL_SetIdlePathCheckInterval(const char * /* origin */, const char *value)
{
    return SetCommonInterval(__func__, "idlepath_check_interval", value);
}

uint32_t INTF_UIL_SetReliabilityEnable(const char * /* origin */, const char *value)
{
    static constexpr const char *kKey = "reliabilityenable";
    if (value == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", kNullInput);
        return MPI_RET_INVALID_PARAM;
    }
    const UIL_OBJECT_HANDLER_T *handler = CommonHandler(__func__, false);
    if (handler == nullptr) {
        return MPI_RET_FAIL;
    }
    // The set routine of the common row ignores its id text, so a placeholder is enough. That
    // routine logs a failure as well, so one failed store leaves a line from each level.
    const int ret = handler->pfSetHandler(kKey, value, "");
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set request (%s) handle failed.", kKey);
    }
    return static_cast<uint32_t>(ret);
}

// Stores up to two common items in one call, the optional timeout and then the mode, and fills a
// single record for both.
uint32_t INTF_UIL_SetLUNAPDToPDL(const char *origin, const char *mode, const char *timeout,
                                 UIL_OPER_LOG_PARA_T *para)
{
    static constexpr const char *kTimeoutKey = "apd_to_pdl_timeout";
    static constexpr const char *kModeKey = "apd_to_pdl_mode";
    if (origin == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", kNullOrigin);
        return MPI_RET_FAIL;
    }
    UIL_OPER_LOG_PARA_T own;
    if (memset_s(&own, sizeof(own), 0, sizeof(own)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    // The timeout is left out of this test because a null timeout is allowed and means that the
    // stored one is not touched.
    if (mode == nullptr || para == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", kNullInput);
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t ret = MPI_RET_OK;
    const UIL_OBJECT_HANDLER_T *handler = CommonHandler(__func__, true);
    // The timeout goes first, and a failure there skips the mode. The two stores are separate:
    // when the mode fails, a timeout stored just before stays. With a null timeout the condition
    // stops before the call, ret is still MPI_RET_OK and the chain moves on to the mode.
    if (handler == nullptr) {
        ret = MPI_RET_FAIL;
    } else if (timeout != nullptr &&
               (ret = static_cast<uint32_t>(handler->pfSetHandler(kTimeoutKey, timeout, ""))) !=
                   MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set request (%s) handle failed.", kTimeoutKey);
    } else if ((ret = static_cast<uint32_t>(handler->pfSetHandler(kModeKey, mode, ""))) !=
               MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set request (%s) handle failed.", kModeKey);
    }
    // Written whether or not the stores succeeded. Only the mode is recorded as the value; the
    // timeout appears nowhere in the record.
    FillRecord(__func__, UIL_OBJ_KEY_COMMON, "", mode, &own, para);
    return ret;
}

// The open form of the setters: the caller names the configuration key itself, and there is
// neither TwinSite test nor record. The value comes after the object key here, whereas the
// handlers take it right after the configuration key.
uint32_t INTF_UIL_SetConfigHandle(const char *key, const char *objKey, const char *value,
                                  const char *idText)
{
    if (key == nullptr || objKey == nullptr || value == nullptr || idText == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", kNullInput);
        return MPI_RET_FAIL;
    }
    const UIL_OBJECT_HANDLER_T *handler = UIL_GetObjectHandler(objKey);
    if (handler == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Object ID key invalid");
        return MPI_RET_FAIL;
    }
    if (handler->pfSetHandler == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", kNoSetHandler);
        return MPI_RET_FAIL;
    }
    // The handler's own code is dropped: an MPI_RET_INVALID_PARAM from it reaches the caller as
    // MPI_RET_FAIL, so the cause can only be found in the trace log.
    if (handler->pfSetHandler(key, value, idText) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set request (%s) handle failed.", VX_ESC(key));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

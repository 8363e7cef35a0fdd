// "check status": the host's health report in three sections: the findings of the status check
// of arrays, paths, disks, controllers and limits; the version and configuration checks; the
// host parameters of the taken-over devices.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mpcli_ctrl_name.h"
#include "mpcli_dispatch.h"
#include "mpcli_set_frame.h"
#include "mpcli_show_version.h"
#include "mpcli_state_cmds.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "uil_array_switch.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

// Runs the host checks in a fixed order and prints their report between dashed rules. The library
// fills a list with findings; each is turned into a table row, and the list is then handed to
// INTF_UIL_CheckStatusEnd before the version, configuration and HBA sections follow. The text of a
// finding comes from a chain of three switches, MPCLI_FormatCheckStatus, FormatSubfunction and
// FormatSub, where each passes a type it does not know to the next and the last one falls back on
// "--". Type and description belong together: the description is written only once the type text
// has been stored.
constexpr uint32_t kRuleWidth = 60;
// The longest type text, "Controller paths out of specifications", has 38 characters and fits with
// its terminator. A new text of 50 characters or more would be refused by CopyType, and its
// description would be lost with it.
constexpr uint32_t kTypeLen = 50;
constexpr uint32_t kSeverityLen = 11;
constexpr uint32_t kDescLen = 512;
constexpr uint32_t kTypeWrongWwn = 114;  /* never produced by the check itself */
// The widths are minimums, so a longer text pushes the later columns to the right and is not cut.
// Descriptions end in a newline of their own, so the padding and the final newline show up as an
// empty-looking line after a finding.
constexpr const char *kRowFormat = "%-13s%-25s%-40s%-128s\n";

void Rule()
{
    MPCLI_PrintDashLine(kRuleWidth);
    MPCLI_PrintText("\n");
}

// Copies the text with its terminator, or fails when both do not fit in size. The callers write no
// description after a false. The cond text serves the trace alone.
bool CopyType(char *type, uint32_t size, const char *text, const char *cond)
{
    if (memcpy_s(type, size, text, strlen(text) + 1) != EOK) {
        UIL_LOG_CONDITION(cond);
        return false;
    }
    return true;
}

void Describe(char *desc, uint32_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Cut to size - 1 characters; a cut or failed text is traced and shown as far as it got. */
void Describe(char *desc, uint32_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(desc, size, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needed, without the terminator. With a 512-byte
    // buffer a result of 511 is complete, while 512 means the last character was lost.
    if (n < 0 || (uint32_t)n >= size) {
        UIL_LOG_CONDITION("(errorNum == -1)");
    }
}

/* The controller of a path finding: "--" when the path has no known controller. */
void CtrlText(const UIL_CHECK_STATUS_T *f, char *out, uint32_t size)
{
    // A non-zero uiSharedCard marks the controller as unknown, so the array, TPG and capability
    // values are not used for a name.
    if (f->uiSharedCard != 0) {
        (void)snprintf(out, size, "%s", "--");
        return;
    }
    MPCLI_strFormatControllerId(f->uiArrayId, f->uiTpgId, f->uiCapability, out, (int32_t)size);
}

// Last link of the chain, for the limit findings and the WWN mismatch. An unknown type gets "--"
// and leaves desc untouched, so the caller must pass that buffer in already emptied.
void FormatSub(const UIL_CHECK_STATUS_T *f, char *type, uint32_t typeSize, char *desc, uint32_t descSize)
{
    const char *cond = "(errorNum != EOK)";
    switch (f->uiType) {
        case UIL_CHECK_SPEC_ARRAYS:
            if (CopyType(type, typeSize, "Arrays out of specifications", cond)) {
                Describe(desc, descSize, "Number of arrays exceeds Varnex specifications(%d).\n", (int)f->uiLimit);
            }
            return;
        case UIL_CHECK_SPEC_DISK_PATHS:
            if (CopyType(type, typeSize, "Disk paths out of specifications", cond)) {
                Describe(desc, descSize, "Number of disk paths exceeds Varnex specifications(%d).\n",
                         (int)f->uiLimit);
            }
            return;
        case UIL_CHECK_SPEC_CONTROLLER_PATHS:
            if (CopyType(type, typeSize, "Controller paths out of specifications", cond)) {
                Describe(desc, descSize, "Number of controller paths exceeds Varnex specifications(%d).\n",
                         (int)f->uiLimit);
            }
            return;
        case UIL_CHECK_SPEC_UPDATING:
            if (CopyType(type, typeSize, "Specifications are being updated", cond)) {
                Describe(desc, descSize, "%s\n", "Specifications are being updated.Check the specifications later.");
            }
            return;
        case kTypeWrongWwn:
            if (CopyType(type, typeSize, "Incorrect path WWN info", "(EOK != errorNum)")) {
                Describe(desc, descSize, "%s\n",
                         "The WWN information about the path initiator or targetor is incorrect.");
            }
            return;
        default:
            (void)CopyType(type, typeSize, "--", cond);
            return;
    }
}

// Middle link of the chain. The controller name is worked out just for the two path findings that
// print it; types not listed here go on to FormatSub with the same buffers.
void FormatSubfunction(const UIL_CHECK_STATUS_T *f, char *type, uint32_t typeSize, char *desc,
                       uint32_t descSize)
{
    const char *cond = "(errorNum != EOK)";
    char ctrl[MPCLI_CTRL_NAME_LEN] = {0};
    switch (f->uiType) {
        case UIL_CHECK_PHYPATH_DISABLED:
            if (CopyType(type, typeSize, "Path disabled", cond)) {
                CtrlText(f, ctrl, sizeof(ctrl));
                Describe(desc, descSize,
                         "The path (initiator wwn:%s, controller:%s, target wwn:%s) is in the disabled state.\n",
                         f->szInitiatorWwn, ctrl, f->szTargetWwn);
            }
            return;
        case UIL_CHECK_PATH_UNSTABLE:
            if (CopyType(type, typeSize, "Unstable path of LUN", cond)) {
                CtrlText(f, ctrl, sizeof(ctrl));
                Describe(desc, descSize,
                         "The path (id:%u, initiator wwn:%s, controller:%s, target wwn:%s) of LUN (wwn:%s) "
                         "is in the unstable state.\n",
                         f->uiPathId, f->szInitiatorWwn, ctrl, f->szTargetWwn, f->szLunWwn);
            }
            return;
        case UIL_CHECK_DISK_SINGLE_CONTROLLER:
            if (CopyType(type, typeSize, "No redundant controllers", cond)) {
                Describe(desc, descSize,
                         "The LUN (wwn:%s) cannot be accessed through a redundant controller.\n", f->szLunWwn);
            }
            return;
        case UIL_CHECK_SPEC_LUNS:
            if (CopyType(type, typeSize, "LUNs out of specifications", cond)) {
                Describe(desc, descSize, "Number of LUNs exceeds Varnex specifications(%d).\n", (int)f->uiLimit);
            }
            return;
        default:
            FormatSub(f, type, typeSize, desc, descSize);
            return;
    }
}

}  // namespace

// A severity other than the three known values is shown as "--". The copy is limited to size - 1
// characters to leave room for the terminator, so size must be at least 1.
void MPCLI_FormatCheckStatusSeverity(char *buf, uint32_t size, uint32_t severity)
{
    const char *text = "--";
    if (severity == UIL_CHECK_SEVERITY_CRITICAL) {
        text = "Critical";
    } else if (severity == UIL_CHECK_SEVERITY_MAJOR) {
        text = "Major";
    } else if (severity == UIL_CHECK_SEVERITY_WARNING) {
        text = "Warning";
    }
    if (strncpy_s(buf, size, text, size - 1) != EOK) {
        UIL_LOG_CONDITION("(errorNum != EOK)");
    }
}

// Entry point of the chain. The two path findings leave the switch with break and share the
// formatting below it; every other case finishes inside the switch and returns. Both buffers
// should come in zeroed, because a failed or unknown type may leave them unwritten.
void MPCLI_FormatCheckStatus(const UIL_CHECK_STATUS_T *finding, char *type, uint32_t typeSize,
                             char *desc, uint32_t descSize)
{
    const UIL_CHECK_STATUS_T *f = finding;
    const char *cond = "(errorNum != EOK)";
    const char *pathFormat = nullptr;
    const char *pathType = nullptr;
    switch (f->uiType) {
        // This format and the one for the unstable path must take the same three strings in the
        // same order, initiator, controller and target, because a single Describe call after the
        // switch supplies them to whichever was chosen.
        case UIL_CHECK_PHYPATH_FAULT:
            pathType = "Path down";
            pathFormat = "The path (initiator wwn:%s, controller:%s, target wwn:%s) is down.\n";
            break;
        case UIL_CHECK_PHYPATH_UNSTABLE:
            pathType = "Unstable path";
            pathFormat = "The path (initiator wwn:%s, controller:%s, target wwn:%s) is in the unstable state.\n";
            break;
        case UIL_CHECK_DISK_ALL_PATH_DOWN:
            if (CopyType(type, typeSize, "All path down", cond)) {
                Describe(desc, descSize, "All paths of LUN (wwn:%s) are down.\n", f->szLunWwn);
            }
            return;
        case UIL_CHECK_DISK_LUN_FAULT:
            if (CopyType(type, typeSize, "LUN abnormal", cond)) {
                Describe(desc, descSize, "The LUN (wwn:%s) is abnormal.\n", f->szLunWwn);
            }
            return;
        // The description names no array because the row printed by MPCLI_PrintfCheckStatus
        // already carries the serial number in its own column.
        case UIL_CHECK_ARRAY_SINGLE_CONTROLLER:
            if (CopyType(type, typeSize, "No redundant controllers", cond)) {
                Describe(desc, descSize, "%s\n", "No redundant controllers.");
            }
            return;
        default:
            FormatSubfunction(f, type, typeSize, desc, descSize);
            return;
    }
    if (CopyType(type, typeSize, pathType, cond)) {
        char ctrl[MPCLI_CTRL_NAME_LEN] = {0};
        CtrlText(f, ctrl, sizeof(ctrl));
        Describe(desc, descSize, pathFormat, f->szInitiatorWwn, ctrl, f->szTargetWwn);
    }
}

void MPCLI_PrintfCheckStatus(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Invalid parameter. pstStatusListHead is NULL");
        return;
    }
    // The list is circular, so the walk ends on coming back to head: head, A, B, head prints A and
    // B. A null link ends it too, and a node whose own next is null is not printed.
    for (UIL_LIST_HEAD_T *n = head->next; n != nullptr && n != head && n->next != nullptr; n = n->next) {
        // The cast works because the list link sits at the very start of the finding, so both have
        // the same address. Moving that member would break this loop.
        const auto *f = reinterpret_cast<const UIL_CHECK_STATUS_T *>(n);
        // The buffers are created anew and zeroed for each finding, so a column that could not be
        // formatted comes out empty instead of repeating the previous row.
        char type[kTypeLen] = {0};
        char severity[kSeverityLen] = {0};
        char desc[kDescLen] = {0};
        MPCLI_FormatCheckStatusSeverity(severity, sizeof(severity), f->uiSeverity);
        MPCLI_FormatCheckStatus(f, type, sizeof(type), desc, sizeof(desc));
        (void)printf(kRowFormat, severity, f->szArraySn, type, desc);
        (void)fflush(stdout);
    }
}

// Returns 0 just for wrong usage. Once the report has been printed the result is 1, even when it
// lists findings or a check failed, so callers cannot read the host's health from it.
uint8_t MPCLI_CheckStatus(uint32_t argc, char **argv)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    // The command's own word is counted in argc, so 1 means no arguments and 2 or more means extra
    // words, which are refused.
    if (argc >= 2) {
        MPCLI_PrintText(MPCLI_MSG_INVALID_USAGE "    -- check status\n");
        return 0;
    }
    INTF_UIL_SetCommonTakeoverCheckSwitch();
    // A head that points at itself is an empty circular list. It must be set up this way before
    // the check, since the same comparison later tells whether there were findings.
    UIL_LIST_HEAD_T head = {&head, &head};
    const int32_t code = INTF_UIL_CheckArrayPathDiskStatus(&head);
    Rule();
    MPCLI_PrintText("Checking path status:\n");
    // An empty list can mean no array information, no problems or a failed check, and only the
    // return code tells them apart. When there are findings they are printed whatever the code
    // says.
    if (head.next == &head) {
        if (code == UIL_ARRAY_INFO_NO_DISK) {
            MPCLI_PrintText("There is no array information.\nPass\n");
        } else if (code == MPI_RET_OK) {
            MPCLI_PrintText("Pass\n");
        } else {
            MPCLI_PrintText("Failed to check status due to internal errors.\n");
        }
    } else {
        (void)printf(kRowFormat, "Serverity", "Array", "Type", "Description");
        MPCLI_PrintfCheckStatus(&head);
        // Must come after printing, because the rows are read straight from the list nodes.
        INTF_UIL_CheckStatusEnd(&head);
    }
    (void)fflush(stdout);
    Rule();
    MPCLI_PrintText("Checking environment and config:\n");
    // Both results are stored before they are combined, so a version mismatch does not cut short
    // the configuration check. MPCLI_CheckVersion prints its own failure line, and "Pass" appears
    // when both succeed.
    const bool version = MPCLI_CheckVersion();
    const bool config = INTF_UIL_CheckConfig();
    if (version && config) {
        MPCLI_PrintText("Pass\n");
    }
    Rule();
    MPCLI_PrintText("Checking HBA Information:\n");
    INTF_UIL_CheckHbaInfo();
    (void)fflush(stdout);
    Rule();
    return 1;
}

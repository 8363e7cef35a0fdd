// The texts of a path: printable initiator and target ports, the iSCSI initiator's address, the
// check-step texts, the degradation texts by io state and the io-state names.
#include <cstring>

#include "uil_path_info.h"
#include "util_bounded.h"

namespace {

// Offsets into the port field: the address takes the 16 bytes 225 to 240. An IPv4 address uses 225
// to 228 only, so the bytes from 229 on tell the two kinds apart.
constexpr uint32_t kIpFirstByte = 225;
constexpr uint32_t kIpv6TailFirst = 229;
constexpr uint32_t kIpLastByte = 240;

// One row per I/O state with a text for each kind of path, because the same number can read
// differently for a logical and a physical path.
struct IoStateText {
    uint32_t state;
    const char *logical;
    const char *physical;
};

/* A physical path's state 21 is its timeout check, not busy; it has no sensitive-delay text. */
const IoStateText g_uilIoStateTexts[] = {
    {19, UIL_PATH_TEXT_NORMAL, UIL_PATH_TEXT_NORMAL},
    {20, UIL_PATH_TEXT_NORMAL, UIL_PATH_TEXT_NORMAL},
    {21, UIL_PATH_TEXT_BUSY, UIL_PATH_TEXT_NORMAL},
    {22, UIL_PATH_TEXT_DISCRETE, UIL_PATH_TEXT_DISCRETE},
    {23, UIL_PATH_TEXT_INTERMITTENT, UIL_PATH_TEXT_INTERMITTENT},
    {24, UIL_PATH_TEXT_TIMEOUT, UIL_PATH_TEXT_TIMEOUT},
    {25, UIL_PATH_TEXT_HIGH_LATENCY, UIL_PATH_TEXT_HIGH_LATENCY},
    {26, UIL_PATH_TEXT_SENSITIVE, UIL_PATH_TEXT_DEGRADED},
    {27, UIL_PATH_TEXT_POTENTIAL, UIL_PATH_TEXT_POTENTIAL},
};

// Indexed by state minus the first state, so the order must follow the numbers. The assertion
// below catches a missing or extra name, but not two that are swapped.
const char *const g_uilIoStateNames[] = {
    "VXIOC_PATH_IO_NORMAL",      "VXIOC_PATH_IO_FAILBACK",          "VXIOC_PATH_IO_BUSY",
    "VXIOC_PATH_IO_UNKNOWN",     "VXIOC_PATH_IO_NOT_STEDAY",        "VXIOC_PATH_IO_TIMEOUT",
    "VXIOC_PATH_IO_HIGHLATENCY", "VXIOC_PATH_IO_SENSITIVE_DELAYED", "VXIOC_PATH_IO_POTENTIAL_FAULT",
};
static_assert(sizeof(g_uilIoStateNames) / sizeof(g_uilIoStateNames[0]) ==
              UIL_PATH_IO_STATE_LAST - UIL_PATH_IO_STATE_FIRST + 1);

const char *const g_uilCheckStateTexts[] = {
    "Init", "Checking", "Waiting", "Ignore", "Notsteady", "Succeed", "Fail",
};
// State 100 is the first entry of the table above; 103 gives index 3, "Ignore".
constexpr uint64_t kCheckStateFirst = 100;

const char *DegradationText(uint32_t ioState, bool physical)
{
    for (const IoStateText &row : g_uilIoStateTexts) {
        if (row.state == ioState) {
            return physical ? row.physical : row.logical;
        }
    }
    // A state without a row, such as 99, reads as degraded and not as normal, so a new state is
    // not mistaken for a healthy path.
    return UIL_PATH_TEXT_DEGRADED;
}

/* A name read within the field and, for iSCSI, cut where the address bytes begin. */
size_t NameLength(const char *field, uint32_t fieldLen, uint32_t max)
{
    // The smaller of both limits bounds the scan, so a field without a terminator is not read past
    // its end.
    return strnlen(field, fieldLen < max ? fieldLen : max);
}

/* Appends "::%s::%u" or "::%u" behind what out holds. */
void AppendPortTail(char *out, uint32_t size, const char *ip, uint32_t number)
{
    const size_t used = strnlen(out, size);
    // No terminator within size means there is no end to append to; out is then left as it is.
    if (used >= size) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return;
    }
    const size_t room = size - used;
    // The null pointer, not an empty text, selects the short form. An empty ip with number 7 still
    // gives "::::7".
    const int written = ip != nullptr
                            ? snprintf_s(out + used, room, room - 1, "::%s::%u", ip, number)
                            : snprintf_s(out + used, room, room - 1, "::%u", number);
    if (written == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
    }
}

}  // namespace

// Appends to what out already holds, so out must come in terminated, and empty if only the address
// is wanted. The field must reach at least to byte 240; that is for the caller to ensure, as no
// length is passed.
void UIL_GetIPfromInitiatorWwn(const char *field, char *out, uint32_t size)
{
    if (field == nullptr || out == nullptr || size == 0) {
        return;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(field);
    bool ipv6 = false;
    // One nonzero byte here makes the address IPv6. An address whose last twelve bytes are all
    // zero is therefore printed in the four-part form.
    for (uint32_t i = kIpv6TailFirst; i <= kIpLastByte; ++i) {
        ipv6 = ipv6 || bytes[i] != 0;
    }
    // Eight groups of two bytes or four single bytes. The last IPv6 group, i = 7, reads bytes 239
    // and 240.
    const uint32_t parts = ipv6 ? 8 : 4;
    for (uint32_t i = 0; i < parts; ++i) {
        const size_t used = strnlen(out, size);
        if (used + 1 >= size) {
            UIL_LOG_CONDITION("(-1 == iErrno)");
            return;
        }
        const size_t room = size - used;
        // The high byte comes first: 0x20 and 0x01 make 8193, printed as "2001:". Zero groups are
        // written out as "0:" and not shortened.
        const int written =
            ipv6 ? snprintf_s(out + used, room, room - 1, "%X:",
                              bytes[kIpFirstByte + 2 * i] * 256u + bytes[kIpFirstByte + 2 * i + 1])
                 : snprintf_s(out + used, room, room - 1, "%u.",
                              static_cast<uint32_t>(bytes[kIpFirstByte + i]));
        if (written == -1) {
            UIL_LOG_CONDITION("(-1 == iErrno)");
            return;
        }
    }
    // Each part was written with its separator behind it, so the last one is cut off here.
    const size_t used = strnlen(out, size);
    if (used > 0) {
        out[used - 1] = '\0';
    }
}

void UIL_GetPrintableInitiatorWwn(char *out, uint32_t size, const char *field, uint32_t fieldLen,
                                  uint32_t portType, uint32_t hostId)
{
    if (out == nullptr || field == nullptr || size == 0) {
        return;
    }
    if (portType == UIL_PORT_TYPE_ROCE) {
        // The precision limits the print to the field, so the name needs no terminator there.
        const int len = static_cast<int>(NameLength(field, fieldLen, fieldLen));
        if (sprintf_s(out, size, "%.*s::%u", len, field, hostId) == -1) {
            UIL_LOG(KLS_LOG_ERROR, "Get initiator wwn failed by error %d.", -1);
        }
        return;
    }
    if (portType == UIL_PORT_TYPE_ISCSI) {
        char ip[UIL_PATH_IP_TEXT_LEN] = {0};
        // The address bytes lie near the end of a full-size field. With a shorter field they are
        // not read and ip stays empty, which leaves the address place in the tail blank.
        if (fieldLen >= UIL_PATH_PORT_FIELD_LEN) {
            UIL_GetIPfromInitiatorWwn(field, ip, sizeof(ip));
        }
        // The copy brings no terminator, and the tail is placed at the first zero byte of out. The
        // caller must therefore hand over a zeroed buffer.
        if (memcpy_s(out, size, field, NameLength(field, fieldLen, UIL_ISCSI_NAME_MAX)) != EOK) {
            UIL_LOG_CONDITION("(EOK != iErrno)");
            return;
        }
        AppendPortTail(out, size, ip, hostId);
        return;
    }
    // Other port types are copied at the full field length, so size must be at least fieldLen or
    // the copy is refused.
    if (memcpy_s(out, size, field, fieldLen) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
    }
}

void UIL_GetPrintableTargetWwn(char *out, uint32_t size, const char *field, uint32_t fieldLen,
                               uint32_t portType, uint32_t targetId)
{
    if (out == nullptr || field == nullptr || size == 0) {
        return;
    }
    if (portType == UIL_PORT_TYPE_ISCSI) {
        // As for the initiator, out must come in zeroed for the tail to find its place. The target
        // gets the number only, without an address.
        if (memcpy_s(out, size, field, NameLength(field, fieldLen, UIL_ISCSI_NAME_MAX)) != EOK) {
            UIL_LOG_CONDITION("(EOK != iErrno)");
            return;
        }
        AppendPortTail(out, size, nullptr, targetId);
        return;
    }
    if (memcpy_s(out, size, field, fieldLen) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
    }
}

void UIL_ConvertCheckStateToPrintName(uint64_t state, char *out, uint32_t size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    (void)memset_s(out, size, 0, size);
    const uint64_t rows = sizeof(g_uilCheckStateTexts) / sizeof(g_uilCheckStateTexts[0]);
    // Outside 100 to 106 the text stays empty, and out is already cleared at this point. The lower
    // check comes first, so the subtraction below cannot wrap.
    if (state < kCheckStateFirst || state >= kCheckStateFirst + rows) {
        return;
    }
    const char *text = g_uilCheckStateTexts[state - kCheckStateFirst];
    // A text that does not fit is cut to size - 1 bytes; the cleared buffer supplies the
    // terminator.
    const size_t len = strlen(text);
    (void)memcpy_s(out, size, text, len < size ? len : size - 1);
}

void UIL_ConvertPathIoStateToPrintName(uint32_t ioState, UIL_PATH_INFO_T *info)
{
    if (info != nullptr) {
        // Only the pointer is stored; the text belongs to the constant table and must not be
        // freed.
        info->pcStateText = DegradationText(ioState, false);
    }
}

void UIL_ConvertPhyPathIoStateToPrintName(UIL_PATH_INFO_T *info, const VXIOC_DATA_PHYPATH_INFO_ST *rec)
{
    if (info != nullptr && rec != nullptr) {
        info->pcStateText = DegradationText(rec->uiIoState, true);
    }
}

void UIL_ConvertPhyPathStateToPrintName(UIL_PATH_INFO_T *info, const VXIOC_DATA_PHYPATH_INFO_ST *rec)
{
    if (info == nullptr || rec == nullptr) {
        return;
    }
    // The order decides: a disabled path shows as disabled whatever the driver reports. Only an
    // active path shows its I/O state, and any other status is a fault. bPhyPathEnable must be
    // filled in info before the call.
    if (info->bPhyPathEnable == 0) {
        info->pcStateText = UIL_PATH_TEXT_DISABLE;
    } else if (rec->uiState == UIL_PHYPATH_STATUS_ACTIVE) {
        UIL_ConvertPhyPathIoStateToPrintName(info, rec);
    } else {
        info->pcStateText = UIL_PATH_TEXT_FAULT;
    }
}

const char *UIL_PathIoStateName(uint32_t ioState)
{
    // Both bounds are checked before the subtraction, so the index stays within the table.
    if (ioState < UIL_PATH_IO_STATE_FIRST || ioState > UIL_PATH_IO_STATE_LAST) {
        return UIL_PATH_IO_STATE_UNKNOWN;
    }
    return g_uilIoStateNames[ioState - UIL_PATH_IO_STATE_FIRST];
}

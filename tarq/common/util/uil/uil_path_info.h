// The one record of a logical or a physical path, the two conversions from the driver's path
// records, the printable initiator and target ports, and the constant texts shown for a path:
// its state or degradation, its io-state name and the state of a physical path check.
#ifndef UIL_PATH_INFO_H
#define UIL_PATH_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "../../inc/vxioc_topology.h"
#include "uil_util.h"

#define UIL_PATH_PORT_TEXT_LEN 282   /* printable port: name, "::", address, "::", number */
#define UIL_PATH_PORT_FIELD_LEN 241  /* the driver's port name field */
#define UIL_ISCSI_NAME_MAX 223       /* an iSCSI name ends before the address bytes */
#define UIL_PATH_IP_TEXT_LEN 41
#define UIL_PATH_CHECK_TEXT_LEN 65
#define UIL_PORT_TYPE_ISCSI 3u
#define UIL_PORT_TYPE_ROCE 6u

/* Path states of the driver that count as usable for a logical path. */
#define UIL_PATH_STATE_INIT 9u
#define UIL_PATH_STATE_ACTIVE 11u
#define UIL_PATH_STATE_ACTIVE_CHECKING 12u
#define UIL_PHYPATH_STATUS_ACTIVE 1u
/* The first and last named path io states. */
#define UIL_PATH_IO_STATE_FIRST 19u
#define UIL_PATH_IO_STATE_LAST 27u

/* The state texts a record points at; the programs compare them by content. */
inline constexpr char UIL_PATH_TEXT_DISABLE[] = "Disable";
inline constexpr char UIL_PATH_TEXT_FAULT[] = "Fault";
inline constexpr char UIL_PATH_TEXT_NORMAL[] = "Normal";
inline constexpr char UIL_PATH_TEXT_BUSY[] = "BUSY degradation";
inline constexpr char UIL_PATH_TEXT_DISCRETE[] = "I/O discrete error degradation";
inline constexpr char UIL_PATH_TEXT_INTERMITTENT[] = "Intermittent failure degradation";
inline constexpr char UIL_PATH_TEXT_TIMEOUT[] = "I/O timeout degradation";
inline constexpr char UIL_PATH_TEXT_HIGH_LATENCY[] = "High latency degradation";
inline constexpr char UIL_PATH_TEXT_SENSITIVE[] = "Sensitive delayed degradation";
inline constexpr char UIL_PATH_TEXT_POTENTIAL[] = "Potential fault degradation";
inline constexpr char UIL_PATH_TEXT_DEGRADED[] = "Degraded";
inline constexpr char UIL_PATH_IO_STATE_UNKNOWN[] = "Unknown path io state";

/* The reliability part of a logical path; the path reliability listing copies it whole. */
struct UIL_PATH_RELIABILITY_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiPathId;
    const char *pcIoStateName;
    const char *pcStateText;
    uint32_t uiCmdSuccessCount;
    uint32_t uiCmdBusyCount;
    uint32_t uiCmdTimeoutCount;
    uint32_t uiCmdUnknownErrorCount;
    uint32_t uiPhyPathFailedCount;
    uint64_t ullReserved; /* the driver sends 0 */
    uint32_t uiReserved;  /* the driver sends 0 */
    uint8_t bFailback;
    uint8_t bTimeoutCountResetOn;
    uint32_t uiIoCount;
};

/* One logical path (a disk seen through one physical path; its id is the physical path's) or one
 * physical path; the node of every path list, links first. */
struct UIL_PATH_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiPathId;
    char szInitiatorWwn[UIL_PATH_PORT_TEXT_LEN];
    uint32_t uiArrayId;
    char szArrayName[81];
    uint32_t uiTpgId;
    char szTargetWwn[UIL_PATH_PORT_TEXT_LEN];
    const char *pcStateText;
    uint32_t uiLunState;
    char szVendorDriverName[129];
    uint32_t uiCapability;
    uint64_t ulPhyPathIoState;
    uint32_t uiLunNum;
    uint32_t uiWorkingPathNum;
    uint32_t uiBusyPathNum;
    uint32_t uiPortType;
    uint8_t bPhyPathEnable;
    uint8_t bPathEnable;
    uint32_t uiLogicPathNum;
    uint32_t uiCmdDevicePathNum;
    uint32_t uiBoardType;
    uint32_t uiBoardId;
    uint32_t uiPortId;
    uint32_t uiFrameType;
    uint32_t uiFrameId;
    char szBoardDesc[17];
    char szPortDesc[17];
    char szFrameIdDesc[33];
    char szPortLocationDesc[129];
    uint32_t uiSpecialLun;
    char szCheckState[UIL_PATH_CHECK_TEXT_LEN];
    char szCheckStep[UIL_PATH_CHECK_TEXT_LEN];
    UIL_PATH_RELIABILITY_INFO_T stReliability;
    uint32_t uiHostId;
    uint32_t uiChannelId;
    uint32_t uiTargetId;
    uint64_t ullLunId;
    uint8_t ucIntfVersionMajor;
    uint8_t ucIntfVersionMinor;
    uint64_t ullIoRetryCount;
    uint64_t ullFailCount;
    uint64_t ullLatencyHigh;
    uint64_t ullLatencyLow;
    uint64_t ullLatencyAvg;
    uint32_t uiOutstandingIo;
    char szDevName[17];
    uint32_t uiSharedCard;
};
static_assert(offsetof(UIL_PATH_INFO_T, stList) == 0 &&
                  offsetof(UIL_PATH_RELIABILITY_INFO_T, stList) == 0,
              "path records are found from their links");

/* Both zero-fill the whole record (links included) and fill the fields of their kind; a missing
 * argument logs "Invalid parameters" and writes nothing. */
void UIL_TransPathInfo(UIL_PATH_INFO_T *info, const VXIOC_DATA_PATH_INFO_ST *rec);
void UIL_TransPhyPathInfo(UIL_PATH_INFO_T *info, const VXIOC_DATA_PHYPATH_INFO_ST *rec);

/* The port name (read within fieldLen bytes) as shown: iSCSI "name::address::host", RoCE
 * "name::host", any other type the plain name. out is zero-filled by the caller. */
void UIL_GetPrintableInitiatorWwn(char *out, uint32_t size, const char *field, uint32_t fieldLen,
                                  uint32_t portType, uint32_t hostId);
/* iSCSI "name::target", any other type (RoCE included) the plain name. */
void UIL_GetPrintableTargetWwn(char *out, uint32_t size, const char *field, uint32_t fieldLen,
                               uint32_t portType, uint32_t targetId);
/* Appends the iSCSI initiator's address (bytes 225 to 240 of its 241-byte field) to out. */
void UIL_GetIPfromInitiatorWwn(const char *field, char *out, uint32_t size);
/* The text of check steps 100 to 106, empty for any other; out holds at most size - 1 characters. */
void UIL_ConvertCheckStateToPrintName(uint64_t state, char *out, uint32_t size);
/* The logical column of the degradation texts. */
void UIL_ConvertPathIoStateToPrintName(uint32_t ioState, UIL_PATH_INFO_T *info);
/* The physical column, from the record's io state. */
void UIL_ConvertPhyPathIoStateToPrintName(UIL_PATH_INFO_T *info, const VXIOC_DATA_PHYPATH_INFO_ST *rec);
/* "Disable", the physical degradation text while active, else "Fault". */
void UIL_ConvertPhyPathStateToPrintName(UIL_PATH_INFO_T *info, const VXIOC_DATA_PHYPATH_INFO_ST *rec);
/* "VXIOC_PATH_IO_NORMAL" to "VXIOC_PATH_IO_POTENTIAL_FAULT" for 19 to 27, else
 * "Unknown path io state". */
const char *UIL_PathIoStateName(uint32_t ioState);

#endif

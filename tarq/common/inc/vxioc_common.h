// Management requests of the path manager on the control device "/dev/tarq_plus": request codes,
// the common request with its sub-commands, and the records of the general requests.
#ifndef VXIOC_COMMON_H
#define VXIOC_COMMON_H

#include <stddef.h>
#include <stdint.h>

/* _IOR('M', nr, size): the record size sits in bits 16 to 29 of each code. */
#define VXIOC_IOC_TYPE 0x4Du
#define VXIOC_CMD_GET_VERSION 0x800C4D01u       /* VXIOC_DATA_VERSION_ST, out */
#define VXIOC_CMD_TAKEOVER_SWITCH 0x80084D0Fu   /* VXIOC_DATA_TAKEOVER_SWITCH_ST */
#define VXIOC_CMD_COMMON 0x82604D32u            /* VXIOC_DATA_COMMON_ST */
#define VXIOC_CMD_SET_BASE_VERSION 0x800C4D71u  /* VXIOC_DATA_VERSION_ST, in */
#define VXIOC_CMD_GET_ARRAY_INFO 0x81BC4D0Cu    /* VXIOC_DATA_ARRAY_INFO_ST */
#define VXIOC_CMD_SYNC_ARRAY_INFO 0x81BC4D0Du   /* VXIOC_DATA_ARRAY_INFO_ST: id and SN; no handler */
#define VXIOC_CMD_GET_REG_HOST_INFO 0x81144D43u /* VXIOC_DATA_REG_HOST_INFO_ST, out */
#define VXIOC_CMD_GET_VLUN_INFO 0x80544D5Fu     /* VXIOC_DATA_VLUN_INFO_ST */
#define VXIOC_CMD_GET_WORKER_INFO 0x80404D64u   /* VXIOC_DATA_WORKER_INFO_ST, 10 + 54 x wanted */
#define VXIOC_CMD_REQUEST_65 0x80084D65u        /* VXIOC_DATA_VALUE64_ST */
#define VXIOC_CMD_START_MEMORY 0x80044D66u      /* VXIOC_DATA_VALUE_ST */
#define VXIOC_CMD_REQUEST_67 0x80044D67u        /* VXIOC_DATA_VALUE_ST */
#define VXIOC_CMD_REQUEST_6A 0x80044D6Au        /* VXIOC_DATA_VALUE_ST */
#define VXIOC_CMD_GET_PATH_SPEC 0x80104D6Du     /* VXIOC_DATA_PATH_SPEC_ST, out */
#define VXIOC_CMD_GET_ALIGNMENT 0x80084D70u     /* VXIOC_DATA_ALIGNMENT_ST, out */
#define VXIOC_CMD_CMP_HOST_PR_KEY 0x80404D72u   /* VXIOC_DATA_PR_KEY_ST, in */
#define VXIOC_CMD_SET_FAST_RECOVER 0x80044D75u  /* VXIOC_DATA_VALUE_ST */
#define VXIOC_CMD_GET_VX_CONFIG 0x80944D02u     /* VXIOC_DATA_VX_CONFIG_ST, out */
#define VXIOC_CMD_GET_ARRAY_IDS 0x80104D0Bu     /* VXIOC_DATA_ARRAY_IDS_ST */
#define VXIOC_CMD_GET_DISK_IDS 0x80184D15u      /* VXIOC_DATA_DISK_IDS_ST */
#define VXIOC_CMD_GET_PHYPATH_DISK_IDS 0x80184D16u /* VXIOC_DATA_DISK_IDS_ST */
#define VXIOC_CMD_GET_DISK_INFO 0x82E04D17u     /* VXIOC_DATA_DISK_INFO_ST */
#define VXIOC_CMD_GET_DISK_PERF 0x80884D18u     /* VXIOC_DATA_DISK_PERF_ST */
#define VXIOC_CMD_GET_VLUN_IDS 0x80144D19u      /* VXIOC_DATA_VLUN_IDS_ST */
#define VXIOC_CMD_GET_DISK_INFO_BY_NAME 0x82E04D1Au /* VXIOC_DATA_DISK_INFO_ST */
#define VXIOC_CMD_GET_PATH_IDS 0x80104D1Fu      /* VXIOC_DATA_PATH_IDS_ST */
#define VXIOC_CMD_GET_PATH_INFO 0x84384D20u     /* VXIOC_DATA_PATH_INFO_ST */
#define VXIOC_CMD_GET_PATH_PERF 0x81484D21u     /* VXIOC_DATA_PATH_PERF_ST */
#define VXIOC_CMD_CHECK_ATTACH_STATE 0x800C4D22u /* VXIOC_DATA_ATTACH_STATE_ST */
#define VXIOC_CMD_GET_PHYPATH_IDS 0x80144D29u   /* VXIOC_DATA_PHYPATH_IDS_ST */
#define VXIOC_CMD_GET_PHYPATH_INFO 0x84404D2Au  /* VXIOC_DATA_PHYPATH_INFO_ST */
#define VXIOC_CMD_GET_PHYPATH_PERF 0x83584D2Bu  /* VXIOC_DATA_PHYPATH_PERF_ST */
#define VXIOC_CMD_GET_TPG_IDS 0x80104D3Cu       /* VXIOC_DATA_TPG_IDS_ST */
#define VXIOC_CMD_GET_TPG_INFO 0x801C4D3Du      /* VXIOC_DATA_TPG_INFO_ST */
#define VXIOC_CMD_GET_TPG_NAME 0x801C4D3Eu      /* VXIOC_DATA_TPG_INFO_ST */
#define VXIOC_CMD_TURN_OFF_IO_SUSPENSION 0x80044D45u /* VXIOC_DATA_VALUE_ST: disk id */
#define VXIOC_CMD_SET_USER_CFG 0x808C4D46u      /* VXIOC_DATA_USER_CFG_ST, 44 + 96 x items */
#define VXIOC_CMD_DEL_USER_CFG 0x80484D47u      /* VXIOC_DATA_DEL_USER_CFG_ST */
#define VXIOC_CMD_START_LUN_TRESPASS 0x800C4D51u /* VXIOC_DATA_LUN_TRESPASS_ST */
#define VXIOC_CMD_GET_ALARM_ENABLE 0x80044D62u  /* VXIOC_DATA_VALUE_ST, out */
#define VXIOC_CMD_GET_RELIABILITY_ENABLE 0x80044D63u /* VXIOC_DATA_VALUE_ST, out */
#define VXIOC_CMD_GET_IO_RELIABILITY 0x80504D68u /* VXIOC_DATA_IO_RELIABILITY_ST */
#define VXIOC_CMD_CLEAR_IO_COUNT 0x80504D69u    /* VXIOC_DATA_IO_RELIABILITY_ST, not read */
#define VXIOC_CMD_GET_PERF_RECORD 0x80104D6Bu   /* VXIOC_DATA_PERF_RECORD_ST, out */
#define VXIOC_CMD_CLEAR_PHYPATH_STAT 0x84404D6Cu /* VXIOC_DATA_PHYPATH_INFO_ST, id only */

/* Sub-commands of the common request (word 0 of its record). */
#define VXIOC_COMMON_PRINT_KEY_DATA 23u
#define VXIOC_COMMON_PHYPATH_IOSTATE_SET 24u
#define VXIOC_COMMON_PATH_IOSTATE_SET 25u
#define VXIOC_COMMON_SET_PHYPATH_STATE 26u
#define VXIOC_COMMON_START_PHYPATH_CHECK 28u
#define VXIOC_COMMON_SET_KERNEL_LOG_LEVEL 29u
#define VXIOC_COMMON_SET_ALARM_INFO 30u
#define VXIOC_COMMON_SET_INTF_VERSION 31u
#define VXIOC_COMMON_SET_TIMEZONE_OFFSET 32u
#define VXIOC_COMMON_SET_TPG_ENABLE_STATE 34u
/* 35, 36, 42 and 49 have no handler in the driver; their data as the library sends it. */
#define VXIOC_COMMON_SET_TRESPASS_DELAY 35u
#define VXIOC_COMMON_SET_BUSY_DELAY 36u
#define VXIOC_COMMON_SET_ARRAY_CAPABILITY 42u
#define VXIOC_COMMON_SET_POTENTIAL_SWITCH 49u
#define VXIOC_COMMON_ADD_VENDOR_INFO 38u
#define VXIOC_COMMON_DEL_VENDOR_INFO 39u
#define VXIOC_COMMON_UPDATE_HOST_INFO 40u
#define VXIOC_COMMON_CLEAR_OBSOLETE_PHYPATH 41u
#define VXIOC_COMMON_RESERVED 44u /* answered like an unknown sub-command */
#define VXIOC_COMMON_SET_SCSI2_TO_SCSI3 44u
#define VXIOC_COMMON_SET_VX_SWITCH 45u
#define VXIOC_COMMON_SET_ALARM_SWITCH 46u
#define VXIOC_COMMON_SET_LOG_SWITCH 47u
#define VXIOC_COMMON_PRINT_STARTED 48u

#define VXIOC_COMMON_DATA_LEN 600u

/* Sub-commands 24, 25, 26 and 41: a physical path (or vlun), a path, an I/O state, an enable flag. */
struct VXIOC_COMMON_PATH_STATE_ST {
    uint32_t uiId;      /* physical path id, or the vlun id of sub-command 25 */
    uint32_t uiPathId;  /* 25 only */
    uint32_t uiIoState; /* 24 and 25: QRV_PATH_IO_STATE_T, 19 to 27 */
    uint8_t aucReserved[20];
    uint8_t ucEnable;   /* 26: 1 enable, 0 disable */
};

/* Sub-commands 38 and 39: one support-array rule, NUL-terminated texts. */
#define VXIOC_VENDOR_ID_LEN 9
#define VXIOC_PRODUCT_ID_LEN 17
#define VXIOC_DRIVER_NAME_LEN 33
struct VXIOC_COMMON_VENDOR_ST {
    char szVendorId[VXIOC_VENDOR_ID_LEN];
    char szProductId[VXIOC_PRODUCT_ID_LEN];
    char szDriverName[VXIOC_DRIVER_NAME_LEN]; /* 38 only */
};

/* Sub-command 30: one alarm command to an array. Offsets in comments count from the start of the
 * whole common record. */
struct VXIOC_DATA_ALARM_INFO_ST {
    uint32_t uiSerial;          /* 8 */
    uint32_t uiAlarmType;       /* 12 */
    uint32_t uiOpcode;          /* 16: 1 create, 2 clear */
    uint32_t uiCtrlId;          /* 20: controller 0 as 49, 1 as 50 */
    char szInitiatorWwn[241];   /* 24 */
    char szTargetWwn[241];      /* 265 */
    char szHostSerial[8];       /* 506 */
    uint8_t aucPad1[2];
    uint32_t uiArrayId;         /* 516 */
    char szArraySn[21];         /* 520 */
    uint8_t aucPad2[3];
    uint32_t uiPhyPathId;       /* 544 */
    uint32_t uiBoardType;
    uint32_t uiBoardId;
    uint32_t uiPortId;
    uint32_t uiFrameType;
    uint32_t uiFrameId;
    uint32_t uiPortType;        /* 568 */
    char szBoardDesc[17];       /* 572 */
    char szPortDesc[17];        /* 589 */
    uint8_t aucPad3[2];
};

/* Sub-command 34: enable or disable a TPG of an array; the array's capability and vendor
 * driver name come back. Offsets in comments count from the start of the whole common record. */
#define VXIOC_TPG_STATE_DRIVER_NAME_LEN 128u
struct VXIOC_COMMON_TPG_STATE_ST {
    uint32_t uiArrayId;         /* 8 */
    uint32_t uiTpgId;           /* 12 */
    uint8_t ucEnable;           /* 16: 1 enable, 0 disable */
    uint8_t aucReserved[123];
    uint32_t uiCapability;      /* 140, out */
    char szVenDriverName[VXIOC_TPG_STATE_DRIVER_NAME_LEN]; /* 144, out */
};

/* Sub-command 35: the delay, 64 bits wide, at byte 16 of the whole record. */
struct VXIOC_COMMON_TRESPASS_DELAY_ST {
    uint64_t ullReserved;       /* 8 */
    uint64_t ullDelay;          /* 16 */
};

/* Sub-command 42: an array's capability bits. */
struct VXIOC_COMMON_ARRAY_CAPABILITY_ST {
    uint32_t uiArrayId;         /* 8 */
    uint32_t uiCapability;      /* 12 */
};

/* Sub-commands 27, 37 and 43 have no handler in the driver; their data as the library sends it.
 * Offsets in comments count from the start of the whole common record. */
#define VXIOC_COMMON_SET_PHYPATH_IO_ERROR 27u
#define VXIOC_COMMON_SET_SENDIO_DELAY 37u
#define VXIOC_COMMON_SET_PATH_IO_LAG 43u
struct VXIOC_COMMON_PHYPATH_ERROR_ST {
    uint32_t uiPhyPathId;       /* 8 */
    uint8_t aucReserved[16];
    uint8_t uiDriverStaut;      /* 28: host driver status */
    uint8_t uiScsiStatus;
    uint8_t uiOpCode;           /* 30: operation code of the commands to fail */
    uint8_t uiSenseKey;
    uint8_t uiAsc;              /* 32 */
    uint8_t uiAscq;
    uint8_t uiRatio;            /* 34 */
    uint8_t ucPad;
    uint32_t uiCount;           /* 36 */
};
struct VXIOC_COMMON_PATH_IO_LAG_ST {
    uint32_t uiPathId;          /* 8 */
    uint32_t uiReserved;
    uint32_t uiHostLag;         /* 16 */
    uint32_t uiArrayLag;        /* 20 */
};
struct VXIOC_COMMON_SENDIO_DELAY_ST {
    uint32_t uiFirst;           /* 8 */
    uint8_t aucReserved[12];
    uint32_t uiSecond;          /* 24 */
};

/* The common request: a sub-command, an additional result some sub-commands write, and data
 * laid out by sub-command. Bytes a sub-command does not name come back as sent. */
typedef struct {
    uint32_t uiSubCmd;
    int32_t iResult;
    union {
        uint8_t aucData[VXIOC_COMMON_DATA_LEN];
        /* 32: hours when within -24..24, minutes otherwise */
        int32_t iTimeZoneOffset;
        uint32_t uiValue;                    /* 23, 29, 31, 36, 46: one value */
        uint8_t ucSwitch;                    /* 44, 45, 49: one switch byte */
        struct VXIOC_COMMON_TRESPASS_DELAY_ST stTrespassDelay;
        struct VXIOC_COMMON_ARRAY_CAPABILITY_ST stArrayCapability;
        struct VXIOC_COMMON_PATH_STATE_ST stPathState;
        struct VXIOC_COMMON_VENDOR_ST stVendor;
        struct VXIOC_DATA_ALARM_INFO_ST stAlarm;
        struct VXIOC_COMMON_TPG_STATE_ST stTpgState;
        struct VXIOC_COMMON_PHYPATH_ERROR_ST stPhyPathError;
        struct VXIOC_COMMON_PATH_IO_LAG_ST stPathIoLag;
        struct VXIOC_COMMON_SENDIO_DELAY_ST stSendioDelay;
    } unData;
} VXIOC_DATA_COMMON_ST;

/* Driver version (out) or base module version (in). */
typedef struct {
    uint32_t uiMajor;
    uint32_t uiMinor;
    uint32_t uiBuild;
} VXIOC_DATA_VERSION_ST;

#define VXIOC_TAKEOVER_SWITCH_GET 1u /* any other operation sets the switch */
#define VXIOC_TAKEOVER_SWITCH_RAISE 2u

typedef struct {
    uint32_t uiOperation;
    uint8_t ucRequested;    /* out (get): a takeover check was requested and not yet reported */
    uint8_t aucReserved[3]; /* returned as sent */
} VXIOC_DATA_TAKEOVER_SWITCH_ST;

/* Request 0x64: the caller sets the number of entries wanted and sends 10 + 54 x wanted bytes;
 * the driver writes the number of entries filled and the entries, packed from byte 8. */
#define VXIOC_WORKER_MAX 30u
#define VXIOC_WORKER_ENTRY_LEN 54u
#define VXIOC_WORKER_INFO_SIZE(n) (10u + VXIOC_WORKER_ENTRY_LEN * (n))
struct VXIOC_DATA_WORKER_INFO_ST {
    uint32_t uiWanted;
    uint32_t uiCount;
    uint8_t aucEntries[VXIOC_WORKER_ENTRY_LEN + 2u]; /* the first entry; more follow in a larger record */
};

/* Request 0x6D: paths held back over the path limits, then one flag byte per limit. */
struct VXIOC_DATA_PATH_SPEC_ST {
    uint64_t ullOverSpecPaths;
    uint8_t aucOverSpecKind[8];
};

/* Request 0x70: the shortest-I/O-path switch (0 off) and its level (0 TPG, otherwise port). */
struct VXIOC_DATA_ALIGNMENT_ST {
    uint32_t uiEnable;
    uint32_t uiLevel;
};

/* Request 0x72: the host's persistent-reservation key text, zero-filled after it. */
#define VXIOC_PR_KEY_LEN 64u
struct VXIOC_DATA_PR_KEY_ST {
    char szPrKey[VXIOC_PR_KEY_LEN];
};

/* Request 0x43: the registered host; only the length of its IP text is read here. */
#define VXIOC_HOST_IP_MAX 64u
struct VXIOC_DATA_REG_HOST_INFO_ST {
    uint8_t aucHead[12];
    uint32_t uiHostIpLen;
    uint8_t aucRest[260];
};

/* Requests 0x66, 0x67, 0x6A and 0x75: one value; request 0x65: eight bytes of the caller's. */
struct VXIOC_DATA_VALUE_ST {
    uint32_t uiValue;
};
struct VXIOC_DATA_VALUE64_ST {
    uint8_t aucValue[8];
};

/* Request 0x51: start a LUN trespass on every disk (type 100), the disks of one array (101) or
   the member disks of one vlun (any other type); the driver writes its result into uiResult. */
#define VXIOC_TRESPASS_ALL 100u
#define VXIOC_TRESPASS_ARRAY 101u
#define VXIOC_TRESPASS_VLUN 102u
struct VXIOC_DATA_LUN_TRESPASS_ST {
    uint32_t uiObjectType;
    uint32_t uiObjectId;
    uint32_t uiResult;
};

/* Request 0x0C: the record of one array; the library sends the id and reads the rest. */
struct VXIOC_DATA_ARRAY_INFO_ST {
    uint32_t uiArrayId;           /* 0 */
    char szArrayName[80];         /* 4 */
    uint8_t ucPad1;
    char szVendorId[8];           /* 85 */
    uint8_t ucPad2;
    char szProductId[16];         /* 94 */
    uint8_t ucPad3;
    char szRevisionId[4];         /* 111 */
    uint8_t ucPad4;
    char szArraySn[20];           /* 116 */
    uint8_t ucPad5;
    char szVendorDriverName[128]; /* 137 */
    uint8_t ucPad6;
    uint8_t bSingleTpgMode;       /* 266 */
    uint8_t aucPad7[141];
    uint32_t uiLunTrespass;       /* 408 */
    uint32_t uiIoRetryDelay;
    uint32_t uiIoRetryTimes;
    uint32_t uiIoCanHoldon;
    uint32_t uiIoHoldonTime;
    uint8_t bArrayChanged;        /* 428 */
    uint8_t aucPad8[7];
    uint32_t uiCapability;        /* 436 */
    uint8_t bIsQgwDevice;         /* 440 */
    uint8_t ucIntfVersionMajor;
    uint8_t ucIntfVersionMinor;
    uint8_t bLunPathNotRedundant; /* 443 */
};

/* Request 0x5F: the summary of one vlun; the library sends the id and reads the rest. */
struct VXIOC_DATA_VLUN_INFO_ST {
    uint32_t uiVlunId;      /* 0 */
    char szWwn[32];         /* 4 */
    uint8_t ucPad1;
    char szArraySn[20];     /* 37 */
    uint8_t ucPad2;
    uint8_t ucVlunType;     /* 58: 37 common, 38 TwinSite pair, 39 migration */
    uint8_t ucPad3;
    uint32_t uiDiskCount;   /* 60 */
    uint32_t auiDiskId[2];  /* 64 */
    uint32_t uiHoldOnTime;  /* 72, milliseconds */
    uint32_t uiHoldOnRemain;
    uint8_t bIsPeLun;       /* 80 */
    uint8_t aucPad4[3];
};

/* Request 0x02: the driver's configuration (zeroed, then three values written). */
struct VXIOC_DATA_VX_CONFIG_ST {
    uint8_t aucReserved[132];
    uint32_t uiFailBackTime;    /* 132: ms, always 600000 */
    uint32_t uiReserved;
    uint32_t uiIoRetryTimes;    /* 140 */
    uint32_t uiIoRetryDelay;    /* 144: ms */
};

/* Request 0x22: 11 nothing pending, 12 every pending work over its count, 13 still in progress. */
#define VXIOC_ATTACH_IDLE 11u
#define VXIOC_ATTACH_OVER_RETRY 12u
#define VXIOC_ATTACH_IN_PROGRESS 13u
struct VXIOC_DATA_ATTACH_STATE_ST {
    uint32_t uiPathRetryAllowed;
    uint32_t uiVlunRetryAllowed;
    uint32_t uiStatus;          /* out */
};

#ifdef __cplusplus
#include <type_traits>
static_assert(std::is_standard_layout_v<VXIOC_DATA_VX_CONFIG_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_ATTACH_STATE_ST> &&
                  std::is_standard_layout_v<VXIOC_COMMON_TPG_STATE_ST>,
              "general request records layout");
static_assert(std::is_standard_layout_v<VXIOC_DATA_COMMON_ST>, "VXIOC_DATA_COMMON_ST layout");
static_assert(std::is_standard_layout_v<VXIOC_DATA_VERSION_ST>, "VXIOC_DATA_VERSION_ST layout");
static_assert(std::is_standard_layout_v<VXIOC_DATA_TAKEOVER_SWITCH_ST>,
              "VXIOC_DATA_TAKEOVER_SWITCH_ST layout");
#endif
static_assert(sizeof(VXIOC_DATA_COMMON_ST) == 608, "VXIOC_DATA_COMMON_ST size");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, uiSubCmd) == 0, "common sub-command");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, iResult) == 4, "common result");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData) == 8, "common data");
static_assert(sizeof(VXIOC_DATA_VERSION_ST) == 12, "VXIOC_DATA_VERSION_ST size");
static_assert(offsetof(VXIOC_DATA_VERSION_ST, uiMinor) == 4, "version minor");
static_assert(offsetof(VXIOC_DATA_VERSION_ST, uiBuild) == 8, "version build");
static_assert(sizeof(VXIOC_DATA_TAKEOVER_SWITCH_ST) == 8, "VXIOC_DATA_TAKEOVER_SWITCH_ST size");
static_assert(offsetof(VXIOC_DATA_TAKEOVER_SWITCH_ST, ucRequested) == 4, "takeover flag");

/* Every code carries its record's size and the type 'M'. */
#define VXIOC_CODE_SIZE(code) (((code) >> 16) & 0x3FFFu)
#define VXIOC_CODE_TYPE(code) (((code) >> 8) & 0xFFu)
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_VERSION) == sizeof(VXIOC_DATA_VERSION_ST), "0x01 size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_TAKEOVER_SWITCH) == sizeof(VXIOC_DATA_TAKEOVER_SWITCH_ST),
              "0x0F size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_COMMON) == sizeof(VXIOC_DATA_COMMON_ST), "0x32 size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_SET_BASE_VERSION) == sizeof(VXIOC_DATA_VERSION_ST),
              "0x71 size");
static_assert(VXIOC_CODE_TYPE(VXIOC_CMD_COMMON) == VXIOC_IOC_TYPE, "request type");

#ifdef __cplusplus
static_assert(std::is_standard_layout_v<VXIOC_DATA_WORKER_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PATH_SPEC_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_ALIGNMENT_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PR_KEY_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_REG_HOST_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_ARRAY_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_VLUN_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_ALARM_INFO_ST>,
              "request records layout");
#endif
/* Common-request data, offsets from the start of the whole record. */
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stPathState.uiPathId) == 12, "path id");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stPathState.uiIoState) == 16, "io state");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stPathState.ucEnable) == 40, "enable flag");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stPhyPathError.uiDriverStaut) == 28 &&
                  offsetof(VXIOC_DATA_COMMON_ST, unData.stPhyPathError.uiOpCode) == 30 &&
                  offsetof(VXIOC_DATA_COMMON_ST, unData.stPhyPathError.uiRatio) == 34 &&
                  offsetof(VXIOC_DATA_COMMON_ST, unData.stPhyPathError.uiCount) == 36 &&
                  offsetof(VXIOC_DATA_COMMON_ST, unData.stPathIoLag.uiHostLag) == 16 &&
                  offsetof(VXIOC_DATA_COMMON_ST, unData.stPathIoLag.uiArrayLag) == 20 &&
                  offsetof(VXIOC_DATA_COMMON_ST, unData.stSendioDelay.uiSecond) == 24,
              "test sub-commands 27, 43 and 37");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stVendor.szVendorId) == 8, "vendor id");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stVendor.szProductId) == 17, "product id");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stVendor.szDriverName) == 34, "driver name");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.uiAlarmType) == 12, "alarm type");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.uiCtrlId) == 20, "alarm controller");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.szTargetWwn) == 265, "alarm target");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.szHostSerial) == 506, "alarm serial");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.uiArrayId) == 516, "alarm array");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.szArraySn) == 520, "alarm array sn");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.uiPhyPathId) == 544, "alarm phypath");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.szBoardDesc) == 572, "alarm board");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stAlarm.szPortDesc) == 589, "alarm port");
static_assert(sizeof(VXIOC_DATA_ALARM_INFO_ST) == VXIOC_COMMON_DATA_LEN, "alarm data");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stTpgState.uiTpgId) == 12, "tpg id");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stTpgState.ucEnable) == 16, "tpg enable");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stTpgState.uiCapability) == 140, "tpg cap");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stTpgState.szVenDriverName) == 144, "tpg drv");
static_assert(sizeof(VXIOC_COMMON_TPG_STATE_ST) <= VXIOC_COMMON_DATA_LEN, "tpg state data");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stTrespassDelay.ullDelay) == 16, "delay");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData.stArrayCapability.uiCapability) == 12,
              "array capability");
static_assert(sizeof(VXIOC_DATA_VX_CONFIG_ST) == 148, "VXIOC_DATA_VX_CONFIG_ST size");
static_assert(offsetof(VXIOC_DATA_VX_CONFIG_ST, uiFailBackTime) == 132, "config fail-back");
static_assert(offsetof(VXIOC_DATA_VX_CONFIG_ST, uiIoRetryTimes) == 140, "config retries");
static_assert(offsetof(VXIOC_DATA_VX_CONFIG_ST, uiIoRetryDelay) == 144, "config retry delay");
static_assert(sizeof(VXIOC_DATA_ATTACH_STATE_ST) == 12, "VXIOC_DATA_ATTACH_STATE_ST size");
static_assert(offsetof(VXIOC_DATA_ATTACH_STATE_ST, uiVlunRetryAllowed) == 4, "attach vlun count");
static_assert(offsetof(VXIOC_DATA_ATTACH_STATE_ST, uiStatus) == 8, "attach status");
static_assert(offsetof(VXIOC_DATA_LUN_TRESPASS_ST, uiObjectId) == 4, "trespass id");
static_assert(offsetof(VXIOC_DATA_LUN_TRESPASS_ST, uiResult) == 8, "trespass result");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_VX_CONFIG) == sizeof(VXIOC_DATA_VX_CONFIG_ST), "0x02");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_CHECK_ATTACH_STATE) == sizeof(VXIOC_DATA_ATTACH_STATE_ST),
              "0x22 size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_TURN_OFF_IO_SUSPENSION) == sizeof(VXIOC_DATA_VALUE_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_ALARM_ENABLE) == sizeof(VXIOC_DATA_VALUE_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_RELIABILITY_ENABLE) == sizeof(VXIOC_DATA_VALUE_ST),
              "one-word requests");

static_assert(sizeof(VXIOC_DATA_WORKER_INFO_ST) == VXIOC_WORKER_INFO_SIZE(1), "worker record");
static_assert(offsetof(VXIOC_DATA_WORKER_INFO_ST, aucEntries) == 8, "worker entries");
static_assert(sizeof(VXIOC_DATA_PATH_SPEC_ST) == 16, "VXIOC_DATA_PATH_SPEC_ST size");
static_assert(sizeof(VXIOC_DATA_ALIGNMENT_ST) == 8, "VXIOC_DATA_ALIGNMENT_ST size");
static_assert(sizeof(VXIOC_DATA_PR_KEY_ST) == 64, "VXIOC_DATA_PR_KEY_ST size");
static_assert(sizeof(VXIOC_DATA_REG_HOST_INFO_ST) == 276, "VXIOC_DATA_REG_HOST_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_REG_HOST_INFO_ST, uiHostIpLen) == 12, "host ip length");
static_assert(sizeof(VXIOC_DATA_VALUE_ST) == 4 && sizeof(VXIOC_DATA_VALUE64_ST) == 8, "values");
static_assert(sizeof(VXIOC_DATA_ARRAY_INFO_ST) == 444, "VXIOC_DATA_ARRAY_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, szVendorId) == 85, "array vendor");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, szProductId) == 94, "array product");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, szRevisionId) == 111, "array revision");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, szArraySn) == 116, "array sn");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, szVendorDriverName) == 137, "array driver");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, bSingleTpgMode) == 266, "array single tpg");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, uiLunTrespass) == 408, "array trespass");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, bArrayChanged) == 428, "array changed");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, uiCapability) == 436, "array capability");
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, bLunPathNotRedundant) == 443, "array redundancy");
static_assert(sizeof(VXIOC_DATA_VLUN_INFO_ST) == 84, "VXIOC_DATA_VLUN_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_VLUN_INFO_ST, szArraySn) == 37, "vlun array sn");
static_assert(offsetof(VXIOC_DATA_VLUN_INFO_ST, ucVlunType) == 58, "vlun type");
static_assert(offsetof(VXIOC_DATA_VLUN_INFO_ST, uiDiskCount) == 60, "vlun disk count");
static_assert(offsetof(VXIOC_DATA_VLUN_INFO_ST, uiHoldOnTime) == 72, "vlun hold-on time");
static_assert(offsetof(VXIOC_DATA_VLUN_INFO_ST, bIsPeLun) == 80, "vlun pe flag");

static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_ARRAY_INFO) == sizeof(VXIOC_DATA_ARRAY_INFO_ST), "0x0C");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_SYNC_ARRAY_INFO) == sizeof(VXIOC_DATA_ARRAY_INFO_ST), "0x0D");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_REG_HOST_INFO) == sizeof(VXIOC_DATA_REG_HOST_INFO_ST),
              "0x43 size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_VLUN_INFO) == sizeof(VXIOC_DATA_VLUN_INFO_ST), "0x5F");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_WORKER_INFO) == sizeof(VXIOC_DATA_WORKER_INFO_ST),
              "0x64 size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_REQUEST_65) == sizeof(VXIOC_DATA_VALUE64_ST), "0x65");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_START_MEMORY) == sizeof(VXIOC_DATA_VALUE_ST), "0x66");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_PATH_SPEC) == sizeof(VXIOC_DATA_PATH_SPEC_ST), "0x6D");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_ALIGNMENT) == sizeof(VXIOC_DATA_ALIGNMENT_ST), "0x70");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_CMP_HOST_PR_KEY) == sizeof(VXIOC_DATA_PR_KEY_ST), "0x72");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_SET_FAST_RECOVER) == sizeof(VXIOC_DATA_VALUE_ST), "0x75");
static_assert(sizeof(VXIOC_DATA_LUN_TRESPASS_ST) == 12, "VXIOC_DATA_LUN_TRESPASS_ST size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_START_LUN_TRESPASS) == sizeof(VXIOC_DATA_LUN_TRESPASS_ST), "0x51");

/* Vlun requests of the vlun manager. 0x5E's code carries 68 as its size, but the request table
 * copies only the 12 bytes of its record. */
#define VXIOC_CMD_GET_AGGRE_INFO 0x80104D5Cu     /* VXIOC_DATA_AGGRE_INFO_ST */
#define VXIOC_CMD_GET_TW_INFO 0x80444D5Du        /* VXIOC_DATA_TW_INFO_ST */
#define VXIOC_CMD_GET_MIGRATE_INFO 0x80444D5Eu   /* VXIOC_DATA_MIGRATE_INFO_ST (12 bytes) */
#define VXIOC_CMD_START_MIGRATION 0x800C4D60u    /* VXIOC_DATA_START_MIGRATION_ST */
#define VXIOC_CMD_CTRL_IO_SUSPENSION 0x80544D61u /* VXIOC_DATA_VLUN_INFO_ST: id and time */
#define VXIOC_CMD_RESET_CAPACITY 0x80544D74u     /* VXIOC_DATA_VLUN_INFO_ST: id */

/* Request 0x5C: type and members of a vlun. */
struct VXIOC_DATA_AGGRE_INFO_ST {
    uint32_t uiVlunId;      /* 0, in */
    uint8_t ucVlunType;     /* 4 */
    uint8_t ucDiskCount;    /* 5 */
    uint8_t aucPad[2];
    uint32_t auiDiskId[2];  /* 8 */
};

/* Request 0x5D: a TwinSite pair's settings, or (flags not 0) the defaults. */
#define VXIOC_TW_FLAG_DEFAULT_MASTER 0x1u
#define VXIOC_TW_FLAG_DEFAULT_AUTO_MODE 0x2u
struct VXIOC_DATA_TW_INFO_ST {
    uint32_t uiVlunId;      /* 0, in */
    uint8_t ucWorkMode;     /* 4 */
    char szLbMode[33];      /* 5 */
    char szMasterSn[20];    /* 38 */
    uint8_t aucPad[2];
    uint32_t uiAutoWorkMode; /* 60 */
    uint32_t uiFlags;       /* 64, in */
};

/* Request 0x5E: a migration pair's flags. */
struct VXIOC_DATA_MIGRATE_INFO_ST {
    uint32_t uiVlunId;      /* 0, in */
    uint8_t bDstIsPrior;    /* 4 */
    uint8_t bRollBack;      /* 5 */
    uint8_t aucPad[6];
};

/* Request 0x60: start or change a migration; word 8 reports 1042 when the requested side has
 * no usable path. */
struct VXIOC_DATA_START_MIGRATION_ST {
    uint32_t uiVlunId;      /* 0, in */
    uint8_t bDstIsPrior;    /* 4, in */
    uint8_t bRollBack;      /* 5, in */
    uint8_t aucPad[2];
    uint32_t uiResult;      /* 8, out */
};

#ifdef __cplusplus
static_assert(std::is_standard_layout_v<VXIOC_DATA_AGGRE_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_TW_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_MIGRATE_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_START_MIGRATION_ST>,
              "vlun request records layout");
#endif
static_assert(sizeof(VXIOC_DATA_AGGRE_INFO_ST) == 16, "VXIOC_DATA_AGGRE_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_AGGRE_INFO_ST, ucDiskCount) == 5, "aggre count");
static_assert(offsetof(VXIOC_DATA_AGGRE_INFO_ST, auiDiskId) == 8, "aggre disks");
static_assert(sizeof(VXIOC_DATA_TW_INFO_ST) == 68, "VXIOC_DATA_TW_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_TW_INFO_ST, szLbMode) == 5, "tw lb mode");
static_assert(offsetof(VXIOC_DATA_TW_INFO_ST, szMasterSn) == 38, "tw master");
static_assert(offsetof(VXIOC_DATA_TW_INFO_ST, uiAutoWorkMode) == 60, "tw auto mode");
static_assert(offsetof(VXIOC_DATA_TW_INFO_ST, uiFlags) == 64, "tw flags");
static_assert(sizeof(VXIOC_DATA_MIGRATE_INFO_ST) == 12, "VXIOC_DATA_MIGRATE_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_MIGRATE_INFO_ST, bRollBack) == 5, "migrate roll back");
static_assert(sizeof(VXIOC_DATA_START_MIGRATION_ST) == 12, "VXIOC_DATA_START_MIGRATION_ST size");
static_assert(offsetof(VXIOC_DATA_START_MIGRATION_ST, uiResult) == 8, "migration result");
static_assert(offsetof(VXIOC_DATA_VLUN_INFO_ST, uiHoldOnRemain) == 76, "vlun hold-on remain");
static_assert(offsetof(VXIOC_DATA_VLUN_INFO_ST, auiDiskId) == 64, "vlun disks");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_AGGRE_INFO) == sizeof(VXIOC_DATA_AGGRE_INFO_ST), "0x5C");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_TW_INFO) == sizeof(VXIOC_DATA_TW_INFO_ST), "0x5D");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_MIGRATE_INFO) == 68, "0x5E code size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_START_MIGRATION) == sizeof(VXIOC_DATA_START_MIGRATION_ST),
              "0x60");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_CTRL_IO_SUSPENSION) == sizeof(VXIOC_DATA_VLUN_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_RESET_CAPACITY) == sizeof(VXIOC_DATA_VLUN_INFO_ST),
              "0x61 and 0x74");

#endif

/* Records of the path manager's topology queries: id lists (a header of u32 words followed by
 * the ids; the caller sizes the record for the count it asks for) and the information records
 * of disks, logical paths, physical paths and target port groups. Text fields are NUL-padded;
 * fields the driver does not write come back as sent, so callers send zeroed records. */
#ifndef VXIOC_TOPOLOGY_H
#define VXIOC_TOPOLOGY_H

#include <stddef.h>
#include <stdint.h>

#include "vxioc_common.h"

/* Lays down the records a caller and the path manager's driver exchange to list and describe
   arrays, disks, vluns, paths and target port groups. An id list query comes first: a selector,
   where the list has one, and a capacity go in, and a count and ids come back. Disk, path,
   physical path and port group ids then select the information records, which have fixed sizes
   apart from the ids that trail the port group record. The static_asserts at the end hold sizes,
   offsets and the record sizes inside the command codes, so a moved field stops the build instead
   of shifting what the two sides read. */
#define VXIOC_ALL_ARRAYS 0x7FFFFFFFu     /* array selector of the id lists */
#define VXIOC_VLUN_LIST_CHANGED_CY 0x30B5u /* vlun ids whose capacity changed */
/* Has the same value as VXIOC_MAX_VLUN_IDS, so it is one past the last index of a table with that
   many entries. Look at both when either one changes. */
#define VXIOC_NO_VLUN_ID 16384u

/* These limits count ids, not bytes. A 0x0B record with room for 128 array ids takes 12 + 128 * 4
   = 524 bytes. */
#define VXIOC_MAX_ARRAY_IDS 128u
/* A 0x15 record for 16384 disk ids takes 20 + 16384 * 4 = 65556 bytes, far more than the 24 bytes
   its command code carries. The room has to be told through uiMax, not through the code. */
#define VXIOC_MAX_DISK_IDS 16384u
#define VXIOC_MAX_VLUN_IDS 16384u
#define VXIOC_MAX_PATH_IDS 128u
#define VXIOC_MAX_PHYPATH_IDS 4096u
#define VXIOC_MAX_TPG_IDS 32u
/* Applies to the ids after the 0x3D record: 24 + 4096 * 4 = 16408 bytes for a full list. */
#define VXIOC_MAX_TPG_PHYPATH_IDS 4096u

/* 0x0B */
struct VXIOC_DATA_ARRAY_IDS_ST {
    uint32_t uiMax;
    uint32_t uiReserved;
    uint32_t uiCount;
    /* One element stands for the whole list. For n ids allocate offsetof(auiIds) + n * 4 bytes,
       since sizeof already includes the first id: 5 ids need 12 + 20 = 32 bytes, while sizeof plus
       5 ids would give 36. */
    uint32_t auiIds[1];
};
/* 0x15 (array selector) and 0x16 (physical path id) */
struct VXIOC_DATA_DISK_IDS_ST {
    uint32_t uiArrayId;
    uint32_t uiPhyPathId;
    /* Capacity in ids. Two selectors come before it, so it sits at byte 8, against byte 0 in the
       array list and byte 4 in the other lists. */
    uint32_t uiMax;
    uint32_t uiReserved;
    /* The count is at byte 16 here, at byte 12 in the vlun list and at byte 8 in the other lists,
       so the lists cannot be read through one common header type. */
    uint32_t uiCount;
    uint32_t auiIds[1];
};
/* 0x19 */
struct VXIOC_DATA_VLUN_IDS_ST {
    uint32_t uiArrayId;
    uint32_t uiMax;
    /* This word lies between capacity and count and pushes the count to byte 12. A zeroed record
       sends kind 0. */
    uint32_t uiKind;
    uint32_t uiCount;
    uint32_t auiIds[1];
};
/* 0x1F: logical path ids of a disk */
struct VXIOC_DATA_PATH_IDS_ST {
    /* The selector is a disk id, not an array id, so VXIOC_ALL_ARRAYS has no place here. */
    uint32_t uiDiskId;
    uint32_t uiMax;
    uint32_t uiCount;
    uint32_t auiIds[1];
};
/* 0x29 */
struct VXIOC_DATA_PHYPATH_IDS_ST {
    uint32_t uiArrayId;
    uint32_t uiMax;
    uint32_t uiCount;
    /* The first three words match those of the 0x3C list, but this word moves the ids to byte 16
       instead of 12. Code shared by the two lists has to take the id offset from the type. */
    uint32_t uiReserved;
    uint32_t auiIds[1];
};
/* 0x3C */
struct VXIOC_DATA_TPG_IDS_ST {
    uint32_t uiArrayId;
    uint32_t uiMax;
    uint32_t uiCount;
    uint32_t auiIds[1];
};

/* 0x3D (information, with the group's physical path ids after it) and 0x3E (name). */
#define VXIOC_TPG_NAME_LEN 16u
/* Exactly 16 bytes, the same as VXIOC_TPG_NAME_LEN, so both members of the union below end at the
   same byte and the ids that follow stay at offset 24 for either query. */
struct VXIOC_TPG_INFO_OUT_ST {
    /* The offsets noted here count from the start of VXIOC_DATA_TPG_INFO_ST. Within this struct
       uiMax is at 0; the array id and group id in front of it add the 8. */
    uint32_t uiMax;             /* 8, in */
    uint32_t uiEnable;          /* 12 */
    uint32_t uiCount;           /* 16 */
    uint8_t bIsRemote;          /* 20 */
    uint8_t aucPad[3];
};
struct VXIOC_DATA_TPG_INFO_ST {
    uint32_t uiArrayId;
    uint32_t uiTpgId;
    /* The name shares its bytes with the information, so a name reply overwrites uiMax. A record
       used for 0x3E and then for 0x3D needs its capacity set again. */
    union {
        struct VXIOC_TPG_INFO_OUT_ST stInfo;
        char szName[VXIOC_TPG_NAME_LEN];
    } unOut;
    /* Belongs to the 0x3D query, with uiMax as capacity and uiCount as the number of ids. Room for
       n ids takes 24 + n * 4 bytes, for example 56 bytes for 8 ids. */
    uint32_t auiPhyPathIds[1];  /* 24 */
};

/* HBA queries; the driver registers no handler for them. 0x42 is an id list (capacity in word 0,
 * count in word 1, ids from word 2); 0x2C lists the physical paths of one HBA (count in word 2,
 * the HBA id in word 3, ids from word 4) in a record the caller sizes. */
#define VXIOC_CMD_GET_HBA_IDS 0x800C4D42u          /* u32 words */
/* The upper half of the code carries the record size: 0x0100 is 256, the size of
   VXIOC_DATA_HBA_INFO_ST, and an assert below keeps the two equal. */
#define VXIOC_CMD_GET_HBA_INFO_BY_WWN 0x81004D40u  /* VXIOC_DATA_HBA_INFO_ST */
#define VXIOC_CMD_GET_HBA_INFO_BY_ID 0x81004D41u   /* VXIOC_DATA_HBA_INFO_ST */
/* The size in this code is 0x358 = 856 bytes, which is the four header words (16 bytes) and 210
   ids of 4 bytes. */
#define VXIOC_CMD_GET_HBA_PHYPATH_IDS 0x83584D2Cu  /* u32 words */
#define VXIOC_HBA_WWN_LEN 242u                     /* 241 characters and a NUL */
struct VXIOC_DATA_HBA_INFO_ST {
    uint32_t uiResult;          /* 0 */
    uint32_t uiHbaId;           /* 4 */
    uint32_t uiHbaWord;         /* 8 */
    char szInitiatorWwn[VXIOC_HBA_WWN_LEN]; /* 12 */
    uint8_t ucHbaState;         /* 254 */
    /* Fills the record to 256 bytes: the name ends at 12 + 242 = 254, and the state and this byte
       take the last two. Without it the compiler would add a hidden byte for the 4-byte alignment. */
    uint8_t ucReserved;
};

/* 0x17 (by disk id) and 0x1A (by device name, offset 644). */
struct VXIOC_DATA_DISK_INFO_ST {
    uint32_t uiDiskId;          /* 0 */
    uint32_t uiVlunId;          /* 4 */
    uint32_t uiOwnerTpgId;      /* 8 */
    uint32_t uiWorkTpgId;       /* 12 */
    uint32_t uiArrayId;         /* 16 */
    uint32_t uiSpecialLun;
    uint32_t uiSpecialLunAttr;
    uint32_t uiNumOfTpgs;       /* 28 */
    uint32_t uiDiskState;       /* 32 */
    uint32_t uiVlunCmdCount;    /* 36 */
    /* Ten 32-bit words come before it, so it falls on byte 40 with no padding. One more word ahead
       of it would make the compiler insert four hidden bytes and move all that follows. */
    uint64_t ullCapacity;       /* 40: bytes */
    char szDiskAlias[256];      /* 48 */
    /* A vendor id of 8 characters fills the field and leaves no NUL inside it, so read it by its
       width and not as a C string. The same holds for the other text fields when a value has full
       length. */
    char szVendorId[8];         /* 304 */
    uint8_t aucPad1[8];
    char szProductId[16];       /* 320 */
    uint8_t aucPad2[8];
    char szRevisionId[4];       /* 344 */
    uint8_t aucPad3[4];
    char szSn[32];              /* 352 */
    uint8_t aucPad4[8];
    char szArrayName[80];       /* 392 */
    uint8_t aucPad5[8];
    char szArraySn[20];         /* 480 */
    /* Reserved bytes follow this field as they do the other text fields around it. 480 + 20 + 8
       gives 508, which is no multiple of 8, but the next member is text and needs no alignment. */
    uint8_t aucPad6[8];
    char szVenDriverName[128];  /* 508 */
    uint8_t aucPad7[8];
    char szDeviceName[40];      /* 644 */
    uint32_t uiCapability;      /* 684 */
    uint8_t bPrRegistered;      /* 688 */
    /* Written out so that ullLockKey lands on a multiple of 8: 688 + 1 + 7 = 696. */
    uint8_t aucPad8[7];
    uint64_t ullLockKey;        /* 696 */
    uint32_t uiLockState;       /* 704 */
    uint32_t uiLockType;
    uint8_t ucAPTPL;            /* 712 */
    uint8_t bWwnChanged;
    uint8_t aucPad9[2];
    int32_t iDevLunId;          /* 716 */
    /* Read this before iDevLunId. In a zeroed record the LUN id is 0, which is also a possible
       LUN, so the number alone cannot show whether it was filled in. */
    uint8_t bDevLunIdValid;     /* 720 */
    uint8_t bHasNormalPath;     /* 721 */
    uint8_t bHasDegradedPath;   /* 722 */
    uint8_t ucPad10;
    uint32_t uiPathCount;       /* 724 */
    uint32_t uiUsablePathCount; /* 728 */
    /* The 64-bit members make the size a multiple of 8, so the record would grow from 732 to 736
       bytes anyway. Naming the tail keeps it out of hidden padding. */
    uint8_t aucPad11[4];
};

/* 0x20: a logical path; its id is its physical path's id. */
struct VXIOC_DATA_PATH_INFO_ST {
    uint32_t uiDiskId;          /* 0 */
    /* Logical paths of different disks over one physical path have the same id here, so a logical
       path is named by uiDiskId and uiPathId together. */
    uint32_t uiPathId;
    uint32_t uiArrayId;
    uint32_t uiTpgId;
    uint32_t uiPathState;       /* 16 */
    uint32_t uiLunState;
    uint32_t uiIoState;         /* 24 */
    uint32_t uiCmdSuccess;
    uint32_t uiCmdBusy;
    uint32_t uiCmdTimeout;
    uint32_t uiCmdUnknownError; /* 40 */
    uint32_t uiPhyPathFailed;
    uint8_t bFailback;          /* 48 */
    uint8_t bTimeoutResetOn;
    uint8_t aucPad1[2];
    uint32_t uiSDInFlight;      /* 52 */
    uint32_t uiZero1;
    uint32_t uiPortType;        /* 60 */
    uint32_t uiZero2;
    uint32_t uiSpecialLun;      /* 68 */
    uint32_t uiHostId;
    uint32_t uiChannelId;
    uint32_t uiTgtId;           /* 80 */
    /* Brings the offset from 84 to 88, the 8-byte alignment that ullPLunId needs. */
    uint8_t aucPad2[4];
    uint64_t ullPLunId;         /* 88 */
    uint8_t bPhyPathEnable;     /* 96 */
    uint8_t bPathEnable;
    /* Runs from byte 98 to byte 170. Only byte members follow until uiCapability, so the text
       fields may start at offsets that are not aligned. */
    uint8_t aucPad3[72];
    char szArrayName[80];       /* 170 */
    uint8_t aucPad4[8];
    /* 241 bytes, one fewer than in the physical path record, so a name of full length has no NUL
       in the field. Limit a copy to the field width and add the terminator in the target. */
    char szInitiatorWWN[241];   /* 258 */
    uint8_t aucPad5[7];
    char szTargetWWN[241];      /* 506 */
    uint8_t aucPad6[7];
    char szVenDriverName[128];  /* 754 */
    uint8_t aucPad7[8];
    char szFrameDesc[33];       /* 890 */
    /* The odd lengths add up: 890 + 33 = 923 and 923 + 129 = 1052, a multiple of 4, so
       uiCapability follows without padding. A change to one length has to be made good in the
       other or by a pad. */
    char szPortLocationDesc[129]; /* 923 */
    uint32_t uiCapability;      /* 1052 */
    uint8_t aucDeviceTag[16];   /* 1056 */
    uint8_t ucPad8;
    uint8_t bWwnChanged;        /* 1073 */
    uint8_t aucPad9[2];
    uint32_t uiSharedCardFlag;  /* 1076 */
};

/* 0x2A (information) and 0x6C (clears the statistics; only the id is read). */
struct VXIOC_DATA_PHYPATH_INFO_ST {
    /* The one field that 0x6C needs. That request still takes the full 1088-byte record, because
       its code carries the same size as the 0x2A code. */
    uint32_t uiPhyPathId;       /* 0 */
    uint32_t uiArrayId;
    uint32_t uiTpgId;
    uint32_t uiState;           /* 12 */
    uint32_t uiIoState;         /* 16 */
    uint32_t uiBusyPathNum;
    uint32_t uiLunNum;          /* 24 */
    uint32_t uiPortType;
    uint32_t uiDetectStartType; /* 32 */
    uint32_t uiCheckStepShow;
    uint32_t uiCheckStep;       /* 40 */
    /* Takes the offset from 44 to 48 for the 64-bit counters that follow. */
    uint8_t aucPad1[4];
    uint64_t ullRetryCount;     /* 48 */
    uint64_t ullFailCount;      /* 56 */
    uint32_t uiOutstandingIo;   /* 64 */
    uint8_t aucPad2[4];
    uint64_t ullMaxDelay;       /* 72 */
    uint64_t ullMinDelay;
    uint64_t ullAvgDelay;       /* 88 */
    char szArrayName[80];       /* 96 */
    uint8_t aucPad3[8];
    char szInitiatorWWN[242];   /* 184: 241 bytes and a NUL */
    uint8_t aucPad4[6];
    char szTargetWWN[242];      /* 432 */
    uint8_t aucPad5[6];
    /* Here the field itself is 136 bytes, where the disk and path records have 128 bytes and 8
       reserved ones. Copying by this field's sizeof into one of those would run past its end. */
    char szVenDriverName[136];  /* 680 */
    uint32_t uiCapability;      /* 816 */
    /* Reserved space from 820 to 844, which keeps the following flag at its fixed offset. */
    uint8_t aucPad6[24];
    uint8_t bPhyPathEnable;     /* 844 */
    uint8_t aucPad7[3];
    uint32_t auiPortLocation[5]; /* 848 */
    char szBoardDesc[17];       /* 868 */
    char szPortDesc[17];        /* 885 */
    uint8_t ucIntfMajor;        /* 902 */
    uint8_t ucIntfMinor;
    char szFrameDesc[33];       /* 904 */
    char szPortLocationDesc[129]; /* 937 */
    /* The description ends at 937 + 129 = 1066; two bytes bring uiHostNo to 1068, a multiple of 4. */
    uint8_t aucPad8[2];
    uint32_t uiHostNo;          /* 1068 */
    uint32_t uiTgtId;
    uint32_t uiSharedCardFlag;  /* 1076 */
    uint32_t uiTimeoutCount;    /* 1080 */
    uint8_t aucPad9[4];
};

#ifdef __cplusplus
#include <type_traits>
/* offsetof is guaranteed to work only on standard layout types, and the checks below depend on it.
   A virtual function or a base class that also holds data would break this first. */
static_assert(std::is_standard_layout_v<VXIOC_DATA_ARRAY_IDS_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_DISK_IDS_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_VLUN_IDS_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PATH_IDS_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PHYPATH_IDS_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_TPG_IDS_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_TPG_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_DISK_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PATH_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_PHYPATH_INFO_ST> &&
                  std::is_standard_layout_v<VXIOC_DATA_HBA_INFO_ST>,
              "topology query records layout");
#endif
/* Checks the count and the start of the ids, the two places a reader of the reply depends on. The
   asserts for the other lists do the same with their own offsets. */
static_assert(offsetof(VXIOC_DATA_ARRAY_IDS_ST, uiCount) == 8 &&
                  offsetof(VXIOC_DATA_ARRAY_IDS_ST, auiIds) == 12, "0x0B header");
static_assert(offsetof(VXIOC_DATA_DISK_IDS_ST, uiPhyPathId) == 4 &&
                  offsetof(VXIOC_DATA_DISK_IDS_ST, uiMax) == 8 &&
                  offsetof(VXIOC_DATA_DISK_IDS_ST, uiCount) == 16 &&
                  offsetof(VXIOC_DATA_DISK_IDS_ST, auiIds) == 20, "0x15 header");
static_assert(offsetof(VXIOC_DATA_VLUN_IDS_ST, uiKind) == 8 &&
                  offsetof(VXIOC_DATA_VLUN_IDS_ST, uiCount) == 12 &&
                  offsetof(VXIOC_DATA_VLUN_IDS_ST, auiIds) == 16, "0x19 header");
static_assert(offsetof(VXIOC_DATA_PATH_IDS_ST, uiCount) == 8 &&
                  offsetof(VXIOC_DATA_PATH_IDS_ST, auiIds) == 12, "0x1F header");
static_assert(offsetof(VXIOC_DATA_PHYPATH_IDS_ST, uiCount) == 8 &&
                  offsetof(VXIOC_DATA_PHYPATH_IDS_ST, auiIds) == 16, "0x29 header");
static_assert(offsetof(VXIOC_DATA_TPG_IDS_ST, uiCount) == 8 &&
                  offsetof(VXIOC_DATA_TPG_IDS_ST, auiIds) == 12, "0x3C header");
/* Pins both views of the union to byte 8 and the ids to byte 24. A longer name or one more
   information word would move the ids and fail here. */
static_assert(offsetof(VXIOC_DATA_TPG_INFO_ST, unOut.stInfo.uiMax) == 8 &&
                  offsetof(VXIOC_DATA_TPG_INFO_ST, unOut.stInfo.uiEnable) == 12 &&
                  offsetof(VXIOC_DATA_TPG_INFO_ST, unOut.stInfo.uiCount) == 16 &&
                  offsetof(VXIOC_DATA_TPG_INFO_ST, unOut.stInfo.bIsRemote) == 20 &&
                  offsetof(VXIOC_DATA_TPG_INFO_ST, unOut.szName) == 8 &&
                  offsetof(VXIOC_DATA_TPG_INFO_ST, auiPhyPathIds) == 24, "0x3D header");

/* Each size is the header with one id and no tail padding, as for 0x15: 20 + 4 = 24. These sizes
   also appear in the command codes checked at the end. */
static_assert(sizeof(VXIOC_DATA_ARRAY_IDS_ST) == 16 && sizeof(VXIOC_DATA_DISK_IDS_ST) == 24 &&
                  sizeof(VXIOC_DATA_VLUN_IDS_ST) == 20 && sizeof(VXIOC_DATA_PATH_IDS_ST) == 16 &&
                  sizeof(VXIOC_DATA_PHYPATH_IDS_ST) == 20 && sizeof(VXIOC_DATA_TPG_IDS_ST) == 16 &&
                  sizeof(VXIOC_DATA_TPG_INFO_ST) == 28,
              "id list sizes");

/* The two information codes are checked here beside their record. The other two HBA codes work on
   plain u32 words and have no struct to compare with. */
static_assert(sizeof(VXIOC_DATA_HBA_INFO_ST) == 256 &&
                  offsetof(VXIOC_DATA_HBA_INFO_ST, szInitiatorWwn) == 12 &&
                  offsetof(VXIOC_DATA_HBA_INFO_ST, ucHbaState) == 254 &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_HBA_INFO_BY_WWN) == sizeof(VXIOC_DATA_HBA_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_HBA_INFO_BY_ID) == sizeof(VXIOC_DATA_HBA_INFO_ST),
              "HBA record");

/* The size alone would not notice two fields of equal width trading places, so the offsets are
   checked as well. */
static_assert(sizeof(VXIOC_DATA_DISK_INFO_ST) == 736, "VXIOC_DATA_DISK_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_DISK_INFO_ST, uiDiskState) == 32 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, ullCapacity) == 40 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szDiskAlias) == 48 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szVendorId) == 304 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szProductId) == 320 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szRevisionId) == 344 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szSn) == 352 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szArrayName) == 392 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szArraySn) == 480 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szVenDriverName) == 508 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, szDeviceName) == 644 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, uiCapability) == 684 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, bPrRegistered) == 688 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, ullLockKey) == 696 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, uiLockState) == 704 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, uiLockType) == 708 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, ucAPTPL) == 712 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, bWwnChanged) == 713 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, iDevLunId) == 716 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, bDevLunIdValid) == 720 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, bHasNormalPath) == 721 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, bHasDegradedPath) == 722 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, uiPathCount) == 724 &&
                  offsetof(VXIOC_DATA_DISK_INFO_ST, uiUsablePathCount) == 728,
              "disk information offsets");

/* 1080 is a multiple of 8, as ullPLunId requires, and uiSharedCardFlag at 1076 ends exactly there,
   so this record has no tail bytes. */
static_assert(sizeof(VXIOC_DATA_PATH_INFO_ST) == 1080, "VXIOC_DATA_PATH_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_PATH_INFO_ST, uiIoState) == 24 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, uiPhyPathFailed) == 44 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, bFailback) == 48 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, bTimeoutResetOn) == 49 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, uiSDInFlight) == 52 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, uiPortType) == 60 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, uiSpecialLun) == 68 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, uiTgtId) == 80 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, ullPLunId) == 88 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, bPhyPathEnable) == 96 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, bPathEnable) == 97 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, szArrayName) == 170 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, szInitiatorWWN) == 258 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, szTargetWWN) == 506 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, szVenDriverName) == 754 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, szFrameDesc) == 890 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, szPortLocationDesc) == 923 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, uiCapability) == 1052 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, aucDeviceTag) == 1056 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, bWwnChanged) == 1073 &&
                  offsetof(VXIOC_DATA_PATH_INFO_ST, uiSharedCardFlag) == 1076,
              "path information offsets");

/* The last counter ends at 1084 and the four reserved bytes after it complete 1088. */
static_assert(sizeof(VXIOC_DATA_PHYPATH_INFO_ST) == 1088, "VXIOC_DATA_PHYPATH_INFO_ST size");
static_assert(offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiState) == 12 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiLunNum) == 24 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiDetectStartType) == 32 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiCheckStep) == 40 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, ullRetryCount) == 48 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, ullFailCount) == 56 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiOutstandingIo) == 64 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, ullMaxDelay) == 72 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, ullAvgDelay) == 88 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szArrayName) == 96 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szInitiatorWWN) == 184 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szTargetWWN) == 432 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szVenDriverName) == 680 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiCapability) == 816 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, bPhyPathEnable) == 844 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, auiPortLocation) == 848 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szBoardDesc) == 868 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szPortDesc) == 885 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, ucIntfMajor) == 902 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szFrameDesc) == 904 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, szPortLocationDesc) == 937 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiHostNo) == 1068 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiSharedCardFlag) == 1076 &&
                  offsetof(VXIOC_DATA_PHYPATH_INFO_ST, uiTimeoutCount) == 1080,
              "physical path information offsets");

/* A record whose size changes also needs a new command code, since the code contains the size.
   Some codes share a record, such as 0x15 with 0x16, 0x3D with 0x3E and 0x2A with 0x6C, so
   resizing it for one query changes the other too. For the lists the size compared is that of the
   one-id form. */
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_ARRAY_IDS) == sizeof(VXIOC_DATA_ARRAY_IDS_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_DISK_IDS) == sizeof(VXIOC_DATA_DISK_IDS_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PHYPATH_DISK_IDS) == sizeof(VXIOC_DATA_DISK_IDS_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_VLUN_IDS) == sizeof(VXIOC_DATA_VLUN_IDS_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PATH_IDS) == sizeof(VXIOC_DATA_PATH_IDS_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PHYPATH_IDS) == sizeof(VXIOC_DATA_PHYPATH_IDS_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_TPG_IDS) == sizeof(VXIOC_DATA_TPG_IDS_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_TPG_INFO) == sizeof(VXIOC_DATA_TPG_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_TPG_NAME) == sizeof(VXIOC_DATA_TPG_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_DISK_INFO) == sizeof(VXIOC_DATA_DISK_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_DISK_INFO_BY_NAME) == sizeof(VXIOC_DATA_DISK_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PATH_INFO) == sizeof(VXIOC_DATA_PATH_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_GET_PHYPATH_INFO) == sizeof(VXIOC_DATA_PHYPATH_INFO_ST) &&
                  VXIOC_CODE_SIZE(VXIOC_CMD_CLEAR_PHYPATH_STAT) == sizeof(VXIOC_DATA_PHYPATH_INFO_ST),
              "topology query codes carry their record sizes");

#endif

// General utilities of the management library: zero-filled allocation, number and switch-word
// conversions, times, the user id, sorts of identifier arrays and result lists, bilingual text
// lookups, identifier-list parsing, text checks and masking, and the identity lookups of arrays
// and vluns.
#ifndef UIL_UTIL_H
#define UIL_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "mpi_usr.h"

#define UIL_ZMALLOC_MAX 0x40000000
#define UIL_UNKNOWN_STR "Unknown Str"
#define UIL_INPUT_IDS_TEXT_LEN 64 /* the work buffer: at most 63 characters */
#define UIL_INPUT_ID_MAX 0x10000u
#define UIL_MASK_MODE_SECURE 3
#define UIL_DEFAULT_DRIVER_NAME "kq-default"
#define UIL_DEFAULT_DRIVER_DISPLAY "Vendor-specific(DEFAULT)"
#define UIL_DISK_TPG_KEY_BOUND 32u
#define UIL_PATH_STAT_KEY_BOUND 33u
#define UIL_PATH_STAT_FLAG_LAST 1u

/* The failed-check line of the management library. */
#define UIL_LOG_CONDITION(cond) UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", cond)

/* Circular doubly linked list with a head node; the links come first in every node. */
struct UIL_LIST_HEAD_T {
    UIL_LIST_HEAD_T *next;
    UIL_LIST_HEAD_T *prev;
};

/* One target port group of a disk's detail, with the disk's paths in it. */
struct UIL_DISK_TPG_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiTpgId;
    UIL_LIST_HEAD_T stPathList;
};

/* A node of any other list ordered by a 32-bit key below 32. */
struct UIL_TPG_NODE_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiTpgId;
};

static_assert(offsetof(UIL_DISK_TPG_T, stList) == 0 &&
                  offsetof(UIL_TPG_NODE_T, stList) == 0,
              "list nodes are found from their links");

/* Rows of the bilingual text tables: the English text for language 0, else the Chinese one. */
struct UIL_TEXT_STR_ROW_T {
    const char *key;
    const char *english;
    const char *chinese;
};
struct UIL_TEXT_CHAR_ROW_T {
    uint8_t key;
    const char *english;
    const char *chinese;
};
struct UIL_TEXT_INT_ROW_T {
    uint32_t key;
    const char *english;
    const char *chinese;
};

void UIL_ListInit(UIL_LIST_HEAD_T *head);
void UIL_ListAddTail(UIL_LIST_HEAD_T *node, UIL_LIST_HEAD_T *head);
void UIL_ListDel(UIL_LIST_HEAD_T *node);
bool UIL_ListEmpty(const UIL_LIST_HEAD_T *head);

/* A zero-filled block of 1 to 0x40000000 bytes, released with free; NULL otherwise. */
void *UIL_ZMalloc(int32_t size);
/* The value's digits (0-9 then A-Z) in the buffer, a sign only for radix 10; NULL when the
 * buffer is too small (its first character then cleared) or the radix is outside 2 to 36. */
char *UIL_itoa(int32_t value, char *buf, int32_t radix, int32_t len);
/* The decimal value of a text as atoi reads it (blanks, a sign, digits up to the first other
 * character; 0 without digits), kept to 32 bits without overflowing on long digit runs. */
int32_t UIL_DecimalValue(const char *text);
/* The same reading in 64 bits, saturating at their limits, so that an id past the 32-bit range
 * can be refused rather than wrapped; and that reading cut to the signed 32-bit range. */
int64_t UIL_ReadDecimal(const char *text);
int32_t UIL_ReadDecimalInt32(const char *text);
bool UIL_ConvertStrToBool(const char *text, uint8_t *flag);      /* exactly "on" or "off" */
bool UIL_ConvertStateStrToBool(const char *text, uint8_t *flag); /* "enable" or "disable" */
bool UIL_ConvertBoolToStr(uint8_t flag, char *buf, uint32_t len);
/* The count in the largest of Byte, KB, MB, GB that divides it exactly; buffer of 15 or more
 * (counts past 32 bits may need more). */
bool UIL_ConvertByteToManual(uint64_t bytes, char *buf, uint32_t len);
int64_t UIL_GetCurrentTime(void);
/* Microseconds since the epoch. 1024 or 1030. */
MPI_RESULT_E UIL_GetDayTime(uint64_t *value);
void UIL_GetUserIdStr(char *buf, int32_t len);

void UIL_BubbleSort(uint32_t *ids, uint32_t count);
/* Ascending keys, equal keys in their first order; keys at or above the bound follow the others
 * in their first order. The statistics sort puts flagged rows last, in their first order. */
void UIL_SortDiskTpgList(UIL_LIST_HEAD_T *head);
void UIL_SortPathIoStatisticList(UIL_LIST_HEAD_T *head);
void UIL_SortTpgNodeList(UIL_LIST_HEAD_T *head);
/* Any list by a key of its nodes: ascending keys below the bound, equal keys in their first
 * order, then the nodes with keys at or above the bound in their first order. */
void UIL_SortListByKey(UIL_LIST_HEAD_T *head, uint32_t bound,
                       uint32_t (*key)(const UIL_LIST_HEAD_T *node));

const char *UIL_LookupTextByStrKey(const UIL_TEXT_STR_ROW_T *table, uint32_t rows,
                                   const char *key, uint8_t language);
const char *UIL_LookupTextByCharKey(const UIL_TEXT_CHAR_ROW_T *table, uint32_t rows, uint8_t key,
                                    uint8_t language);
const char *UIL_LookupTextByIntKey(const UIL_TEXT_INT_ROW_T *table, uint32_t rows, uint32_t key,
                                   uint8_t language);
const char *UIL_LookupTextByU32Key(const UIL_TEXT_INT_ROW_T *table, uint32_t rows, uint32_t key,
                                   uint8_t language);

/* "1;5;12": 1024 with a new array (the caller frees it) and the count; 1026 for no id, a text
 * over 63 characters or a token that is not all digits; 1030 for an id above 65536 (the array
 * pointer then NULL) or a missing text; 1037 when memory is short. */
MPI_RESULT_E UIL_ParseInputIDs(const char *text, uint32_t *count, uint32_t **ids);
void UIL_StrEraseZero(char *field, uint32_t width);
/* A cut GBK text can end in the first byte of a two-byte character: that byte is dropped. */
void UIL_EndOnWholeGbkChar(char *text);
void UIL_NormalizeArraySN(char *sn, uint32_t width);
void UIL_NormalizeAlarmArraySN(char *sn, uint32_t width);
int32_t UIL_IsValueInArray(int32_t value, const int32_t *array, uint32_t count);
/* false at the first of < > : " \ | ? * ; & $ ` line feed ! among the first count characters. */
bool UIL_IsSafeString(const char *text, uint32_t count);
/* The text in the buffer (left empty when it does not fit); mode 3 hides its first characters. */
void UIL_CopyStrWithMask(char *buf, uint32_t len, const char *text, int32_t mode);
void UIL_TransVendorDriverNamePrint(const char *name, char *out, uint32_t width);

MPI_RESULT_E UIL_GetArraySN(uint32_t arrayId, char *buf, uint32_t len);    /* 1024, 1030, 1057 */
MPI_RESULT_E UIL_GetVLunWWN(uint32_t vlunId, char *buf, uint32_t len);     /* 1024, 1030, 1039 */
MPI_RESULT_E UIL_GetVLunTypeFlag(const char *vlunIdText, char *typeFlag); /* 1024 or 1039 */

#endif

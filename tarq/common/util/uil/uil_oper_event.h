// Operation events: the table of audited operations (level, id, English and GBK Chinese
// formats), the description function of each event, and the word tables they draw from.
#ifndef UIL_OPER_EVENT_H
#define UIL_OPER_EVENT_H

#include <stdint.h>

#include "uil_oper_log.h"
#include "uil_util.h"

#define UIL_OPER_EVENT_COUNT 90
#define UIL_OPER_DSC_FUNC_COUNT 81
#define UIL_OPER_OBJ_TEXT_LEN 64      /* object texts of most descriptions */
#define UIL_OPER_OBJ_TEXT_WIDE_LEN 128 /* object texts of the algorithm and twinsite mode */
#define UIL_OPER_RETRY_PART_LEN 10    /* each part of "count;interval" */
#define UIL_OPER_VENDOR_PART_LEN 8
#define UIL_OPER_PRODUCT_PART_LEN 16

/* A row of the event table; the row number is what the description functions are given. */
struct UIL_OPER_EVENT_T {
    uint32_t uiLevel;
    uint32_t uiEventId;
    const char *pcEnglish;
    const char *pcChinese; /* GBK */
};

/* Fills the two zeroed 128-byte descriptions from the record and the event's row. */
typedef void (*UIL_OPER_DSC_FN)(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                uint32_t row);

struct UIL_OPER_DSC_FUNC_T {
    uint32_t uiEventId;
    UIL_OPER_DSC_FN pfnDsc;
};

extern const UIL_OPER_EVENT_T g_UIL_operEventTable[UIL_OPER_EVENT_COUNT];
extern const UIL_OPER_DSC_FUNC_T g_UIL_operDscFuncTable[UIL_OPER_DSC_FUNC_COUNT];

/* Word tables: English for language 0, the GBK Chinese otherwise; "Unknown Str" for a missing
 * key. */
extern const UIL_TEXT_STR_ROW_T g_UIL_operLbAlgTable[3];
extern const UIL_TEXT_STR_ROW_T g_UIL_operPathIoStateTable[6];
extern const UIL_TEXT_STR_ROW_T g_UIL_operCtrlNameTable[16];
extern const UIL_TEXT_STR_ROW_T g_UIL_operOpenCloseLbTable[2];
extern const UIL_TEXT_STR_ROW_T g_UIL_operOpenCloseTable[2];
extern const UIL_TEXT_INT_ROW_T g_UIL_operOpenCloseNumTable[2];
extern const UIL_TEXT_INT_ROW_T g_UIL_operEnableDisableTable[2];
extern const UIL_TEXT_INT_ROW_T g_UIL_operLocalRemoteTable[2];
/* Object texts by row (common, array, vlun, path), each filled with the object id. */
extern const UIL_TEXT_INT_ROW_T g_UIL_operObjTypeTable[4];

/* Both descriptions and the event's row. The row is left alone for an unknown event, and for
 * 0x5341510f (whose para is a text) when a description could not be made whole. */
void UIL_GetOperDscByEventID(uint32_t eventId, const UIL_OPER_LOG_PARA_T *para, char *english,
                             char *chinese, uint32_t *row);
/* Runs the event's description function, if it has one. */
void UIL_CallOperDscFunc(uint32_t eventId, const UIL_OPER_LOG_PARA_T *para, char *english,
                         char *chinese, uint32_t row);
/* 100 gives row 0, 101 row 1, 102 row 2, any other kind row 3. */
void UIL_GetOperObjTypeIndex(uint32_t kind, uint32_t *row);

/* The description functions. A text that does not fit is cut (a Chinese one on a whole
 * character) and ends the function, so later texts stay empty. The caller's record is never
 * changed. */
void UIL_GetOperDscWithNoneParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                 uint32_t row);
void UIL_GetOperOneParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                         uint32_t row);
void UIL_GetOperClearAlarmDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                              uint32_t row);
void UIL_GetOperTwoParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                         uint32_t row);
void UIL_GetOperArrayVlunIDParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                 uint32_t row);
void UIL_OpenCloseDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                      uint32_t row);
void UIL_OpenCloseLBDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                        uint32_t row);
/* Made with sprintf_s: a text that does not fit leaves its buffer empty. */
void UIL_OpenCloseWithOneOptionDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                   uint32_t row);
void UIL_EnableDisableDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                          uint32_t row);
void UIL_GetCtrlOper(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                     uint32_t row);
void UIL_GetQgwLocalRemoteCtrlParam(const UIL_OPER_LOG_PARA_T *para, char *english,
                                    char *chinese, uint32_t row);
void UIL_GetOperLBDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                      uint32_t row);
void UIL_GetOperTwModeDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                          uint32_t row);
void UIL_GetOperIORetryTimeDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                               uint32_t row);
void UIL_AddDelSupportArray(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                            uint32_t row);
void UIL_GetOperPathIoStateDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                               uint32_t row);
void UIL_GetOperTimeZoneDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                            uint32_t row);
void UIL_GetOperFailoverDelayDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                                 uint32_t row);
void UIL_GetOperBusyDelayDsc(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                             uint32_t row);
void UIL_GetUIDOneParam(const UIL_OPER_LOG_PARA_T *para, char *english, char *chinese,
                        uint32_t row);

#endif

// Common keys of the main configuration file: set, reset, read, the reservation key, and the
// enumeration of every common key and support-array rule into memory.
#ifndef UIL_CONF_COMMON_H
#define UIL_CONF_COMMON_H

#include "uil_conf_keys.h"

#include <stddef.h>
#include <stdint.h>

#define UIL_PARAM_TEXT_LEN 64

/* Circular doubly linked list with a head node; links come first in every record. */
typedef struct UIL_CFG_LIST_S {
    struct UIL_CFG_LIST_S *next;
    struct UIL_CFG_LIST_S *prev;
} UIL_CFG_LIST_T;

typedef struct UIL_CFG_ENUM_S UIL_CFG_ENUM_T;

/* One key-value pair; both texts at most 63 characters. */
typedef struct {
    UIL_CFG_LIST_T link;
    char *key;
    uint16_t keyLen;   /* capacity of key: 64 */
    char *value;
    uint16_t valueLen; /* capacity of value: 64 */
} UIL_PARAM_KEY_T;

/* One enumerated item: a common key (one pair) or a support-array rule (its pairs in order). */
typedef struct {
    UIL_CFG_LIST_T link;
    UIL_CFG_LIST_T keys;
    UIL_CFG_ENUM_T *owner; /* none once taken out of its context */
    char *source;          /* a rule read from a file: its bytes as they stand there; else NULL */
    uint32_t sourceLine;   /* the first line of the source */
} UIL_PARAM_ENTRY_T;

struct UIL_CFG_ENUM_S {
    uint32_t started;
    UIL_CFG_LIST_T common;
    int32_t commonCount;
    UIL_CFG_LIST_T vendor;
    int32_t vendorCount;
};

static_assert(offsetof(UIL_PARAM_KEY_T, link) == 0 && offsetof(UIL_PARAM_ENTRY_T, link) == 0,
              "list nodes are found from their links");

/* true when the key now holds the value; "default" restores the key's table default. */
bool INTF_UIL_SetCommonCfg(const char *key, const char *value);
/* 1024; 1026 when the value would break the file; 1030 otherwise. */
MPI_RESULT_E INTF_UIL_SetConfigCommonKey(const char *key, const char *value);
MPI_RESULT_E INTF_UIL_SetConfigCommonKeyDefault(const char *key);
MPI_RESULT_E INTF_UIL_GetConfigCommonKey(const char *key, char *buf, uint32_t len);
/* The digits of the file's "pr_key" line. 1024 or 1030. */
MPI_RESULT_E INTF_UIL_GetPRKeyFromCfg(char *buf, uint32_t len);

/* 1024, 1030 (the context keeps what was read), or -1 without a context. */
int32_t INTF_UIL_EnumerateConfigStart(UIL_CFG_ENUM_T *ctx);
void INTF_UIL_EnumerateConfigEnd(UIL_CFG_ENUM_T *ctx);
MPI_RESULT_E UIL_CommonParamFill(UIL_CFG_ENUM_T *ctx);

UIL_PARAM_ENTRY_T *UIL_ParamEntryAlloc(void);
UIL_PARAM_KEY_T *UIL_ParamKeyAlloc(void);
void UIL_ParamKeyFree(UIL_PARAM_KEY_T *key);
/* Takes every pair out of the entry and frees it, then the entry. */
void UIL_ParamEntryFree(UIL_PARAM_ENTRY_T *entry);

/* Entry list helpers shared by the common and the rule halves. */
void UIL_CfgListInit(UIL_CFG_LIST_T *head);
bool UIL_CfgListEmpty(const UIL_CFG_LIST_T *head);
void UIL_CfgListAddTail(UIL_CFG_LIST_T *node, UIL_CFG_LIST_T *head);
void UIL_CfgListAddHead(UIL_CFG_LIST_T *node, UIL_CFG_LIST_T *head);
void UIL_CfgListDel(UIL_CFG_LIST_T *node);

#endif

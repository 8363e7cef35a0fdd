// Support-array rules of the "[vendors]" section: the rule line's format and parse, the rule
// entry's accessors, and the enumeration of the file's rules.
#ifndef UIL_CONF_RULE_H
#define UIL_CONF_RULE_H

#include "uil_conf_common.h"

#include <stdint.h>

#define UIL_VENDOR_MAX_TOKENS 18
#define UIL_VENDOR_PAIR_LEN 128
#define UIL_VENDOR_LEN 9   /* vendor id buffer: 8 characters */
#define UIL_PRODUCT_LEN 17 /* product id buffer: 16 characters */
#define UIL_RULE_LINE_LEN 512

typedef struct {
    const char *word;   /* the command line's driver word */
    const char *driver; /* name of the vendor-support driver */
} UIL_VENDOR_DRIVER_NAME_T;

extern const UIL_VENDOR_DRIVER_NAME_T g_uilVendorDriverNameTable[1];

/* A line cleaned in mode 1 (changed in place) into pairs of the entry: 1024 when it is a rule,
 * 1030 when it is not. A pair's key is a rule key or a unique abbreviation of one; the full key
 * is stored. (The file's own rules are read with exact keys.) */
MPI_RESULT_E UIL_ParseVendorLine(char *line, UIL_PARAM_ENTRY_T *entry);
/* Takes the tokens (NULL after the last) into pairs; the three buffers are work space. */
MPI_RESULT_E UIL_ParseKey(char *const *tokens, char *pair, uint32_t pairLen, char *key,
                          uint32_t keyLen, char *value, uint32_t valueLen, int32_t *count,
                          UIL_PARAM_ENTRY_T *entry);
/* The rule line of the entry; false when a value is missing, would break the file or the line
 * does not fit. */
bool UIL_FormatRulerToBuf(const UIL_PARAM_ENTRY_T *entry, char *buf, uint32_t size);
bool UIL_GetParamEntryKeyvalue(const UIL_PARAM_ENTRY_T *entry, const char *key, char *buf,
                               int32_t size);
bool UIL_GetParamEntryVendorProduct(const UIL_PARAM_ENTRY_T *entry, char *vendor,
                                    int32_t vendorSize, char *product, int32_t productSize);
/* position "Head" makes the pair the first one; any other text the last. */
bool UIL_AddParamEntryKeyvalue(UIL_PARAM_ENTRY_T *entry, const char *key, const char *value,
                               const char *position);
bool UIL_IsSameVendorRule(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b);
UIL_PARAM_ENTRY_T *UIL_AllocVendorParaEntry(const char *vendor, const char *product,
                                            const char *driver);
/* 1024 when the texts can stand in a rule line (non-empty vendor and product within the widths
 * of the rule keys, nothing that would break the file); 1026 otherwise. */
MPI_RESULT_E UIL_CheckVendorRuleTexts(const char *vendor, const char *product, const char *driver);

/* Reads the file's rules into the vendor half, in place of any rules it held. */
MPI_RESULT_E UIL_VendorParamFill(UIL_CFG_ENUM_T *ctx);
int32_t INTF_UIL_EnumerateVendorConfigStart(UIL_CFG_ENUM_T *ctx);
void INTF_UIL_EnumerateVendorConfigEnd(UIL_CFG_ENUM_T *ctx);
const char *UIL_GetVendorDriverName(const char *word);

#endif

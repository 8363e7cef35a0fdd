// Key tables of the main configuration file /etc/vx_plus.conf: the management library's rows
// (kinds, defaults, ranges, words) and the driver's rows, kept side by side and cross-checked.
#ifndef VX_CONF_KEYS_H
#define VX_CONF_KEYS_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#define VX_CONF_FILE_PATH "/etc/vx_plus.conf"
#define VX_CONF_BAK_FILE_PATH "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"
#define VX_CONF_SECTION_COMMON "[common]"
#define VX_CONF_SECTION_VENDORS "[vendors]"
#define VX_CONF_MAX_WORDS 4

/* ---- Management library rows ---- */

typedef enum {
    UIL_PARAM_KIND_NUMBER = 121,
    UIL_PARAM_KIND_TEXT = 122,
    UIL_PARAM_KIND_NUMBER_OR_TEXT = 123, /* a value that passes the digits test is a number */
} UIL_PARAM_KIND_E;

#define UIL_CFG_TABLE_COMMON 411
#define UIL_CFG_TABLE_VENDOR 412
#define UIL_CFG_COMMON_KEY_COUNT 35
#define UIL_CFG_VENDOR_KEY_COUNT 4

typedef struct {
    const char *key;
    int32_t numDefault;       /* -1 in text rows */
    const char *textDefault;  /* NULL: no text default */
    UIL_PARAM_KIND_E kind;
    int32_t min;              /* inclusive range of a number key; -1 in text rows */
    int32_t max;
    const char *words[VX_CONF_MAX_WORDS];
    int32_t wordCount;        /* 0: any text; -1 in number rows */
    int32_t maxLen;           /* longest text value; -1 in number rows */
} UIL_CFG_PARAM_T;

static_assert(std::is_standard_layout_v<UIL_CFG_PARAM_T>);
static_assert(sizeof(UIL_PARAM_KIND_E) == 4);

#define UIL_NUM_ROW(k, def, lo, hi) \
    { k, def, nullptr, UIL_PARAM_KIND_NUMBER, lo, hi, {nullptr, nullptr, nullptr, nullptr}, -1, -1 }
#define UIL_TEXT_ROW(k, def, len, n, w0, w1, w2, w3) \
    { k, -1, def, UIL_PARAM_KIND_TEXT, -1, -1, {w0, w1, w2, w3}, n, len }
#define UIL_ANY_TEXT_ROW(k, def, len) \
    UIL_TEXT_ROW(k, def, len, 0, nullptr, nullptr, nullptr, nullptr)

/* The defaults of the two stack sizes lie below their minimum and "off" is not a word of
 * lb_controller: restoring those defaults is refused by the value check. */
inline constexpr UIL_CFG_PARAM_T g_uilCommonParamTable[UIL_CFG_COMMON_KEY_COUNT] = {
    UIL_NUM_ROW("version", 2, 2, 65535),
    UIL_NUM_ROW("max_usi_threads", 6, 1, 16),
    UIL_NUM_ROW("usi_step_size", 3, 1, 256),
    UIL_ANY_TEXT_ROW("vlun_vendor_id", "copy", 8),
    UIL_ANY_TEXT_ROW("vlun_product_id", "copy", 16),
    UIL_ANY_TEXT_ROW("vlun_revision_id", "copy", 4),
    UIL_NUM_ROW("non_vlun_cmd_stack_size", 120, 128, 65535),
    UIL_NUM_ROW("vlun_cmd_stack_size", 120, 1024, 65535),
    UIL_NUM_ROW("disk_timeout", 120, 0, 65535),
    UIL_NUM_ROW("max_qdepth_per_disk", 1024, 16, 8192),
    UIL_NUM_ROW("max_busy_retries", 30, 0, 128),
    UIL_NUM_ROW("busy_retry_delay", 10, 1, 300),
    UIL_NUM_ROW("ping_delay", 20, 1, 120),
    UIL_NUM_ROW("failback_interval", 60, 10, 360),
    UIL_NUM_ROW("failover_interval", 60, 10, 360),
    UIL_TEXT_ROW("default_failback", "auto", 64, 3, "auto", "manual", "disable", nullptr),
    UIL_TEXT_ROW("default_failover", "auto", 64, 3, "auto", "manual", "disable", nullptr),
    UIL_TEXT_ROW("cluster_support", "disable", 64, 2, "enable", "disable", nullptr, nullptr),
    UIL_ANY_TEXT_ROW("log_disk", "disable", 64),
    UIL_NUM_ROW("vlun_attach_interval", 10, 1, 360),
    UIL_NUM_ROW("vlun_detach_interval", 10, 1, 360),
    UIL_NUM_ROW("path_discovery_interval", 10, 1, 360),
    UIL_NUM_ROW("cmd_array_timeout", 1800, 1, 3600),
    UIL_NUM_ROW("cmd_tpg_timeout", 600, 1, 3600),
    UIL_TEXT_ROW("lb_controller", "off", 64, 2, "0", "1", nullptr, nullptr),
    UIL_TEXT_ROW("default_loadbalance", "round-robin", 64, 4, "disable", "round-robin",
                 "min-queue-depth", "min-task"),
    UIL_TEXT_ROW("lun_trespass", "off", 64, 2, "on", "off", nullptr, nullptr),
    UIL_NUM_ROW("path_failback_time", 600, 0, 1200),
    UIL_NUM_ROW("holdon_timeout", 600, 0, 600),
    UIL_NUM_ROW("max_cmd_retries", 15, 0, 128),
    UIL_NUM_ROW("cmd_retry_delay", 5, 1, 120),
    UIL_ANY_TEXT_ROW("pr_key", nullptr, 64),
    UIL_NUM_ROW("timezone_offset", 0, -1440, 1440),
    UIL_NUM_ROW("lb_min_io", 1, 1, 1024),
    UIL_NUM_ROW("takeover_scsi_device", 0, 0, 1),
};

inline constexpr UIL_CFG_PARAM_T g_uilVendorParamTable[UIL_CFG_VENDOR_KEY_COUNT] = {
    UIL_ANY_TEXT_ROW("ruler_name", "Ruler_QRV_stub", 64),
    UIL_ANY_TEXT_ROW("vendor_id", "QRV", 8),
    UIL_ANY_TEXT_ROW("product_id", "VIRTUAL-DISK", 16),
    UIL_ANY_TEXT_ROW("driver", "dft", 64),
};

#undef UIL_NUM_ROW
#undef UIL_TEXT_ROW
#undef UIL_ANY_TEXT_ROW

/* ---- Driver rows (configuration store) ---- */

#define KCF_PROPERTY_NUMBER 0x14DU
#define KCF_PROPERTY_STRING 0x14EU
#define KCF_PROPERTY_CHECKED 5U
#define KCF_PROPERTY_UNCHECKED 6U
#define KCF_COMMON_KEY_COUNT 37
#define KCF_VENDOR_KEY_COUNT 18

typedef struct {
    const char *key;
    uint32_t kind;   /* KCF_PROPERTY_NUMBER or KCF_PROPERTY_STRING */
    uint32_t check;  /* KCF_PROPERTY_CHECKED or KCF_PROPERTY_UNCHECKED */
    int32_t min;
    int32_t max;
    const char *words[VX_CONF_MAX_WORDS]; /* unused slots NULL */
} KCF_PROPERTY_T;

static_assert(std::is_standard_layout_v<KCF_PROPERTY_T>);

#define KCF_NUM(k, lo, hi) \
    { k, KCF_PROPERTY_NUMBER, KCF_PROPERTY_CHECKED, lo, hi, {nullptr, nullptr, nullptr, nullptr} }
#define KCF_STR(k) \
    { k, KCF_PROPERTY_STRING, KCF_PROPERTY_UNCHECKED, 0, 0, {nullptr, nullptr, nullptr, nullptr} }
#define KCF_WORDS(k, w0, w1, w2, w3) \
    { k, KCF_PROPERTY_STRING, KCF_PROPERTY_CHECKED, 0, 0, {w0, w1, w2, w3} }

/* The first 35 rows are the library's common keys in the same order; the driver accepts two more
 * and caps the two stack sizes at 2048. */
inline constexpr KCF_PROPERTY_T g_stKCFCommonProperty[KCF_COMMON_KEY_COUNT] = {
    KCF_NUM("version", 2, 65535),
    KCF_NUM("max_usi_threads", 1, 16),
    KCF_NUM("usi_step_size", 1, 256),
    KCF_STR("vlun_vendor_id"),
    KCF_STR("vlun_product_id"),
    KCF_STR("vlun_revision_id"),
    KCF_NUM("non_vlun_cmd_stack_size", 128, 2048),
    KCF_NUM("vlun_cmd_stack_size", 1024, 2048),
    KCF_NUM("disk_timeout", 0, 65535),
    KCF_NUM("max_qdepth_per_disk", 16, 8192),
    KCF_NUM("max_busy_retries", 0, 128),
    KCF_NUM("busy_retry_delay", 1, 300),
    KCF_NUM("ping_delay", 1, 120),
    KCF_NUM("failback_interval", 10, 360),
    KCF_NUM("failover_interval", 10, 360),
    KCF_WORDS("default_failback", "auto", "manual", "disable", nullptr),
    KCF_WORDS("default_failover", "auto", "manual", "disable", nullptr),
    KCF_WORDS("cluster_support", "enable", "disable", nullptr, nullptr),
    KCF_STR("log_disk"),
    KCF_NUM("vlun_attach_interval", 1, 360),
    KCF_NUM("vlun_detach_interval", 1, 360),
    KCF_NUM("path_discovery_interval", 1, 360),
    KCF_NUM("cmd_array_timeout", 1, 3600),
    KCF_NUM("cmd_tpg_timeout", 1, 3600),
    KCF_WORDS("lb_controller", "0", "1", nullptr, nullptr),
    KCF_WORDS("default_loadbalance", "disable", "round-robin", "min-queue-depth", "min-task"),
    KCF_WORDS("lun_trespass", "on", "off", nullptr, nullptr),
    KCF_NUM("path_failback_time", 0, 1200),
    KCF_NUM("holdon_timeout", 0, 600),
    KCF_NUM("max_cmd_retries", 0, 128),
    KCF_NUM("cmd_retry_delay", 1, 120),
    KCF_STR("pr_key"),
    KCF_NUM("timezone_offset", -1440, 1440),
    KCF_NUM("lb_min_io", 1, 1024),
    KCF_NUM("takeover_scsi_device", 0, 1),
    KCF_WORDS("preferred_lb", "rr.tpg", "rr.array", "rr.block", nullptr),
    KCF_NUM("step_size", 1, 65535),
};

// Built-in value of "pr_key" when the file sets none: every host without its own key shares it.
inline constexpr const char *g_pcKCFPrKeyBuiltIn = "90817263";
// The value the configuration template ships with; hosts that keep it share it too.
inline constexpr const char *g_pcKCFPrKeyTemplate = "5960";

inline constexpr KCF_PROPERTY_T g_stKCFVendorProperty[KCF_VENDOR_KEY_COUNT] = {
    KCF_STR("ruler_name"),
    KCF_STR("vendor_id"),
    KCF_STR("product_id"),
    KCF_STR("revision_id"),
    KCF_STR("sn"),
    KCF_NUM("disk_timeout", 0, 65535),
    KCF_NUM("max_qdepth_per_disk", 128, 2048),
    KCF_STR("driver"),
    KCF_WORDS("loadbalance", "disable", "round-robin", "min-queue-depth", nullptr),
    KCF_WORDS("failback", "auto", "manual", "disable", nullptr),
    KCF_WORDS("failover", "auto", "manual", "disable", nullptr),
    KCF_NUM("max_cmd_retries", 0, 128),
    KCF_NUM("cmd_retry_delay", 1, 60),
    KCF_NUM("max_busy_retries", 0, 128),
    KCF_NUM("busy_retry_delay", 1, 60),
    KCF_STR("lb"),
    KCF_WORDS("fb", "auto", "manual", nullptr, nullptr),
    KCF_WORDS("fo", "auto", "manual", nullptr, nullptr),
};

#undef KCF_NUM
#undef KCF_STR
#undef KCF_WORDS

namespace vxconf_detail {

constexpr bool same_text(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

}  // namespace vxconf_detail

/* ---- The driver's reading of one key = value pair ----
 * The driver's store keeps a pair by these routines; a program that must know which line of the
 * file the driver takes a key from asks the same ones. */

/* The number the driver makes of a value (its blanks and quotes already taken out), as its atoi
 * does: leading blanks, one sign, then the decimal digits up to the first other character (none
 * gives 0), wrapping around in 32 bits. So "x7" and "'7'" are 0 and "7abc" is 7. */
constexpr int32_t KCF_PropertyNumber(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    while (*text == ' ') {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') {
        ++text;
    }
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

/* The row of a pair's key: the first row whose key begins with it. An abbreviated key thus passes
 * its row's check, but it is kept under the key as written, which a lookup of the full key never
 * finds. NULL for none. */
constexpr const KCF_PROPERTY_T *KCF_PropertyOf(const KCF_PROPERTY_T *rows, uint32_t count, const char *key)
{
    if (rows == nullptr || key == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const char *a = rows[i].key;
        const char *b = key;
        for (; *b != '\0' && *a == *b; ++a, ++b) {
        }
        if (*b == '\0') {
            return &rows[i];
        }
    }
    return nullptr;
}

/* Whether the driver keeps a pair of the row with this value: any value of an unchecked row, a
 * number (KCF_PropertyNumber) within the row's range, or one of the row's words. */
constexpr bool KCF_PropertyTakes(const KCF_PROPERTY_T *row, const char *value)
{
    if (row == nullptr || value == nullptr) {
        return false;
    }
    if (row->check != KCF_PROPERTY_CHECKED) {
        return true;
    }
    if (row->kind == KCF_PROPERTY_NUMBER) {
        const int32_t number = KCF_PropertyNumber(value);
        return number >= row->min && number <= row->max;
    }
    for (const char *word : row->words) {
        if (word != nullptr && vxconf_detail::same_text(word, value)) {
            return true;
        }
    }
    return false;
}

/* ---- Agreement between the two sides, checked at compile time ---- */

namespace vxconf_detail {

/* Every library common key is the driver's key of the same row, with the same kind and words. */
constexpr bool common_tables_agree()
{
    for (size_t i = 0; i < UIL_CFG_COMMON_KEY_COUNT; ++i) {
        const UIL_CFG_PARAM_T &u = g_uilCommonParamTable[i];
        const KCF_PROPERTY_T &k = g_stKCFCommonProperty[i];
        if (!same_text(u.key, k.key)) {
            return false;
        }
        const bool number = u.kind == UIL_PARAM_KIND_NUMBER;
        if (number != (k.kind == KCF_PROPERTY_NUMBER)) {
            return false;
        }
        if (number && u.min != k.min) {
            return false;
        }
        for (int w = 0; !number && w < VX_CONF_MAX_WORDS; ++w) {
            const char *uw = w < u.wordCount ? u.words[w] : nullptr;
            if (!same_text(uw, k.words[w])) {
                return false;
            }
        }
    }
    return true;
}

/* Every library rule key is a driver rule key holding text. */
constexpr bool vendor_tables_agree()
{
    for (size_t i = 0; i < UIL_CFG_VENDOR_KEY_COUNT; ++i) {
        bool found = false;
        for (size_t j = 0; j < KCF_VENDOR_KEY_COUNT; ++j) {
            if (same_text(g_uilVendorParamTable[i].key, g_stKCFVendorProperty[j].key)) {
                found = g_stKCFVendorProperty[j].kind == KCF_PROPERTY_STRING;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

static_assert(common_tables_agree(), "common key tables of library and driver disagree");
static_assert(vendor_tables_agree(), "rule key tables of library and driver disagree");

}  // namespace vxconf_detail

#endif

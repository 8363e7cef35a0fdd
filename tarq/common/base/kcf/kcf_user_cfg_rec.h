// Records of the user-configuration management requests (set items, delete items), shared by
// the driver and the programs that send them.
#ifndef KCF_USER_CFG_REC_H
#define KCF_USER_CFG_REC_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

typedef enum {
    KCF_USER_CFG_COMMON = 100,
    KCF_USER_CFG_ARRAY = 101,
    KCF_USER_CFG_LUN = 102,
} KCF_USER_CFG_TYPE_E;

constexpr uint32_t KCF_USER_CFG_NAME_LEN = 33;
constexpr uint32_t KCF_USER_CFG_KEY_LEN = 32;
constexpr uint32_t KCF_USER_CFG_VALUE_LEN = 64;
constexpr uint32_t KCF_USER_CFG_DEL_KEY_LEN = 35;
constexpr uint32_t KCF_USER_CFG_MAX_ITEMS = 1024;

struct USER_CFG_ITEM_ST {
    char acKey[KCF_USER_CFG_KEY_LEN];
    char acValue[KCF_USER_CFG_VALUE_LEN];
};
static_assert(sizeof(USER_CFG_ITEM_ST) == 96);

// A 44-byte header followed by uiCount items; the record declares room for one.
struct VXIOC_DATA_USER_CFG_ST {
    uint32_t uiType;
    char acObjectName[KCF_USER_CFG_NAME_LEN];
    uint8_t aucPad[3];
    uint32_t uiCount;
    USER_CFG_ITEM_ST astItems[1];
};
static_assert(std::is_standard_layout_v<VXIOC_DATA_USER_CFG_ST>);
static_assert(offsetof(VXIOC_DATA_USER_CFG_ST, acObjectName) == 4);
static_assert(offsetof(VXIOC_DATA_USER_CFG_ST, uiCount) == 40);
static_assert(offsetof(VXIOC_DATA_USER_CFG_ST, astItems) == 44);
static_assert(sizeof(VXIOC_DATA_USER_CFG_ST) == 140);
constexpr uint32_t VXIOC_USER_CFG_HEAD_LEN = 44;

struct VXIOC_DATA_DEL_USER_CFG_ST {
    uint32_t uiType;
    char acObjectName[KCF_USER_CFG_NAME_LEN];
    char acKey[KCF_USER_CFG_DEL_KEY_LEN];
};
static_assert(std::is_standard_layout_v<VXIOC_DATA_DEL_USER_CFG_ST>);
static_assert(offsetof(VXIOC_DATA_DEL_USER_CFG_ST, acKey) == 37);
static_assert(sizeof(VXIOC_DATA_DEL_USER_CFG_ST) == 72);

#endif

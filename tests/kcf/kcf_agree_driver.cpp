// The rules the driver's configuration store takes from the main file.
#include "kcf.h"
#include "kcf_agree_readers.h"

namespace kcftest {

std::vector<std::string> DriverRules()
{
    if (INTF_KCF_Init() != MPI_RET_OK) {
        return {"<not loaded>"};
    }
    std::vector<std::string> out;
    // The list is a ring whose head is a bare link in the table and not an entry, so the walk
    // starts behind it and ends on coming back to it; an empty list gives no lap.
    USI_LIST_T *head = &g_stKCFTable.stVendors.stEntries;
    for (USI_LIST_T *n = head->pstNext; n != head; n = n->pstNext) {
        const KCF_ENTRY_T *entry = USI_LIST_ENTRY(n, KCF_ENTRY_T, stList);
        std::string vendor;
        std::string product;
        for (USI_LIST_T *k = entry->stKeys.pstNext; k != &entry->stKeys; k = k->pstNext) {
            const KCF_KEY_T *key = USI_LIST_ENTRY(k, KCF_KEY_T, stList);
            const std::string name(key->acKey, key->uiKeyLen);
            // The first non-empty value of a key counts; a later pair of the same key in the rule
            // changes nothing.
            if (name == "vendor_id" && vendor.empty()) vendor.assign(key->acValue, key->uiValueLen);
            if (name == "product_id" && product.empty()) product.assign(key->acValue, key->uiValueLen);
        }
        out.push_back(vendor + "|" + product);
    }
    // INTF_KCF_Init keeps a store that is still up, so without this stop the next case would get
    // the rules of the file before it.
    INTF_KCF_Fini();
    return out;
}

std::string DriverCommonValue(const char *key)
{
    if (INTF_KCF_Init() != MPI_RET_OK) {
        return "<not loaded>";
    }
    char value[KCF_TEXT_LEN] = {0};
    uint32_t len = 0;
    const MPI_RESULT_E ret = INTF_KCF_CommonLookup(key, value, sizeof(value), &len);
    INTF_KCF_Fini();
    return ret == MPI_RET_OK ? std::string(value, len) : "<none>";
}

int32_t DriverNumber(const char *text)
{
    return MPI_atoi(text);
}

}  // namespace kcftest

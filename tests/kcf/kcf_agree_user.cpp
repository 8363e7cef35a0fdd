// The rules the management library and the device programs' reader take from the main file.
#include "kcf_agree_readers.h"
#include "uil_conf_common.h"
#include "uil_conf_rule.h"
#include "uil_init.h"
#include "util_rule_reader.h"
#include "vx_root.h"

#include <filesystem>

namespace kcftest {

bool PrepareUserReaders()
{
    // With the error code given, create_directories reports a failure there instead of throwing;
    // the result of this function rests on the log paths alone.
    std::error_code ec;
    std::filesystem::create_directories(vxroot::path("/opt/Varnex_NVMe/log"), ec);
    return UIL_InitLogFilePaths() == MPI_RET_OK;
}

std::vector<std::string> LibraryRules()
{
    UIL_CFG_ENUM_T ctx;
    std::vector<std::string> out;
    // A start that fails leaves the list empty and not "<not loaded>", so it never equals a
    // driver's store that did not load.
    if (INTF_UIL_EnumerateVendorConfigStart(&ctx) == MPI_RET_OK) {
        for (const UIL_CFG_LIST_T *n = ctx.vendor.next; n != &ctx.vendor; n = n->next) {
            // The cast takes the link for the entry itself, which holds only while the link is the
            // first member of UIL_PARAM_ENTRY_T.
            const auto *entry = reinterpret_cast<const UIL_PARAM_ENTRY_T *>(n);
            char vendor[UIL_PARAM_TEXT_LEN] = {0};
            char product[UIL_PARAM_TEXT_LEN] = {0};
            (void)UIL_GetParamEntryKeyvalue(entry, "vendor_id", vendor, sizeof(vendor));
            (void)UIL_GetParamEntryKeyvalue(entry, "product_id", product, sizeof(product));
            out.push_back(std::string(vendor) + "|" + product);
        }
    }
    INTF_UIL_EnumerateVendorConfigEnd(&ctx);
    return out;
}

std::vector<std::string> DeviceRules()
{
    std::vector<std::string> out;
    // As with the library, a failed start and a file without rules both give an empty list; the
    // product list is freed in either case.
    if (UDEV_InitConfig()) {
        for (const UDEV_PRODUCT_RULE_T *r = g_udevProductList.next; r != &g_udevProductList; r = r->next) {
            out.push_back(std::string(r->vendor_id) + "|" + r->product_id);
        }
    }
    UDEV_FreeProductList();
    return out;
}

bool LibrarySetsCommonKey(const char *key, const char *value)
{
    return INTF_UIL_SetConfigCommonKey(key, value) == MPI_RET_OK;
}

std::string LibraryCommonValue(const char *key)
{
    char value[UIL_PARAM_TEXT_LEN] = {0};
    // The text is copied into the returned string before the local buffer goes away.
    return INTF_UIL_GetConfigCommonKey(key, value, sizeof(value)) == MPI_RET_OK ? value : "<none>";
}

}  // namespace kcftest

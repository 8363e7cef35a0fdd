// A management program of the end-to-end tests: one request through the user-space library per
// run, its answer printed on one line. The root prefix comes from VARNEX_ROOT.
//   e2e_uia_client common <sub-command>   -> "<result>"
//   e2e_uia_client attach|detach <text>   -> "<result>"
//   e2e_uia_client list                   -> "list:<device numbers>" or "fail"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uil_init.h"
#include "util_misc_ioctl.h"
#include "util_uia_ioctl.h"
#include "vxioc_common.h"

namespace {

int Common(const char *arg)
{
    if (UIA_OpenCtrlDevice() != 1024) {
        return 1030;
    }
    VXIOC_DATA_COMMON_ST rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiSubCmd = static_cast<uint32_t>(strtoul(arg, nullptr, 10));
    int rc = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &rec, sizeof(rec));
    UIA_CloseCtrlDevice();
    return rc;
}

int Misc(const std::string &op, const char *text)
{
    if (INTF_UTIL_MiscIoctlInit() != 1024) {
        return 1030;
    }
    int rc = op == "attach" ? INTF_UTIL_MiscIoctlAdd(text) : INTF_UTIL_MiscIoctlRemove(text);
    INTF_UTIL_MiscIoctlFini();
    return rc;
}

std::string List()
{
    if (INTF_UTIL_MiscIoctlInit() != 1024) {
        return "fail";
    }
    char *list = INTF_UTIL_MiscIoctlGet();
    INTF_UTIL_MiscIoctlFini();
    if (list == nullptr) {
        return "fail";
    }
    std::string out = std::string("list:") + list;
    free(list);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (UIL_InitLogFilePaths() != 1024 || argc < 2) {
        return 2;
    }
    const std::string op = argv[1];
    if (op == "list") {
        printf("%s\n", List().c_str());
    } else if (argc == 3 && op == "common") {
        printf("%d\n", Common(argv[2]));
    } else if (argc == 3 && (op == "attach" || op == "detach")) {
        printf("%d\n", Misc(op, argv[2]));
    } else {
        return 2;
    }
    return 0;
}

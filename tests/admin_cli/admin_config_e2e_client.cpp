// What the end-to-end tests of the configuration commands ask the driver, one request per run:
//   admin_config_e2e_client perfrecord  -> "<result> <switch> <duration> <start time>"
//   admin_config_e2e_client vlun <id>   -> "<result> <wwn>"
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uil_array_switch.h"
#include "uil_init.h"
#include "uil_vlun_ctrl.h"
#include "util_uia_ioctl.h"

int main(int argc, char **argv)
{
    if (UIL_InitLogFilePaths() != 1024 || argc < 2 || UIA_OpenCtrlDevice() != 1024) {
        return 2;
    }
    const std::string op = argv[1];
    if (op == "perfrecord") {
        VXIOC_DATA_PERF_RECORD_ST rec = {};
        const int32_t rc = INTF_UIL_GetDriverPerfRecordInfo(&rec);
        printf("%d %u %u %" PRIu64 "\n", rc, rec.ucEnable, rec.uiDuration, rec.ullStart);
    } else if (argc == 3 && op == "vlun") {
        UIL_VLUN_INFO_T info = {};
        const int32_t rc = INTF_UIL_GetVLunInfoStart(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)), &info);
        printf("%d %s\n", rc, info.szWwn);
    } else {
        return 2;
    }
    UIA_CloseCtrlDevice();
    return 0;
}

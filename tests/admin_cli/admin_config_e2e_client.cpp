// What the end-to-end tests of the configuration commands ask the driver, one request per run:
//   admin_config_e2e_client perfrecord  -> "<result> <switch> <duration> <start time>"
//   admin_config_e2e_client vlun <id>   -> "<result> <wwn>"
//   admin_config_e2e_client phypaths <array id> -> "<result> <id>:<tpg>:<enable>:<state text, blanks as _> ..."
//   admin_config_e2e_client retries     -> "<result> <driver's I/O retries> <their delay in ms>"
//   admin_config_e2e_client push        -> "<result>" of the whole user configuration sent as the
//                                          daemon sends it at its start
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uil_array_switch.h"
#include "uil_id_list.h"
#include "uil_init.h"
#include "uil_phypath_query.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_parse.h"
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
    } else if (argc == 3 && op == "phypaths") {
        VXIOC_DATA_PHYPATH_IDS_ST *ids = nullptr;
        const int32_t rc = UIL_EnumeratePhyPathIdsStart(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)), &ids);
        printf("%d", rc);
        for (uint32_t i = 0; rc == 1024 && i < ids->uiCount; ++i) {
            UIL_PATH_INFO_T info = {};
            if (INTF_UIL_GetPhyPathInfo(ids->auiIds[i], &info) != 1024) continue;
            std::string state = info.pcStateText != nullptr ? info.pcStateText : "-";
            for (char &c : state) c = c == ' ' ? '_' : c;
            printf(" %u:%u:%u:%s", ids->auiIds[i], info.uiTpgId, info.bPhyPathEnable, state.c_str());
        }
        printf("\n");
        if (rc == 1024) UIL_EnumeratePhyPathIdsEnd(ids);
    } else if (op == "retries") {
        // What the driver runs with.
        VXIOC_DATA_VX_CONFIG_ST cfg = {};
        const int32_t rc = INTF_UIA_Ioctl(VXIOC_CMD_GET_VX_CONFIG, &cfg, sizeof(cfg));
        printf("%d %u %u\n", rc, cfg.uiIoRetryTimes, cfg.uiIoRetryDelay);
    } else if (op == "push") {
        printf("%d\n", UIL_CfgInit() == 1024 ? INTF_UIL_CfgParse() : 2);
    } else {
        return 2;
    }
    UIA_CloseCtrlDevice();
    return 0;
}

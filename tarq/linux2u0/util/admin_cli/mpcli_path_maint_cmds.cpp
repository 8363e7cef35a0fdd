// "clear obsolete_path": removing a physical path that is no longer usable and carries no logical
// path; and the HBA state test of a path.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_object_cmds.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "uil_hba_query.h"
#include "uil_oper_log.h"
#include "uil_path_state.h"
#include "uil_phypath_query.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

// Removes one physical path by id, and separately tests whether a path's HBA is enabled. The
// removal parses the id, confirms that the path exists, makes the clearing call and logs its
// outcome before printing a message chosen by the return code. Usage errors come before the log
// record is filled and leave no operation log entry.
constexpr uint32_t kEventClearObsolete = 0x5341513a;

constexpr char kClearObsoleteUsage[] =
    "Error: Invalid input!\nUsage:\n           -- clear obsolete_path path_id=<ID>\n";

}  // namespace

uint8_t MPCLI_ClearObsoletePath(uint32_t argc, char **argv)
{
    UIL_OPER_LOG_PARA_T para;
    UIL_PATH_INFO_T stPath;
    if (memset_s(&para, sizeof(para), 0, sizeof(para)) != EOK ||
        memset_s(&stPath, sizeof(stPath), 0, sizeof(stPath)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return 0;
    }
    uint32_t pathId = 0;
    uint32_t count = 0;
    // Both tests must precede the input text and the parser, which work on argv.
    if (argc != 2 || argv == nullptr) {
        MPCLI_PrintText(kClearObsoleteUsage);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    if (!MPCLI_ParseIdList(argv[1], "path_id", &pathId, 1, &count, MPCLI_ID_KIND_PATH) ||
        count == 0) {
        MPCLI_PrintText(kClearObsoleteUsage);
        return 0;
    }
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%d",
                   (int32_t)pathId) == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return 0;
    }
    // The query serves as an existence test: the fields of stPath are not read afterwards. A
    // missing path is still logged, with result 0.
    if (INTF_UIL_GetPhyPathInfo(pathId, &stPath) != MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, "clear", acInput, kEventClearObsolete, 0, &para);
        (void)printf("The path whose ID is %u does not exist.\n", pathId);
        (void)fflush(stdout);
        return 0;
    }
    const int32_t ret = INTF_UIL_ClearObsoletePath(MPCLI_ORIGIN, (int32_t)pathId, &para);
    // One value serves as the logged result and as the return value, so the two cannot disagree.
    const uint8_t ok = ret == MPI_RET_OK ? 1 : 0;
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, "clear", acInput, kEventClearObsolete, ok, &para);
    if (ok == 1) {
        // Two refusals have their own text, because the user can act on them: a logical path still
        // uses the physical one, or the path is not faulty.
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
    } else if (ret == MPI_RET_PHYPATH_IN_USE) {
        MPCLI_PrintText("Logic Path is exist, Please delete it before you do this command.\n");
    } else if (ret == MPI_RET_PHYPATH_NOT_FAULTY) {
        MPCLI_PrintText("Physic path is not fault, can't execute this command.\n");
    } else {
        MPCLI_PrintInternalError();
    }
    return ok;
}

// The HBA is found by the initiator WWN, which is copied into the same structure that the query
// then fills.
uint8_t MPCLI_CheckHbaInfo(const UIL_PATH_INFO_T *path)
{
    UIL_HBA_INFO_T stHba = {};
    // The null test must stay first, since the copy reads through path. The copy is limited to one
    // byte less than the field, which leaves room for the terminator.
    if (path == nullptr ||
        strncpy_s(stHba.szInitiatorWwn, sizeof(stHba.szInitiatorWwn), path->szInitiatorWwn,
                  sizeof(stHba.szInitiatorWwn) - 1) != EOK ||
        INTF_UIL_GetHbaInfoByWwn(&stHba) != MPI_RET_OK) {
        MPCLI_PrintInternalError();
        return 0;
    }
    // Only state 1 counts as enabled; any other value is reported as disabled.
    if (stHba.ucHbaState != 1) {
        MPCLI_PrintText("The path cannot be enabled since the HBA is in disabled state.\n");
        return 0;
    }
    return 1;
}

// "start pathcheck": the driver's manual link check on up to eight physical paths; the outcome
// shows later as the check state of "show path".
#include <cstdio>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_object_cmds.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "uil_path_check.h"
#include "uil_util.h"

namespace {

// Requests a link check for each path in the list, once the user has agreed. The words are checked
// before the question, so a bad list gets the usage text and no prompt. A request that fails is
// reported by its path id and the loop goes on with the next one. The closing message tells only
// whether the requests were sent, not what the checks found.
constexpr char kPathCheckUsage[] =
    "Error: Invalid input!\nUsage:\n           -- start pathcheck path_id=<ID1,ID2,...>\n";
constexpr char kPathCheckQuestion[] =
    "The path check will last about 3 minutes and will consume some bandwidth resources. \nAre "
    "you sure you want to continue? [y,n]: ";

}  // namespace

uint8_t MPCLI_StartPhyPathCheck(uint32_t argc, char **argv)
{
    if (argc != 2 || argv == nullptr) {
        MPCLI_PrintText(kPathCheckUsage);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    uint32_t ids[MPCLI_ID_LIST_MAX] = {0};
    uint32_t count = 0;
    // The upper limit on count keeps the loop below inside ids.
    if (!MPCLI_ParseIdList(argv[1], "path_id", ids, MPCLI_ID_LIST_MAX, &count, MPCLI_ID_KIND_PATH) ||
        count == 0 || count > MPCLI_ID_LIST_MAX) {
        MPCLI_PrintText(kPathCheckUsage);
        return 0;
    }
    // Asked before the first request, so a refusal leaves no path with a check started.
    if (!MPCLI_GetUserConfirm(kPathCheckQuestion)) {
        UIL_LOG(KLS_LOG_INFO, "%s", MPCLI_MSG_USER_NO);
        return 1;
    }
    // One failed request turns this false for good, which selects the second closing message.
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t state = 0;
        if (INTF_UIL_StartPhyPathCheck(MPCLI_ORIGIN, ids[i], &state, acInput) != MPI_RET_OK) {
            (void)printf("Failed to start the phypath %u health status check.\n", ids[i]);
            (void)fflush(stdout);
            all = false;
        }
    }
    MPCLI_PrintText(all ? "Check path command send on all pathes successfully, use \"show "
                          "path\"command to investigate the check result.\n"
                        : "Check path command send on some specific pathes unsuccessfully, use "
                          "\"show path\"command to investigate the check result.\n");
    // Failed requests show in the printed text only; the command itself still counts as done.
    return 1;
}

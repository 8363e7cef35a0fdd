// The whole-file check of the main configuration file before a rewrite.
#include "uil_conf_check.h"

#include "uil_cfg_cause.h"
#include "uil_conf_io.h"
#include "util_conf_verdict.h"
#include "util_fixed_open.h"

#include <errno.h>

#include <string>

MPI_RESULT_E UIL_ConfCheckBeforeRewrite(const char *path)
{
    std::string content;
    if (path == nullptr || !UIL_ConfReadAll(path, content)) {
        /* What is no regular file is never rewritten; its open recorded the cause. */
        return path != nullptr && errno == UTIL_FIXED_NOT_REGULAR ? MPI_RET_FAIL : MPI_RET_OK;
    }
    UTIL_CONF_VERDICT_T verdict = {};
    if (UTIL_ConfJudge(content.data(), content.size(), &verdict) == UTIL_CONF_SOUND) {
        return MPI_RET_OK;
    }
    char cause[UIL_CFG_CAUSE_LEN];
    UTIL_ConfVerdictCause(&verdict, cause, sizeof(cause));
    UIL_CfgCauseSet(path, "%s", cause);
    return MPI_RET_FAIL;
}

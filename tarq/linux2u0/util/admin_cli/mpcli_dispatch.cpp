// The dispatcher of the command tables: the word checks of a whole command, the search of a
// table for a word, and the root rule that every level applies before it runs a row.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_cfg_cause.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

std::atomic<uid_t (*)(void)> g_mpcliUid{getuid};
std::atomic<gid_t (*)(void)> g_mpcliGid{getgid};

/* What a user other than root may run, when its group is root's. */
const char *const g_mpcliNonRootWords[] = {"help", "show", "version", "array", "path", "vlun"};

void Refuse(const char *message)
{
    (void)fputs(message, stdout);
    (void)fflush(stdout);
    MPCLI_PrintUsage();
}

/* The length checks of every word: false refuses the command. The joined text only bounds the
 * check; a word that cannot be joined ends the command without a message (*silent). */
bool CheckWords(uint32_t argc, char **argv, bool *silent)
{
    char acJoined[MPCLI_CMD_TEXT_LEN] = {0};
    for (uint32_t i = 0; i < argc; ++i) {
        if (strlen(acJoined) >= MPCLI_CMD_TEXT_LEN - 1) {
            break;
        }
        if (!MPCLI_IsValidLengthForArgv(argv[i], MPCLI_FILE_NAME_PATTERN)) {
            return false;
        }
        char acWord[MPCLI_WORD_LEN] = {0};
        if (snprintf_s(acWord, sizeof(acWord), sizeof(acWord) - 1, " %s", argv[i]) == -1) {
            UIL_LOG_CONDITION("(-1 == iErrno)");
            *silent = true;
            return false;
        }
        if (strncat_s(acJoined, sizeof(acJoined), acWord,
                      MPCLI_CMD_TEXT_LEN - 1 - strlen(acJoined)) != EOK) {
            UIL_LOG_CONDITION("(EOK != iErrno)");
            *silent = true;
            return false;
        }
    }
    return true;
}

}  // namespace

void MPCLI_SetIdHooks(uid_t (*uidFn)(void), gid_t (*gidFn)(void))
{
    g_mpcliUid.store(uidFn != nullptr ? uidFn : getuid);
    g_mpcliGid.store(gidFn != nullptr ? gidFn : getgid);
}

bool MPCLI_IsValidLengthForArgv(const char *word, const char *pattern)
{
    if (word == nullptr || pattern == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return false;
    }
    const size_t len = strlen(word);
    if (len < MPCLI_SHORT_WORD_LEN) {
        return true;
    }
    return len < MPCLI_WORD_LEN && strstr(word, pattern) != nullptr;
}

namespace {

uint8_t RunCmd(uint32_t argc, char **argv)
{
    if (argv == nullptr) {
        Refuse(MPCLI_MSG_NEED_MORE);
        return 0;
    }
    bool silent = false;
    if (argc > MPCLI_MAX_WORDS || !CheckWords(argc, argv, &silent)) {
        if (!silent) {
            Refuse(MPCLI_MSG_NOT_ALLOWED_INPUT);
        }
        return 0;
    }
    const char *name = MPCLI_GetProgramName();
    if (argc > 0 && name != nullptr && argv[0] != nullptr && strcmp(argv[0], name) == 0) {
        return MPCLI_ExecuteParameter(argv[1], argc - 1, argv + 1, MPCLI_TOP_ROWS,
                                      g_mpcliTopOption);
    }
    return MPCLI_ExecuteParameter(argv[0], argc, argv, MPCLI_TOP_ROWS, g_mpcliTopOption);
}

}  // namespace

uint8_t MPCLI_NewCmd(uint32_t argc, char **argv)
{
    // A command that fails because of a configuration file keeps its own message and gets one
    // more line on standard error naming the file and why; a cause left by an earlier command of
    // the session does not count.
    UIL_CfgCauseClear();
    const uint8_t result = RunCmd(argc, argv);
    if (result != 1) {
        UIL_CfgCausePrint();
    }
    UIL_CfgCauseClear();
    return result;
}

uint8_t MPCLI_ExecuteParameter(const char *keyword, uint32_t argc, char **argv, uint32_t rows,
                               const MPCLI_OPTION_T *table)
{
    if (keyword == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "optionStr");
        return 0;
    }
    if (table == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "optionStruc");
        return 0;
    }
    if (argv == nullptr) {
        Refuse(MPCLI_MSG_NEED_MORE);
        return 0;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        if (strcmp(table[i].pcKeyword, keyword) != 0) {
            continue;
        }
        if (table[i].ucAllowed != 1) {
            Refuse(MPCLI_MSG_ROW_NOT_ALLOWED);
            return 0;
        }
        return MPCLI_CallOptionHandler(argc, argv, &table[i]);
    }
    Refuse(MPCLI_MSG_NOT_SUPPORTED);
    return 0;
}

bool MPCLI_IsRootOnlyOption(const MPCLI_OPTION_T *row)
{
    if (g_mpcliGid.load()() != 0) {
        return true;
    }
    for (const char *word : g_mpcliNonRootWords) {
        if (strcmp(row->pcKeyword, word) == 0) {
            return false;
        }
    }
    return true;
}

bool MPCLI_CallerIsRoot(void)
{
    return g_mpcliUid.load()() == 0;
}

uint8_t MPCLI_CallOptionHandler(uint32_t argc, char **argv, const MPCLI_OPTION_T *row)
{
    if (argv == nullptr) {
        Refuse(MPCLI_MSG_NEED_MORE);
        return 0;
    }
    if (!MPCLI_CallerIsRoot() && MPCLI_IsRootOnlyOption(row)) {
        (void)fputs(MPCLI_MSG_RUN_AS_ROOT, stdout);
        (void)fflush(stdout);
        return 0;
    }
    return row->pfnHandler(argc, argv);
}

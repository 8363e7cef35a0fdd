// The check and dispatch of a verb's sub-command word.
#include "mpcli_verb_common.h"

#include <cstdio>
#include <cstring>

#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

// Guards and forwards a verb's sub-command: both dispatchers first run the same word check, which
// prints the usage text on failure, and then look argv[1] up in the caller's table. Either one
// returns 0 when the check fails.
bool MPCLI_VerbHasSubWord(uint32_t argc, char **argv)
{
    if (argc > 1 && argv != nullptr && argv[0] != nullptr && argv[1] != nullptr) {
        return true;
    }
    (void)fputs(MPCLI_MSG_NEED_MORE, stdout);
    (void)fflush(stdout);
    MPCLI_PrintUsage();
    return false;
}

uint8_t MPCLI_DispatchSubWord(uint32_t argc, char **argv, uint32_t rows,
                              const MPCLI_OPTION_T *table)
{
    if (!MPCLI_VerbHasSubWord(argc, argv)) {
        return 0;
    }
    // Shifting by one makes the sub-command the new argv[0]: three words starting at the verb
    // become two.
    return MPCLI_ExecuteParameter(argv[1], argc - 1, argv + 1, rows, table);
}

uint8_t MPCLI_DispatchSubWordCopy(uint32_t argc, char **argv, uint32_t rows,
                                  const MPCLI_OPTION_T *table)
{
    if (!MPCLI_VerbHasSubWord(argc, argv)) {
        return 0;
    }
    char acSub[MPCLI_SUB_WORD_LEN] = {0};
    // The count includes the terminator, so the longest accepted word has 64 characters.
    if (strncpy_s(acSub, sizeof(acSub), argv[1], strlen(argv[1]) + 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return 0;
    }
    return MPCLI_ExecuteParameter(acSub, argc - 1, argv + 1, rows, table);
}

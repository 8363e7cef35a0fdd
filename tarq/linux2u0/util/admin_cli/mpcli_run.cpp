// The two run modes: one command from the program arguments, or lines read at the prompt and cut
// into words until "quit" or the end of input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_shell.h"
#include "mpcli_term.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

enum class LineCut { kReady, kPending, kFailed };

/* Cuts line (changed in place) into at most 8 words. A word that fails the length rule, or a
 * ninth word, is left pending; after "supportarraylist" the rest of the line, blanks kept, is one
 * word, taken from copy (the line as it was). */
LineCut CutLine(char *line, const char *copy, char **words, uint32_t *count)
{
    char *context = nullptr;
    char *token = strtok_s(line, " ", &context);
    bool restOfLine = false;
    uint32_t n = 0;
    while (token != nullptr) {
        if (!MPCLI_IsValidLengthForArgv(token, MPCLI_FILE_NAME_PATTERN)) {
            *count = n;
            return LineCut::kPending;
        }
        if (restOfLine) {
            if (strncpy_s(words[n], MPCLI_WORD_LEN, copy + (token - line), MPCLI_WORD_LEN - 1) !=
                EOK) {
                return LineCut::kFailed;
            }
            *count = n + 1;
            return LineCut::kReady;
        }
        const size_t len = strlen(token);
        const size_t take = len + 1 < MPCLI_WORD_LEN - 1 ? len + 1 : MPCLI_WORD_LEN - 1;
        if (strncpy_s(words[n], MPCLI_WORD_LEN, token, take) != EOK) {
            return LineCut::kFailed;
        }
        restOfLine = restOfLine || MPCLI_IsSupportArrayListWord(token);
        ++n;
        token = strtok_s(nullptr, " ", &context);
        if (token != nullptr && n == MPCLI_MAX_WORDS) {
            *count = n;
            return LineCut::kPending;
        }
    }
    *count = n;
    return LineCut::kReady;
}

}  // namespace

bool MPCLI_IsSupportArrayListWord(const char *word)
{
    return word != nullptr && strcmp(word, MPCLI_SUPPORT_ARRAY_LIST_WORD) == 0;
}

uint8_t MPCLI_CliExe(char **words)
{
    if (words == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return 0;
    }
    MPCLI_DropKeysAhead();
    for (;;) {
        char *line = MPCLI_Readline(MPCLI_PROMPT, MPCLI_GetCmdCount());
        if (line == nullptr || line[0] == '\0') {
            /* The end of input is taken as "quit": nothing more can be typed. */
            if (MPCLI_InputEnded()) {
                return 1;
            }
            continue;
        }
        if (strcmp(line, MPCLI_QUIT_WORD) == 0) {
            return 1;
        }
        char acCopy[MPCLI_LINE_LEN];
        bool cleared = true;
        for (uint32_t i = 0; i < MPCLI_MAX_WORDS; ++i) {
            cleared = cleared && memset_s(words[i], MPCLI_WORD_LEN, 0, MPCLI_WORD_LEN) == EOK;
        }
        if (!cleared || strncpy_s(acCopy, sizeof(acCopy), line, sizeof(acCopy) - 1) != EOK) {
            UIL_LOG_CONDITION("(iErrno != EOK)");
            continue;
        }
        acCopy[sizeof(acCopy) - 1] = '\0';
        if (line[strspn(line, " ")] == '\0') {
            UIL_LOG_CONDITION("(NULL == pcTmp)");
            continue;
        }
        uint32_t count = 0;
        const LineCut cut = CutLine(line, acCopy, words, &count);
        if (cut == LineCut::kPending) {
            (void)fputs(MPCLI_MSG_NOT_ALLOWED_INPUT, stdout);
            (void)fflush(stdout);
            MPCLI_PrintUsage();
            continue;
        }
        if (cut == LineCut::kFailed) {
            UIL_LOG_CONDITION("(bFlag == MPI_TRUE)");
            continue;
        }
        (void)MPCLI_NewCmd(count, words);
        MPCLI_IncCmdCount();
    }
}

uint8_t MPCLI_Run(int argc, char **argv)
{
    if (argc > 1) {
        if (strcmp(argv[1], MPCLI_QUIT_WORD) == 0) {
            return 1;
        }
        if (strcmp(argv[1], MPCLI_DEBUG_WORD) == 0) {
            return argc > 2 ? MPCLI_NewCmd((uint32_t)(argc - 2), argv + 2) : 1;
        }
        return MPCLI_NewCmd((uint32_t)(argc - 1), argv + 1);
    }
    auto **words = static_cast<char **>(MPCLI_ZMalloc(MPCLI_MAX_WORDS * sizeof(char *)));
    if (words == nullptr) {
        return 0;
    }
    bool allocated = true;
    for (uint32_t i = 0; i < MPCLI_MAX_WORDS && allocated; ++i) {
        words[i] = static_cast<char *>(MPCLI_ZMalloc(MPCLI_WORD_LEN));
        allocated = words[i] != nullptr;
    }
    const uint8_t result = allocated ? MPCLI_CliExe(words) : 0;
    for (uint32_t i = 0; i < MPCLI_MAX_WORDS; ++i) {
        free(words[i]);
    }
    free(words);
    return result;
}

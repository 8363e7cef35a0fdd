// The y/n question before an operation with a wide effect, and the command text that every
// changing command hands to the operation log.
#include <cstdio>
#include <cstring>

#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

// Asks until a line holds exactly one letter, y or n, and separately joins a command's words into
// one text. In the question loop each pass first judges the characters read by the pass before,
// then asks again if they gave no decision. "y" and Enter gives true, while "yes" is read to its
// end and asked again.
bool MPCLI_GetUserConfirm(const char *question)
{
    int answer = EOF;
    int second = EOF;
    bool asked = false;
    for (;;) {
        (void)putchar('\n');
        /* Nothing more can be typed: the question is answered "no". */
        if (asked && (answer == EOF || second == EOF)) {
            (void)fflush(stdout);
            return false;
        }
        if (asked && second == '\n' && (answer == 'y' || answer == 'n')) {
            (void)fflush(stdout);
            return answer == 'y';
        }
        (void)fputs(question, stdout);
        (void)fflush(stdout);
        asked = true;
        answer = MPCLI_GetInputChar();
        second = answer == EOF ? EOF : MPCLI_GetInputChar();
        if (second != '\n' && second != EOF) {
            int c = MPCLI_GetInputChar();
            while (c != '\n' && c != EOF) {
                c = MPCLI_GetInputChar();
            }
            // Input that ends inside an overlong line is marked here, so the next pass answers
            // "no" instead of asking a closed input forever.
            if (c == EOF) {
                second = EOF;
            }
        }
    }
}

void MPCLI_GetUserInput(int32_t argc, char **argv, char *out, int32_t size)
{
    if (out == nullptr || size <= 0 || memset_s(out, (size_t)size, 0, (size_t)size) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", "(EOK != iErrno)");
        return;
    }
    for (int32_t i = 0; i < argc && argv != nullptr; ++i) {
        const size_t used = strlen(out);
        if (used >= MPCLI_CMD_TEXT_MAX) {
            break;
        }
        // Room for the leading space and 63 characters. A longer word makes the write return -1
        // and ends the joining, with the earlier words left in out.
        char acWord[65] = {0};
        if (snprintf_s(acWord, sizeof(acWord), sizeof(acWord) - 1, " %s", argv[i]) == -1) {
            UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", "(-1 == iErrno)");
            return;
        }
        if (strncat_s(out, (size_t)size, acWord, MPCLI_CMD_TEXT_MAX - used) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", "(EOK != iErrno)");
            return;
        }
    }
}

// Command tables and the dispatch of a command's words through them, with the root rule and the
// checks of the words before dispatch.
#ifndef MPCLI_DISPATCH_H
#define MPCLI_DISPATCH_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#define MPCLI_MAX_WORDS 8
#define MPCLI_WORD_LEN 256       /* a word of at most 255 characters */
#define MPCLI_SHORT_WORD_LEN 64  /* words below this length always pass */
#define MPCLI_FILE_NAME_PATTERN "file_name="
#define MPCLI_SUB_WORD_LEN 65    /* the sub-command copy of the verbs */
#define MPCLI_CMD_TEXT_LEN 513

#define MPCLI_MSG_NEED_MORE "Error: Need more option\n"
#define MPCLI_MSG_NOT_ALLOWED_INPUT "Error: not allowed input.\n"
#define MPCLI_MSG_NOT_SUPPORTED "Error: Input Option is not supported.\n"
#define MPCLI_MSG_ROW_NOT_ALLOWED "Error: not allowed input\n"
#define MPCLI_MSG_RUN_AS_ROOT "please exit and run as root!\n"

/* A command handler: argv[0] is the word that selected its row; 1 done, 0 refused or failed. */
typedef uint8_t (*MPCLI_OPTION_FN)(uint32_t argc, char **argv);

/* One row of a command table. */
struct MPCLI_OPTION_T {
    const char *pcKeyword;
    const char *pcHelp; /* "" where the row has none */
    MPCLI_OPTION_FN pfnHandler;
    uint8_t ucAllowed;  /* 1: the row may run */
};

#define MPCLI_TOP_ROWS 12
#define MPCLI_SHOW_ROWS 15
#define MPCLI_SET_ROWS 40
#define MPCLI_START_ROWS 5
#define MPCLI_CLEAR_ROWS 4
#define MPCLI_ADD_ROWS 1
#define MPCLI_DEL_ROWS 2
#define MPCLI_CHECK_ROWS 1
#define MPCLI_STOP_ROWS 1
#define MPCLI_RESTORE_ROWS 1
#define MPCLI_HELP_ROWS 13
#define MPCLI_SET_NO_VALUE_ROWS 3

extern const MPCLI_OPTION_T g_mpcliTopOption[MPCLI_TOP_ROWS];
extern const MPCLI_OPTION_T g_mpcliShowOption[MPCLI_SHOW_ROWS];
extern const MPCLI_OPTION_T g_mpcliSetOption[MPCLI_SET_ROWS];
extern const MPCLI_OPTION_T g_mpcliStartOption[MPCLI_START_ROWS];
extern const MPCLI_OPTION_T g_mpcliClearOption[MPCLI_CLEAR_ROWS];
extern const MPCLI_OPTION_T g_mpcliAddOption[MPCLI_ADD_ROWS];
extern const MPCLI_OPTION_T g_mpcliDelOption[MPCLI_DEL_ROWS];
extern const MPCLI_OPTION_T g_mpcliCheckOption[MPCLI_CHECK_ROWS];
extern const MPCLI_OPTION_T g_mpcliStopOption[MPCLI_STOP_ROWS];
extern const MPCLI_OPTION_T g_mpcliRestoreOption[MPCLI_RESTORE_ROWS];
extern const MPCLI_OPTION_T g_mpcliHelpOption[MPCLI_HELP_ROWS];
/* The "set" sub-commands written without "=" and a value, ended by NULL. */
extern const char *const g_mpcliSetNoValueOption[MPCLI_SET_NO_VALUE_ROWS + 1];

uint8_t MPCLI_NewCmd(uint32_t argc, char **argv);
uint8_t MPCLI_ExecuteParameter(const char *keyword, uint32_t argc, char **argv, uint32_t rows,
                               const MPCLI_OPTION_T *table);
uint8_t MPCLI_CallOptionHandler(uint32_t argc, char **argv, const MPCLI_OPTION_T *row);
bool MPCLI_IsRootOnlyOption(const MPCLI_OPTION_T *row);
/* Whether the caller runs as root, by the same user id the root rule reads. */
bool MPCLI_CallerIsRoot(void);
bool MPCLI_IsValidLengthForArgv(const char *word, const char *pattern);
bool MPCLI_CheckTypeInvlaid(const char *key, const char *word);

/* The verbs: argv[0] is the verb, argv[1] the sub-command word. */
uint8_t MPCLI_Show(uint32_t argc, char **argv);
uint8_t MPCLI_Set(uint32_t argc, char **argv);
uint8_t MPCLI_Start(uint32_t argc, char **argv);
uint8_t MPCLI_Clear(uint32_t argc, char **argv);
uint8_t MPCLI_Add(uint32_t argc, char **argv);
uint8_t MPCLI_Del(uint32_t argc, char **argv);
uint8_t MPCLI_Check(uint32_t argc, char **argv);
uint8_t MPCLI_Stop(uint32_t argc, char **argv);
uint8_t MPCLI_Restore(uint32_t argc, char **argv);

/* The real user and group ids the root rule reads; NULL restores getuid and getgid. */
void MPCLI_SetIdHooks(uid_t (*uidFn)(void), gid_t (*gidFn)(void));

#endif

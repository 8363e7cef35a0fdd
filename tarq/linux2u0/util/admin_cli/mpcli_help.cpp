// The verbs help and ?: the usage text, the help of a verb, and the help text of one row of a
// verb's table. The help table is searched like every table, with the root rule.
#include "mpcli_help.h"

#include <cstdio>
#include <cstring>

#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_util.h"

namespace {

void PrintFlush(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

/* The refusal of a help handler: the invalid-input text and the help line of "help". */
uint8_t RefuseHelp(void)
{
    PrintFlush(MPCLI_HELP_INVALID MPCLI_USAGE_E01 "\n");
    return 0;
}

/* help <verb> alone asks for a sub-command; help <verb> <sub-command> prints its row's help. */
uint8_t HelpVerb(uint32_t argc, char **argv, uint32_t rows, const MPCLI_OPTION_T *table)
{
    if (argv == nullptr || (argc != 1 && argc != 2)) {
        return RefuseHelp();
    }
    if (argc == 1) {
        PrintFlush(MPCLI_HELP_NEED_SUB);
        return 1;
    }
    return MPCLI_ExecuteHelpOption(argv[1], rows, table);
}

/* A verb whose help is one usage entry. */
uint8_t HelpEntry(uint32_t argc, char **argv, const char *entry)
{
    if (argv == nullptr || argc != 1) {
        return RefuseHelp();
    }
    PrintFlush(entry);
    return 1;
}

}  // namespace

uint8_t MPCLI_Help(uint32_t argc, char **argv)
{
    if (argc == 0 || argc > 3 || argv == nullptr) {
        return RefuseHelp();
    }
    if (argc == 1) {
        MPCLI_PrintUsage();
        return 1;
    }
    return MPCLI_ExecuteParameter(argv[1], argc - 1, argv + 1, MPCLI_HELP_ROWS, g_mpcliHelpOption);
}

uint8_t MPCLI_ExecuteHelpOption(const char *word, uint32_t rows, const MPCLI_OPTION_T *table)
{
    if (word == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pcOption");
        return 0;
    }
    if (table == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pOptionStruc");
        return 0;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        if (strcmp(table[i].pcKeyword, word) != 0) {
            continue;
        }
        if (table[i].ucAllowed != 1) {
            PrintFlush(MPCLI_MSG_ROW_NOT_ALLOWED);
            MPCLI_PrintUsage();
            return 0;
        }
        PrintFlush(table[i].pcHelp);
        return 1;
    }
    PrintFlush(MPCLI_MSG_NOT_SUPPORTED);
    MPCLI_PrintUsage();
    return 0;
}

uint8_t MPCLI_HelpHelp(uint32_t argc, char **argv)
{
    if (argv == nullptr || argc != 1) {
        return RefuseHelp();
    }
    return HelpEntry(argc, argv, strcmp(argv[0], "help") == 0 ? MPCLI_USAGE_E01 : MPCLI_USAGE_E02);
}

uint8_t MPCLI_HelpQuit(uint32_t argc, char **argv)
{
    return HelpEntry(argc, argv, MPCLI_USAGE_E03);
}

uint8_t MPCLI_HelpGenprkey(uint32_t argc, char **argv)
{
    return HelpEntry(argc, argv, MPCLI_USAGE_E77);
}

uint8_t MPCLI_HelpShow(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_SHOW_ROWS, g_mpcliShowOption);
}

uint8_t MPCLI_HelpSet(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_SET_ROWS, g_mpcliSetOption);
}

uint8_t MPCLI_HelpStart(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_START_ROWS, g_mpcliStartOption);
}

uint8_t MPCLI_HelpClear(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_CLEAR_ROWS, g_mpcliClearOption);
}

uint8_t MPCLI_HelpAdd(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_ADD_ROWS, g_mpcliAddOption);
}

uint8_t MPCLI_HelpDel(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_DEL_ROWS, g_mpcliDelOption);
}

uint8_t MPCLI_HelpCheck(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_CHECK_ROWS, g_mpcliCheckOption);
}

uint8_t MPCLI_HelpStop(uint32_t argc, char **argv)
{
    return HelpVerb(argc, argv, MPCLI_STOP_ROWS, g_mpcliStopOption);
}

uint8_t MPCLI_HelpRestore(uint32_t argc, char **argv)
{
    if (argv == nullptr || (argc != 1 && argc != 2)) {
        /* One text, without the empty line the other help handlers add. */
        PrintFlush(MPCLI_HELP_INVALID MPCLI_USAGE_E01);
        return 0;
    }
    return HelpVerb(argc, argv, MPCLI_RESTORE_ROWS, g_mpcliRestoreOption);
}

const MPCLI_OPTION_T g_mpcliHelpOption[MPCLI_HELP_ROWS] = {
    {"help", "", MPCLI_HelpHelp, 1},         {"?", "", MPCLI_HelpHelp, 1},
    {"quit", "", MPCLI_HelpQuit, 1},         {"show", "", MPCLI_HelpShow, 1},
    {"set", "", MPCLI_HelpSet, 1},           {"start", "", MPCLI_HelpStart, 1},
    {"clear", "", MPCLI_HelpClear, 1},       {"add", "", MPCLI_HelpAdd, 1},
    {"del", "", MPCLI_HelpDel, 1},           {"check", "", MPCLI_HelpCheck, 1},
    {"genprkey", "", MPCLI_HelpGenprkey, 1}, {"stop", "", MPCLI_HelpStop, 1},
    {"restore", "", MPCLI_HelpRestore, 1},
};

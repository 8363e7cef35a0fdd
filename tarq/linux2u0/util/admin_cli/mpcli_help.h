// The verbs help and ?, and the help of each verb.
#ifndef MPCLI_HELP_H
#define MPCLI_HELP_H

#include <stdint.h>

#include "mpcli_dispatch.h"

#define MPCLI_HELP_INVALID "Error: Invalid input!\n Usage:\n"
#define MPCLI_HELP_NEED_SUB \
    "Please input the sub command along with this command to obtain the help message.\n"

/* help or ? alone prints the usage text; with a verb, that verb's help. */
uint8_t MPCLI_Help(uint32_t argc, char **argv);
/* Prints the help text of the row of table named word: 1, or 0 with a refusal message. */
uint8_t MPCLI_ExecuteHelpOption(const char *word, uint32_t rows, const MPCLI_OPTION_T *table);

uint8_t MPCLI_HelpHelp(uint32_t argc, char **argv);
uint8_t MPCLI_HelpQuit(uint32_t argc, char **argv);
uint8_t MPCLI_HelpGenprkey(uint32_t argc, char **argv);
uint8_t MPCLI_HelpShow(uint32_t argc, char **argv);
uint8_t MPCLI_HelpSet(uint32_t argc, char **argv);
uint8_t MPCLI_HelpStart(uint32_t argc, char **argv);
uint8_t MPCLI_HelpClear(uint32_t argc, char **argv);
uint8_t MPCLI_HelpAdd(uint32_t argc, char **argv);
uint8_t MPCLI_HelpDel(uint32_t argc, char **argv);
uint8_t MPCLI_HelpCheck(uint32_t argc, char **argv);
uint8_t MPCLI_HelpStop(uint32_t argc, char **argv);
uint8_t MPCLI_HelpRestore(uint32_t argc, char **argv);

#endif

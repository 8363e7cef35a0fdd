// What the verb handlers share: the check of the sub-command word and the dispatch of it in the
// verb's table.
#ifndef MPCLI_VERB_COMMON_H
#define MPCLI_VERB_COMMON_H

#include <stdbool.h>
#include <stdint.h>

#include "mpcli_dispatch.h"

/* argc above 1 and the verb and its sub-command word present; otherwise the need-more message
 * and the usage text. */
bool MPCLI_VerbHasSubWord(uint32_t argc, char **argv);
/* Dispatches argv[1] in table with the words from argv[1] on. */
uint8_t MPCLI_DispatchSubWord(uint32_t argc, char **argv, uint32_t rows,
                              const MPCLI_OPTION_T *table);
/* The same, looking argv[1] up through a 65-byte copy: a word that does not fit ends the
 * command without a message. */
uint8_t MPCLI_DispatchSubWordCopy(uint32_t argc, char **argv, uint32_t rows,
                                  const MPCLI_OPTION_T *table);

#endif

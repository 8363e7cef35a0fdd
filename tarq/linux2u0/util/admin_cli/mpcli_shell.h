// The spine of the administration program: start and end, one-shot and interactive modes, the
// splitting of an interactive line into words and the reading of a line at the prompt.
#ifndef MPCLI_SHELL_H
#define MPCLI_SHELL_H

#include <stdbool.h>
#include <stdint.h>

#define MPCLI_PROMPT "\nvarnex-nvme CLI #%u >"
#define MPCLI_QUIT_WORD "quit"
#define MPCLI_DEBUG_WORD "debug"
#define MPCLI_SUPPORT_ARRAY_LIST_WORD "supportarraylist"
#define MPCLI_LINE_LEN 513 /* a full line of the editor, 512 characters, and the terminator */
#define MPCLI_ZMALLOC_MAX 0x40000000

/* 1024 when started (program name kept, SIGINT handler installed, management library and
 * terminal resources ready); 1030 after printing why not. */
int32_t MPCLI_Init(int argc, char **argv);
void MPCLI_Fini(void);
/* The command's byte in one-shot mode, 1 for "quit" or a lone "debug"; the interactive loop's
 * byte; 0 when the word buffers cannot be had. */
uint8_t MPCLI_Run(int argc, char **argv);
/* Reads and runs lines until "quit" or the end of input: 1; 0 without a word array. */
uint8_t MPCLI_CliExe(char **words);
void MPCLI_ControlC(int sig);
const char *MPCLI_GetProgramName(void);
bool MPCLI_IsSupportArrayListWord(const char *word);
/* Zero-filled memory of 1 to 0x40000000 bytes, released with free(); NULL otherwise. */
void *MPCLI_ZMalloc(int32_t size);

/* Prints the formatted prompt and reads one line with the line editor: the line (valid until the
 * next call), an empty line at the end of input or after refusing a line longer than the editor
 * holds, NULL on an internal failure. */
char *MPCLI_Readline(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Reads keys until Enter (false) or the end of input (true), in raw mode for that time. Keys read
 * with the line but behind its Enter are kept for the next line. When standard input is not a
 * terminal, its end also ends a last line that has no line end (false). */
bool MPCLI_ReadKeys(void);
/* Forgets the keys read ahead of the lines: an interactive loop starts with none of an earlier
 * one's. */
void MPCLI_DropKeysAhead(void);
/* The next byte of standard input as getchar gives it (EOF at its end), taken first from the
 * bytes the line reader read ahead, and read as the line reader reads: a question asked between
 * two lines takes its answer from the same input and leaves the lines behind it to the prompt. */
int MPCLI_GetInputChar(void);
/* Whether standard input has ended: the interactive loop then ends as if "quit" was typed. */
bool MPCLI_InputEnded(void);

#endif

// Pieces shared by the configuration store's files: the line reader, the pair splitter, entry and
// key records, and the log statement of the store.
#ifndef KCF_INTERNAL_H
#define KCF_INTERNAL_H

#include <cstdint>

#include "kcf.h"
#include "kls_print.h"
#include "vx_conf_keys.h"

#define KCF_LOG(fileNo, level, fmt, ...) \
    KLS_LOG(KLS_MOD_KCF, (fileNo), (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Source-unit numbers in the log code of the store's lines; readers of the log files rely on them.
constexpr uint32_t KCF_FILE_NO_INIT = 17;    // start and stop, the files and their lines
constexpr uint32_t KCF_FILE_NO_LOOKUP = 18;  // lookups and run-time rule changes
constexpr uint32_t KCF_FILE_NO_USRCFG = 19;  // user configuration items

constexpr uint32_t KCF_LINE_BUF_LEN = 512;
constexpr uint32_t KCF_LINE_MAX = 510;  // characters a line may hold
constexpr uint32_t KCF_TEXT_MAX = KCF_TEXT_LEN - 1;

// Called for every line the reader ends at a newline; the line is terminated in its buffer
// (which holds KCF_LINE_BUF_LEN bytes) and may be changed in place.
typedef void (*KCF_LINE_HANDLER_PF)(char *pcLine, uint32_t uiLineNo, void *pCtx);

// Reads the file from its start one character at a time: 1024 at its end, or the read's result.
MPI_RESULT_E KCF_ReadLines(MPI_FILE_T *pstFile, char *pcLineBuf, KCF_LINE_HANDLER_PF pfnLine,
                           void *pCtx);

// One key = value pair from position uiPos of the line; *puiNext is where the next pair begins
// and *pcTerm the character that ended the value. 1024 or 1028.
MPI_RESULT_E KCF_GetKeyAndValue(const char *pcLine, uint32_t uiPos, uint32_t uiLineNo,
                                char *pcKey, char *pcValue, uint32_t *puiNext, char *pcTerm);

// Removes double quotes, blanks and control characters, in place; the new length.
uint32_t KCF_StripLine(char *pcText, uint32_t uiSize);

KCF_ENTRY_T *KCF_EntryAlloc();
// Refuses (and logs) an entry still on a section or with keys left.
void KCF_EntryFree(KCF_ENTRY_T *pstEntry);
// Frees every key of an entry that is on no section, then the entry.
void KCF_EntryFreeWithKeys(KCF_ENTRY_T *pstEntry);
// Appends key = value to an entry that no one else sees yet: 1024, 1026 or 1037.
MPI_RESULT_E KCF_EntryAddKey(KCF_ENTRY_T *pstEntry, const char *pcKey, const char *pcValue);
void KCF_SectionInit(KCF_SECTION_T *pstSection);
void KCF_SectionAppend(KCF_SECTION_T *pstSection, KCF_ENTRY_T *pstEntry);
// Takes every entry out of the section and frees it with its keys.
void KCF_SectionClear(KCF_SECTION_T *pstSection);

// Loads one configuration file into g_stKCFTable: 1024, 1030, 1037 or the read's result.
MPI_RESULT_E KCF_TabelFill(const char *pcPath);

// Host information: the record, its lock and list prepared, a reading, and its release.
MPI_RESULT_E KCF_HostInfoInit();
MPI_RESULT_E KCF_HostInfoFill();
void KCF_HostInfoFini();

#endif

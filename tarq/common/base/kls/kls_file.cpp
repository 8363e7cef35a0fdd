// The three rotating log files and "cur_index": the current file is found anew for every flush,
// and a file above the size limit hands over to the next one, which is emptied first.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "kls_log.h"

// Appends flushed log text to one of a small set of files and rotates to the next when the current
// one has grown past the limit. KLS_FlushBuffer opens, writes and closes on each call, so no
// handle outlives a flush; the opening step rereads the index file, checks the size and rotates if
// needed. The paths and the current index live in g_stKLSLogFile, which KLS_LogFileSetInit must
// fill before the first flush. Nothing here locks that state, so flushes must not overlap.
#define KLS_FILE_NO 26
#define KLS_FILE_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_KLS, KLS_FILE_NO, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

KLS_LOG_FILE_T g_stKLSLogFile;

namespace {

// Slept once when the index file cannot be opened; the flush then fails, so the wait slows down a
// caller that tries again.
constexpr uint64_t KLS_INDEX_RETRY_MS = 1000;

MPI_FILE_T *KLS_OpenForAppend(const char *pcPath)
{
    return MPI_FileOpen(pcPath, O_WRONLY | O_APPEND | O_SYNC);
}

// The digit in "cur_index" names the current file; anything else selects file 0 again.
MPI_RESULT_E KLS_ReadIndexFile()
{
    MPI_FILE_T *pstFile = MPI_FileOpen(g_stKLSLogFile.acIndexFile, O_RDONLY | O_SYNC);
    if (pstFile == nullptr) {
        MPI_Sleep(KLS_INDEX_RETRY_MS);
        return MPI_RET_FAIL;
    }
    char cDigit = 0;
    uint32_t uiDone = 0;
    MPI_RESULT_E enRet = MPI_FileIo(pstFile, MPI_FILE_OP_READ, 0, &cDigit, 1, &uiDone);
    MPI_FileClose(pstFile);
    // An empty file gives uiDone 0 and falls through to the reset below, as does a character
    // outside the digit range.
    if (enRet == MPI_RET_OK && uiDone == 1 && cDigit >= '0' &&
        cDigit < static_cast<char>('0' + KLS_LOG_FILE_NUM)) {
        g_stKLSLogFile.uiCurIndex = static_cast<uint32_t>(cDigit - '0');
        return MPI_RET_OK;
    }
    // The result of the repair write is ignored: file 0 is usable for this flush even if the digit
    // could not be stored.
    g_stKLSLogFile.uiCurIndex = 0;
    (void)KLS_WriteIndexFile(0);
    return MPI_RET_OK;
}

// Empties the file that becomes current and opens it.
MPI_FILE_T *KLS_RecreateLogFile(const char *pcPath)
{
    if (MPI_FileDelete(pcPath) != MPI_RET_OK) {
        KLS_FILE_LOG(KLS_LOG_ERROR,
                     "Deleteing log file {%s} size failed when changing a new log file.", pcPath);
        return nullptr;
    }
    MPI_FILE_T *pstFile = KLS_OpenForAppend(pcPath);
    if (pstFile == nullptr) {
        KLS_FILE_LOG(KLS_LOG_ERROR, "Opening log file {%s} failed when changing a new log file.",
                     pcPath);
        return nullptr;
    }
    KLS_FILE_LOG(KLS_LOG_INFO, "Recreating file {%s} succeed.", pcPath);
    return pstFile;
}

// Returns the next file opened and emptied, or null. pcOldPath serves only the message; the file
// to leave is taken from uiCurIndex.
MPI_FILE_T *KLS_ChangeLogFile(const char *pcOldPath)
{
    KLS_FILE_LOG(KLS_LOG_INFO, "Log file {%s} size is too large, and will change a new log file.",
                 pcOldPath);
    uint32_t uiOld = g_stKLSLogFile.uiCurIndex;
    // Wraps around: with three files, index 2 gives (2 + 1) % 3 = 0, so the oldest text is the
    // next to go.
    g_stKLSLogFile.uiCurIndex = (uiOld + 1) % KLS_LOG_FILE_NUM;
    // The index is stored before the next file is deleted. If storing fails, the old index is put
    // back and no log text has been lost.
    if (KLS_WriteIndexFile(g_stKLSLogFile.uiCurIndex) != MPI_RET_OK) {
        g_stKLSLogFile.uiCurIndex = uiOld;
        KLS_FILE_LOG(KLS_LOG_ERROR, "update index to file {%s} failed.", g_stKLSLogFile.acIndexFile);
        return nullptr;
    }
    const char *pcNewPath = g_stKLSLogFile.acLogFile[g_stKLSLogFile.uiCurIndex];
    MPI_FILE_T *pstFile = KLS_RecreateLogFile(pcNewPath);
    if (pstFile == nullptr) {
        return nullptr;
    }
    KLS_FILE_LOG(KLS_LOG_INFO, "Opening new log file {%s} succeed.", pcNewPath);
    return pstFile;
}

MPI_FILE_T *KLS_OpenCurrentLogFile()
{
    if (KLS_ReadIndexFile() != MPI_RET_OK) {
        return nullptr;
    }
    const char *pcPath = g_stKLSLogFile.acLogFile[g_stKLSLogFile.uiCurIndex];
    MPI_FILE_T *pstFile = KLS_OpenForAppend(pcPath);
    if (pstFile == nullptr) {
        KLS_FILE_LOG(KLS_LOG_ERROR, "Opening log file {%s} failed.", pcPath);
        return nullptr;
    }
    uint64_t ullSize = 0;
    if (MPI_GetFileSize(pstFile, &ullSize) != MPI_RET_OK) {
        KLS_FILE_LOG(KLS_LOG_ERROR, "Getting log file {%s} size failed.", pcPath);
        MPI_FileClose(pstFile);
        return nullptr;
    }
    // The size is tested before the write, so a file exactly at the limit is still used and can
    // end up above it by one buffer.
    if (ullSize <= g_stKLSLogCfg.ullMaxFileSize) {
        return pstFile;
    }
    // Closed before rotating; pcPath stays valid because it points into g_stKLSLogFile, not into
    // the handle.
    MPI_FileClose(pstFile);
    return KLS_ChangeLogFile(pcPath);
}

}  // namespace

void KLS_LogFileSetInit()
{
    std::memset(&g_stKLSLogFile, 0, sizeof(g_stKLSLogFile));
    for (uint32_t i = 0; i < KLS_LOG_FILE_NUM; ++i) {
        // For i = 1 this gives "qrv_log1.txt" under KLS_LOG_DIR.
        snprintf(g_stKLSLogFile.acLogFile[i], KLS_PATH_LEN, "%s%s%u%s", KLS_LOG_DIR, "qrv_log", i,
                 ".txt");
    }
    snprintf(g_stKLSLogFile.acIndexFile, KLS_PATH_LEN, "%s%s", KLS_LOG_DIR, "cur_index");
}

void KLS_LogFileSetClear()
{
    std::memset(&g_stKLSLogFile, 0, sizeof(g_stKLSLogFile));
}

// One digit at offset 0; the file is not truncated.
MPI_RESULT_E KLS_WriteIndexFile(uint32_t uiIndex)
{
    // Keeps the stored index to a single digit that KLS_ReadIndexFile accepts.
    if (uiIndex >= KLS_LOG_FILE_NUM) {
        return MPI_RET_FAIL;
    }
    MPI_FILE_T *pstFile = MPI_FileOpen(g_stKLSLogFile.acIndexFile, O_WRONLY | O_SYNC);
    if (pstFile == nullptr) {
        return MPI_RET_FAIL;
    }
    char cDigit = static_cast<char>('0' + uiIndex);
    uint32_t uiDone = 0;
    MPI_RESULT_E enRet = MPI_FileIo(pstFile, MPI_FILE_OP_WRITE, 0, &cDigit, 1, &uiDone);
    MPI_FileClose(pstFile);
    return enRet == MPI_RET_OK && uiDone == 1 ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E KLS_FlushBuffer(const uint8_t *pucBuffer, uint32_t uiLength)
{
    MPI_FILE_T *pstFile = KLS_OpenCurrentLogFile();
    if (pstFile == nullptr) {
        return MPI_RET_FAIL;
    }
    uint32_t uiDone = 0;
    MPI_RESULT_E enRet = MPI_FileIo(pstFile, MPI_FILE_OP_WRITE, pstFile->ullWriteOffset,
                                    const_cast<uint8_t *>(pucBuffer), uiLength, &uiDone);
    MPI_FileClose(pstFile);
    // A short write counts as failure, although part of the buffer may already be in the file.
    return enRet == MPI_RET_OK && uiDone == uiLength ? MPI_RET_OK : MPI_RET_FAIL;
}

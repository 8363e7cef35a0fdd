// The line reader shared by the configuration file and the host-information file, and the
// splitter of one key = value pair.
#include <cstring>

#include "kcf_internal.h"
#include "vx_escape.h"

namespace {

// Turns a file into lines and a line into pairs. KCF_ReadLines collects characters in the caller's
// buffer, joins continued lines and calls the handler at each closing newline; a handler can then
// walk the line with KCF_GetKeyAndValue, feeding each returned position into the next call. No
// state outlives a call, so the caller owns the buffers.
constexpr uint32_t KCF_FILE_NO = KCF_FILE_NO_INIT;
constexpr uint32_t KCF_READ_CHUNK = 512;

}  // namespace

// Characters are taken one at a time; the file is fetched in chunks only to spare the calls.
MPI_RESULT_E KCF_ReadLines(MPI_FILE_T *pstFile, char *pcLineBuf, KCF_LINE_HANDLER_PF pfnLine,
                           void *pCtx)
{
    char acChunk[KCF_READ_CHUNK];
    uint64_t ullOffset = 0;
    uint32_t uiLen = 0;
    uint32_t uiLineNo = 0;
    bool bJoin = false;
    for (;;) {
        uint32_t uiDone = 0;
        MPI_RESULT_E enRet =
            MPI_FileIo(pstFile, MPI_FILE_OP_READ, ullOffset, acChunk, sizeof(acChunk), &uiDone);
        if (enRet != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Read one char in conf file fail {%d}.", enRet);
            return enRet;
        }
        if (uiDone == 0) {
            return MPI_RET_OK;  // a last line without newline is not read
        }
        ullOffset += uiDone;
        for (uint32_t i = 0; i < uiDone; ++i) {
            char c = acChunk[i];
            if (c == '\\') {
                bJoin = true;
                continue;
            }
            if (c == '\n') {
                ++uiLineNo;
                if (bJoin) {
                    bJoin = false;
                    continue;
                }
                pcLineBuf[uiLen] = '\0';
                pfnLine(pcLineBuf, uiLineNo, pCtx);
                uiLen = 0;
                pcLineBuf[0] = '\0';
                continue;
            }
            // At most 510 characters are held, so the closing zero at index 510 still lies inside
            // the 512-byte buffer. The overlong part is only logged and does not reach the
            // handler.
            if (uiLen >= KCF_LINE_MAX) {
                // The character that would overflow is dropped; the rest is a line of its own.
                pcLineBuf[uiLen] = '\0';
                KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "The line is too long: %s.", VX_ESC(pcLineBuf));
                uiLen = 0;
                pcLineBuf[0] = '\0';
                continue;
            }
            pcLineBuf[uiLen++] = c;
        }
    }
}

uint32_t KCF_StripLine(char *pcText, uint32_t uiSize)
{
    uint32_t uiOut = 0;
    for (uint32_t i = 0; i < uiSize && pcText[i] != '\0'; ++i) {
        auto uc = static_cast<unsigned char>(pcText[i]);
        // Quotes do not protect blanks here, unlike in the host-information filter: "a b" = c
        // becomes ab=c.
        if (uc == '"' || uc <= 0x20) {
            continue;
        }
        pcText[uiOut++] = pcText[i];
    }
    // If uiSize characters are all kept there is no room for a zero, and the returned length is
    // the only mark of the end.
    if (uiOut < uiSize) {
        pcText[uiOut] = '\0';
    }
    return uiOut;
}

MPI_RESULT_E KCF_GetKeyAndValue(const char *pcLine, uint32_t uiPos, uint32_t uiLineNo,
                                char *pcKey, char *pcValue, uint32_t *puiNext, char *pcTerm)
{
    uint32_t i = uiPos;
    // For Key=val; from position 0, i stops at 3 and j at 7: both lengths are 3, the next position
    // is 8 and the terminator is the semicolon.
    for (; pcLine[i] != '=' ; ++i) {
        if (pcLine[i] == '\0' || pcLine[i] == '#' || pcLine[i] == '\n') {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "syntax error: No \"=\" found in line {%u}.",
                    uiLineNo);
            return MPI_RET_INVALID_INPUT;
        }
    }
    uint32_t uiKeyLen = i - uiPos;
    // The caller's buffers hold 64 bytes, so 63 characters and the zero just fit. An empty key or
    // value is accepted.
    if (uiKeyLen > KCF_TEXT_MAX) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "uiKeyLength[%u] is longer than %d.", uiKeyLen,
                static_cast<int>(KCF_TEXT_LEN));
        return MPI_RET_INVALID_INPUT;
    }
    uint32_t uiValueStart = i + 1;
    uint32_t j = uiValueStart;
    for (; pcLine[j] != ',' && pcLine[j] != ';'; ++j) {
        if (pcLine[j] == '\0' || pcLine[j] == '#' || pcLine[j] == '\n') {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "syntax error: No \";\" found in line {%u}.",
                    uiLineNo);
            return MPI_RET_INVALID_INPUT;
        }
    }
    uint32_t uiValueLen = j - uiValueStart;
    if (uiValueLen > KCF_TEXT_MAX) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "uiValueLength[%u] is longer than %d.", uiValueLen,
                static_cast<int>(KCF_TEXT_LEN));
        return MPI_RET_INVALID_INPUT;
    }
    // The outputs are written only after both parts have passed, so a failed call leaves them
    // untouched. After the last pair the next position is at the line's closing zero, where
    // another call fails cleanly.
    std::memcpy(pcKey, pcLine + uiPos, uiKeyLen);
    pcKey[uiKeyLen] = '\0';
    std::memcpy(pcValue, pcLine + uiValueStart, uiValueLen);
    pcValue[uiValueLen] = '\0';
    *puiNext = j + 1;
    *pcTerm = pcLine[j];
    return MPI_RET_OK;
}

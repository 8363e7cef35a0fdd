// Bytes to hexadecimal text and back, text cleaning and small byte tests.
#include "bal_convert.h"
#include "mpi_log.h"

// Turns bytes into lower-case hex text and back, blanks unprintable characters, and tests buffers
// and digits. The text parser relies on the digit helper, which accepts both letter cases, so it
// reads back what the formatter writes. Bad arguments are logged and refused before any output is
// touched.
#define MPI_LOG_MODULE KLS_MOD_BAL
#define MPI_LOG_FILE_NO 4

namespace {

constexpr char BAL_HEX_DIGITS[] = "0123456789abcdef";
constexpr char BAL_PRINTABLE_FIRST = 0x20;
constexpr char BAL_PRINTABLE_LAST = 0x7E;

}  // namespace

MPI_RESULT_E BAL_AsciiToString(const uint8_t *pucBytes, uint32_t uiCount, char *pcText,
                               uint32_t uiSize, uint32_t uiFlag)
{
    if (pucBytes == nullptr || pcText == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter, ASCII or string is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (uiCount == 0) {
        MPI_LOG(KLS_LOG_ERROR, "Invalid parameter length {%u}.", uiCount);
        return MPI_RET_INVALID_PARAM;
    }
    // Two digits per byte plus the terminator, computed in 64 bits so that a large count cannot
    // wrap. The size is checked before zeros are trimmed, so the buffer must fit the full count.
    uint64_t ullNeeded = 2ull * uiCount + 1;
    if (uiSize < ullNeeded) {
        MPI_LOG(KLS_LOG_ERROR, "ASSCI string length {%u}is too long.",
                static_cast<uint32_t>(ullNeeded));
        return MPI_RET_FAIL;
    }
    // Flag 1 drops trailing zero bytes: 12 00 00 becomes "12", and all zeros become an empty
    // string.
    if (uiFlag == 1) {
        while (uiCount > 0 && pucBytes[uiCount - 1] == 0) {
            --uiCount;
        }
    }
    for (uint32_t i = 0; i < uiCount; ++i) {
        pcText[2 * i] = BAL_HEX_DIGITS[pucBytes[i] >> 4];
        pcText[2 * i + 1] = BAL_HEX_DIGITS[pucBytes[i] & 0x0F];
    }
    pcText[2 * uiCount] = '\0';
    return MPI_RET_OK;
}

MPI_RESULT_E BAL_StringToAscii(const char *pcText, uint32_t uiTextLen, uint8_t *pucOut,
                               uint32_t uiOutLen)
{
    if (pcText == nullptr || uiTextLen == 0 || pucOut == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "param is invalid");
        return MPI_RET_INVALID_PARAM;
    }
    // The extra byte holds the closing zero: four digits need three output bytes.
    if (uiOutLen < uiTextLen / 2 + 1) {
        MPI_LOG(KLS_LOG_ERROR, "string length is too long.len {%u} outlen{%u}.", uiTextLen,
                uiOutLen);
        return MPI_RET_FAIL;
    }
    uint32_t uiBytes = 0;
    // Only whole pairs are converted, so the last digit of an odd length is ignored.
    for (; uiBytes < uiTextLen / 2; ++uiBytes) {
        const char *pcPair = pcText + 2 * uiBytes;
        // An early terminator at a pair boundary ends the text with success; one in the middle of
        // a pair fails as a non-digit.
        if (pcPair[0] == '\0') {
            break;
        }
        uint32_t uiHigh = 0;
        uint32_t uiLow = 0;
        // Bytes converted before a bad digit stay in pucOut, without the closing zero.
        if (!BAL_HexToDecDigit(pcPair[0], &uiHigh) || !BAL_HexToDecDigit(pcPair[1], &uiLow)) {
            return MPI_RET_FAIL;
        }
        pucOut[uiBytes] = static_cast<uint8_t>((uiHigh << 4) | uiLow);
    }
    pucOut[uiBytes] = 0;
    return MPI_RET_OK;
}

MPI_RESULT_E BAL_StringSanitize(char *pcText, int32_t iLength)
{
    if (pcText == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter string, it's NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (iLength <= 0) {
        MPI_LOG(KLS_LOG_ERROR, "Invalid parameter length {%d}", iLength);
        return MPI_RET_INVALID_PARAM;
    }
    // Once a terminator is met, it and the rest of the range become spaces: "ab", zero, "x" with
    // length 4 becomes "ab" and two spaces.
    bool bEnded = false;
    for (int32_t i = 0; i < iLength; ++i) {
        if (pcText[i] == '\0') {
            bEnded = true;
        }
        // Bytes from 0x80 up are replaced whether char is signed or not: they compare either below
        // the first bound or above the last.
        if (bEnded || pcText[i] < BAL_PRINTABLE_FIRST || pcText[i] > BAL_PRINTABLE_LAST) {
            pcText[i] = ' ';
        }
    }
    return MPI_RET_OK;
}

uint32_t BAL_CheckBufferIsNull(const uint8_t *pucBytes, uint32_t uiLength)
{
    if (uiLength == 0 || pucBytes == nullptr) {
        return MPI_TRUE;
    }
    for (uint32_t i = 0; i < uiLength; ++i) {
        if (pucBytes[i] != 0) {
            return MPI_FALSE;
        }
    }
    return MPI_TRUE;
}

uint32_t BAL_HexToDecDigit(char cDigit, uint32_t *puiValue)
{
    uint32_t uiValue;
    if (cDigit >= '0' && cDigit <= '9') {
        uiValue = static_cast<uint32_t>(cDigit - '0');
    } else if (cDigit >= 'a' && cDigit <= 'f') {
        uiValue = static_cast<uint32_t>(cDigit - 'a' + 10);
    } else if (cDigit >= 'A' && cDigit <= 'F') {
        uiValue = static_cast<uint32_t>(cDigit - 'A' + 10);
    } else {
        return MPI_FALSE;
    }
    if (puiValue != nullptr) {
        *puiValue = uiValue;
    }
    return MPI_TRUE;
}

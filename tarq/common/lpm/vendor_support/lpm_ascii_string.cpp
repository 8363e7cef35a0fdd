// Bytes shown as hexadecimal text (LUN WWNs and the like).
#include "lpm_ascii_string.h"

#include "kls_print.h"

// Turns a byte array into NUL-terminated lower-case hex text, checking the arguments and the room
// before the first character is written.
#define LPM_ASCII_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 203, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

MPI_RESULT_E LPM_AsciiToString(const uint8_t *pucBytes, uint32_t uiCount, char *pcText,
                               uint32_t uiTextSize, uint8_t ucTrim)
{
    static const char s_acDigits[] = "0123456789abcdef";
    if (pucBytes == nullptr || pcText == nullptr || uiCount == 0) {
        LPM_ASCII_LOG(KLS_LOG_ERROR, "%s.", "param is invalid");
        return MPI_RET_INVALID_PARAM;
    }
    // Bytes that are all zero shrink to a count of 0 and give an empty string.
    if (ucTrim == 1) {
        while (uiCount > 0 && pucBytes[uiCount - 1] == 0) {
            --uiCount;
        }
    }
    // Widened to 64 bits so that doubling cannot wrap; 16 bytes need 33 characters.
    if (2ull * uiCount + 1 > uiTextSize) {
        LPM_ASCII_LOG(KLS_LOG_ERROR, "ASCII string length is too long.len {%u}.", uiCount);
        return MPI_RET_FAIL;
    }
    for (uint32_t i = 0; i < uiCount; ++i) {
        pcText[2 * i] = s_acDigits[pucBytes[i] >> 4];
        pcText[2 * i + 1] = s_acDigits[pucBytes[i] & 0xF];
    }
    pcText[2 * uiCount] = '\0';
    return MPI_RET_OK;
}

// IPv4 and IPv6 addresses of the host information: type, text to network-order bytes.
#include <cstring>

#include "bal_convert.h"
#include "mpi_log.h"

// Works out an address's kind and its bytes from text. The kind travels as the character '4' or
// '6', taken from a label such as "IPv4" or from the dots and colons of the address itself, and
// BAL_IPStringToNumber picks the parser by it. Both parsers collect values in local arrays and
// write the output buffer only after the whole text has passed, so a failed call leaves that
// buffer as it was. No state is kept between calls.
#define MPI_LOG_MODULE KLS_MOD_BAL
#define MPI_LOG_FILE_NO 4

namespace {

constexpr uint32_t BAL_IPV4_DOTS = 3;
constexpr uint32_t BAL_IPV6_GROUPS = 8;
// This limit also keeps uiGroups inside auiGroups: at most seven groups are stored at colons and
// one more after the loop.
constexpr uint32_t BAL_IPV6_MAX_COLONS = 7;
constexpr uint32_t BAL_IPV6_GROUP_DIGITS = 4;
constexpr uint32_t BAL_IPV4_OCTET_MAX = 255;

bool BAL_IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char BAL_ToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The null test is needed because the parsers also come here when puiCount itself is the missing
// argument.
MPI_RESULT_E BAL_IPFail(uint32_t *puiCount)
{
    if (puiCount != nullptr) {
        *puiCount = 0;
    }
    return MPI_RET_FAIL;
}

}  // namespace

MPI_RESULT_E BAL_IPTypeGet(const char *pcText, uint32_t uiLength, uint8_t *pucType)
{
    if (pucType != nullptr) {
        *pucType = 0;
    }
    if (pcText == nullptr || pucType == nullptr) {
        return MPI_RET_FAIL;
    }
    uint32_t i = 0;
    while (i < uiLength && pcText[i] == ' ') {
        ++i;
    }
    // The length is tested first because uiLength - 4 would wrap for shorter text. With two spaces
    // before "IPv4" the length is 6 and i is 2, which equals 6 - 4, so the last character read is
    // still inside.
    if (uiLength < 4 || i > uiLength - 4) {
        return MPI_RET_FAIL;
    }
    if (BAL_ToUpper(pcText[i]) != 'I' || BAL_ToUpper(pcText[i + 1]) != 'P' ||
        BAL_ToUpper(pcText[i + 2]) != 'V' || (pcText[i + 3] != '4' && pcText[i + 3] != '6')) {
        return MPI_RET_FAIL;
    }
    *pucType = static_cast<uint8_t>(pcText[i + 3]);
    return MPI_RET_OK;
}

MPI_RESULT_E BAL_IPStringToNumber(uint8_t ucType, const char *pcText, uint32_t uiLength,
                                  uint8_t *pucOut, uint32_t *puiCount)
{
    // The type is the character code, not the number 4; every other value goes to the IPv6 parser.
    if (ucType == '4') {
        return BAL_IPv4StringToNumber(pcText, uiLength, pucOut, puiCount);
    }
    return BAL_IPv6StringToNumber(pcText, uiLength, pucOut, puiCount);
}

MPI_RESULT_E BAL_IPv4StringToNumber(const char *pcText, uint32_t uiLength, uint8_t *pucOut,
                                    uint32_t *puiCount)
{
    if (pcText == nullptr || pucOut == nullptr || puiCount == nullptr || uiLength == 0 ||
        pcText[0] == '\0') {
        return BAL_IPFail(puiCount);
    }
    uint32_t i = 0;
    if (!BAL_IsDigit(pcText[0])) {
        while (i < uiLength && pcText[i] == ' ') {
            ++i;
        }
        if (i >= uiLength || !BAL_IsDigit(pcText[i])) {
            return BAL_IPFail(puiCount);
        }
    }
    uint32_t auiOctets[BAL_IPV4_DOTS + 1] = {0, 0, 0, 0};
    uint32_t uiDots = 0;
    for (; i < uiLength && pcText[i] != '\0'; ++i) {
        char c = pcText[i];
        if (BAL_IsDigit(c)) {
            auiOctets[uiDots] = auiOctets[uiDots] * 10 + static_cast<uint32_t>(c - '0');
            // Checked after each digit, so the value being multiplied is at most 255 and cannot
            // overflow: 256 is refused when 25 * 10 + 6 is reached.
            if (auiOctets[uiDots] > BAL_IPV4_OCTET_MAX) {
                return BAL_IPFail(puiCount);
            }
        } else if (c == '.') {
            if (++uiDots > BAL_IPV4_DOTS) {
                return BAL_IPFail(puiCount);
            }
        } else if (c != ' ') {
            return BAL_IPFail(puiCount);
        }
    }
    if (uiDots != BAL_IPV4_DOTS) {
        return BAL_IPFail(puiCount);
    }
    for (uint32_t k = 0; k <= BAL_IPV4_DOTS; ++k) {
        pucOut[k] = static_cast<uint8_t>(auiOctets[k]);
    }
    *puiCount = BAL_IPV4_BYTES;
    return MPI_RET_OK;
}

MPI_RESULT_E BAL_IPv6StringToNumber(const char *pcText, uint32_t uiLength, uint8_t *pucOut,
                                    uint32_t *puiCount)
{
    if (pcText == nullptr || pucOut == nullptr || puiCount == nullptr) {
        return BAL_IPFail(puiCount);
    }
    uint32_t auiGroups[BAL_IPV6_GROUPS] = {};
    uint32_t uiGroups = 0;
    uint32_t uiCurrent = 0;
    uint32_t uiDigits = 0;
    uint32_t uiColons = 0;
    int32_t iDoubleAt = -1;  // groups read before the "::"
    bool bLastColon = false;

    for (uint32_t i = 0; i < uiLength && pcText[i] != '\0'; ++i) {
        char c = pcText[i];
        uint32_t uiDigit = 0;
        if (BAL_HexToDecDigit(c, &uiDigit)) {
            // A group has at most four digits; a longer one is not an address.
            if (++uiDigits > BAL_IPV6_GROUP_DIGITS) {
                return BAL_IPFail(puiCount);
            }
            uiCurrent = uiCurrent * 16 + uiDigit;
            bLastColon = false;
        } else if (c == ':') {
            if (++uiColons > BAL_IPV6_MAX_COLONS) {
                return BAL_IPFail(puiCount);
            }
            if (bLastColon) {
                if (iDoubleAt >= 0) {
                    return BAL_IPFail(puiCount);
                }
                // The group in front was stored at the first of the two colons, so uiGroups
                // already counts it. In "::1" that first colon stores a zero group, which gives 1
                // here.
                iDoubleAt = static_cast<int32_t>(uiGroups);
            } else {
                auiGroups[uiGroups++] = uiCurrent;
                uiCurrent = 0;
                uiDigits = 0;
            }
            bLastColon = true;
        } else {
            return BAL_IPFail(puiCount);
        }
    }
    // Stores the group that no colon closed. After a trailing "::", as in "1::", there is none and
    // nothing is added.
    if (uiDigits > 0 || !bLastColon) {
        auiGroups[uiGroups++] = uiCurrent;
    }

    uint32_t auiAddress[BAL_IPV6_GROUPS] = {};
    if (iDoubleAt >= 0) {
        uint32_t uiBefore = static_cast<uint32_t>(iDoubleAt);
        uint32_t uiAfter = uiGroups - uiBefore;
        for (uint32_t k = 0; k < uiBefore; ++k) {
            auiAddress[k] = auiGroups[k];
        }
        // Groups after the gap are aligned to the end, and the zeros of auiAddress fill the gap:
        // "fe80::1:2" has one group before and two after, which land in 0, 6 and 7.
        for (uint32_t k = 0; k < uiAfter; ++k) {
            auiAddress[BAL_IPV6_GROUPS - uiAfter + k] = auiGroups[uiBefore + k];
        }
    } else {
        for (uint32_t k = 0; k < uiGroups; ++k) {
            auiAddress[k] = auiGroups[k];
        }
    }
    for (uint32_t k = 0; k < BAL_IPV6_GROUPS; ++k) {
        pucOut[2 * k] = static_cast<uint8_t>(auiAddress[k] >> 8);
        pucOut[2 * k + 1] = static_cast<uint8_t>(auiAddress[k]);
    }
    *puiCount = BAL_IPV6_BYTES;
    return MPI_RET_OK;
}

uint8_t BAL_IPTypeCheck(const char *pcText)
{
    if (pcText == nullptr) {
        return 0;
    }
    uint32_t uiDots = 0;
    uint32_t uiColons = 0;
    for (const char *pc = pcText; *pc != '\0'; ++pc) {
        uiDots += (*pc == '.');
        uiColons += (*pc == ':');
    }
    if (uiColons == 0 && uiDots == 3) {
        MPI_LOG(KLS_LOG_DEBUG, "%s.", "IP V4");
        return '4';
    }
    if (uiDots == 0 && uiColons >= 2 && uiColons <= 7) {
        MPI_LOG(KLS_LOG_DEBUG, "%s.", "IP V6");
        return '6';
    }
    return 0;
}

// Looks only at the first character after the leading spaces. On success *puiSpaces is the offset
// of that digit; on failure it is not written.
MPI_RESULT_E BAL_IPv4StringIsValid(const char *pcText, uint32_t uiLength, uint32_t *puiSpaces)
{
    if (pcText == nullptr || puiSpaces == nullptr) {
        return MPI_RET_FAIL;
    }
    uint32_t i = 0;
    while (i < uiLength && pcText[i] == ' ') {
        ++i;
    }
    if (i >= uiLength || !BAL_IsDigit(pcText[i])) {
        return MPI_RET_FAIL;
    }
    *puiSpaces = i;
    return MPI_RET_OK;
}

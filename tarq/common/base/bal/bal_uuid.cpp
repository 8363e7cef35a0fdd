// Text form of 16-byte identifiers: lower-case hexadecimal in stored order, dashes after the
// 4th, 6th, 8th and 10th byte.
#include <cstdio>

#include "bal_digest.h"

#define BAL_UUID_FORMAT "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x"
#define BAL_UUID_ARGS(u)                                                                      \
    (u)[0], (u)[1], (u)[2], (u)[3], (u)[4], (u)[5], (u)[6], (u)[7], (u)[8], (u)[9], (u)[10], \
        (u)[11], (u)[12], (u)[13], (u)[14], (u)[15]

void BAL_UUIDToString(const uint8_t *pucUuid, char *pcText)
{
    BAL_UUIDBinaryToString(pucUuid, pcText, BAL_UUID_TEXT_SIZE);
}

void BAL_UUIDBinaryToString(const uint8_t *pucUuid, char *pcText, uint32_t uiSize)
{
    if (pucUuid == nullptr || pcText == nullptr || uiSize == 0) {
        return;
    }
    snprintf(pcText, uiSize, BAL_UUID_FORMAT, BAL_UUID_ARGS(pucUuid));
}

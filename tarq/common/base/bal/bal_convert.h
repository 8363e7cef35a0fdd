// Conversions of the helper library: bytes and hexadecimal text, text cleaning, IPv4 and IPv6
// addresses, reservation keys, host:channel:target:lun texts, pointer arrays and time helpers.
#ifndef BAL_CONVERT_H
#define BAL_CONVERT_H

#include <cstdint>

#include "mpi_base.h"
#include "mpi_time.h"

// Declares text and number conversions that write their results into storage the caller provides.
// Most return an MPI_RESULT_E; the small tests return a uint32_t truth value, and a few return the
// number itself. Lengths are passed separately from the texts, so the caller must give sizes that
// match its buffers.
MPI_RESULT_E BAL_AsciiToString(const uint8_t *pucBytes, uint32_t uiCount, char *pcText,
                               uint32_t uiSize, uint32_t uiFlag);
// pucOut needs uiTextLen / 2 + 1 bytes, since a zero byte follows the converted ones.
MPI_RESULT_E BAL_StringToAscii(const char *pcText, uint32_t uiTextLen, uint8_t *pucOut,
                               uint32_t uiOutLen);
// Works in place and blanks the terminator too when it lies within iLength.
MPI_RESULT_E BAL_StringSanitize(char *pcText, int32_t iLength);
// A null pointer or a zero length also counts as all zero.
uint32_t BAL_CheckBufferIsNull(const uint8_t *pucBytes, uint32_t uiLength);
// puiValue may be null when only the test for a hex digit is wanted.
uint32_t BAL_HexToDecDigit(char cDigit, uint32_t *puiValue);

constexpr uint32_t BAL_IPV4_BYTES = 4;
constexpr uint32_t BAL_IPV6_BYTES = 16;
MPI_RESULT_E BAL_IPTypeGet(const char *pcText, uint32_t uiLength, uint8_t *pucType);
// pucOut holds 16 bytes.
MPI_RESULT_E BAL_IPStringToNumber(uint8_t ucType, const char *pcText, uint32_t uiLength,
                                  uint8_t *pucOut, uint32_t *puiCount);
MPI_RESULT_E BAL_IPv4StringToNumber(const char *pcText, uint32_t uiLength, uint8_t *pucOut,
                                    uint32_t *puiCount);
MPI_RESULT_E BAL_IPv6StringToNumber(const char *pcText, uint32_t uiLength, uint8_t *pucOut,
                                    uint32_t *puiCount);
uint8_t BAL_IPTypeCheck(const char *pcText);
MPI_RESULT_E BAL_IPv4StringIsValid(const char *pcText, uint32_t uiLength, uint32_t *puiSpaces);

uint64_t BAL_PRKeyStringToNumber(const char *pcKey);
void BAL_PRKeyNumberToString(uint32_t uiValue, char *pcOut);
MPI_RESULT_E BAL_ConvertHctlToDigital(const char *pcText, uint32_t *puiHost, uint32_t *puiChannel,
                                      uint32_t *puiTarget, uint64_t *pullLun);
void BAL_VectorHoleRemove(void **ppVector, int32_t iCount, int32_t *piNewCount);
uint64_t BAL_GetRoundUpTime(const MPI_TIME_T *pstTime);
uint64_t BAL_GetMinTime(uint64_t ullA, uint64_t ullB);

#endif

// Bytes shown as text of lower-case hexadecimal digit pairs.
#ifndef LPM_ASCII_STRING_H
#define LPM_ASCII_STRING_H

#include <cstdint>

#include "mpi.h"

// Each byte as "%02x" and a NUL; with ucTrim 1 trailing zero bytes are dropped first. 1026 for
// null arguments or no bytes, 1030 when 2 x count + 1 does not fit the text.
MPI_RESULT_E LPM_AsciiToString(const uint8_t *pucBytes, uint32_t uiCount, char *pcText,
                               uint32_t uiTextSize, uint8_t ucTrim);

#endif

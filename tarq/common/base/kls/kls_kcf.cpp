// The log service's lookups in the [common] section of the configuration store.
#include "kls_log.h"

// The configuration store starts two rows before the log service; until it keeps the [common]
// keys every lookup misses and the built-in defaults apply.
MPI_RESULT_E KLS_KcfCommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize)
{
    (void)pcKey;
    (void)pcValue;
    (void)uiValueSize;
    return MPI_RET_NOT_FOUND;
}

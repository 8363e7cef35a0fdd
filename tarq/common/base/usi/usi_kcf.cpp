// The scheduler's lookups in the [common] section of the configuration store.
#include "usi.h"

// The configuration store is started by the row before the scheduler's; until it keeps the
// [common] keys every lookup misses and the built-in defaults apply.
MPI_RESULT_E USI_KcfCommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize)
{
    (void)pcKey;
    (void)pcValue;
    (void)uiValueSize;
    return MPI_RET_NOT_FOUND;
}

// The scheduler's lookups in the [common] section of the configuration store.
#include "kcf.h"
#include "usi.h"

// The store is started by the row before the scheduler's; a key the file lacks leaves the
// scheduler's own default in force.
MPI_RESULT_E USI_KcfCommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize)
{
    uint32_t uiValueLen = 0;
    return INTF_KCF_CommonLookup(pcKey, pcValue, uiValueSize, &uiValueLen);
}

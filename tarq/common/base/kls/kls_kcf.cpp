// The log service's lookups in the [common] section of the configuration store.
#include "kcf.h"
#include "kls_log.h"

// The store starts two rows before the log service; a key the file lacks leaves the log
// service's own default in force.
MPI_RESULT_E KLS_KcfCommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize)
{
    uint32_t uiValueLen = 0;
    return INTF_KCF_CommonLookup(pcKey, pcValue, uiValueSize, &uiValueLen);
}

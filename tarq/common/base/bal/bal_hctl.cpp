// host:channel:target:lun texts to numbers.
#include "bal_convert.h"

namespace {

// Parses up to four decimal fields in one pass, with the colon count as the index of the field
// being filled. Fields that the text leaves out stay 0, so "3:1" gives host 3, channel 1, target 0
// and LUN 0.
constexpr uint32_t BAL_HCTL_FIELDS = 4;

}  // namespace

MPI_RESULT_E BAL_ConvertHctlToDigital(const char *pcText, uint32_t *puiHost, uint32_t *puiChannel,
                                      uint32_t *puiTarget, uint64_t *pullLun)
{
    if (pcText == nullptr || pcText[0] == '\0' || puiHost == nullptr || puiChannel == nullptr ||
        puiTarget == nullptr || pullLun == nullptr) {
        return MPI_RET_FAIL;
    }
    uint32_t auiFields[BAL_HCTL_FIELDS] = {};
    uint32_t uiColons = 0;
    for (const char *pc = pcText; *pc != '\0'; ++pc) {
        if (*pc >= '0' && *pc <= '9') {
            if (uiColons < BAL_HCTL_FIELDS) {
                auiFields[uiColons] = auiFields[uiColons] * 10u + static_cast<uint32_t>(*pc - '0');
            }
        } else if (*pc == ':') {
            ++uiColons;
        }
    }
    // Four fields have at most three colons. The outputs are written only after this check, so a
    // failure leaves them unchanged.
    if (uiColons >= BAL_HCTL_FIELDS) {
        return MPI_RET_FAIL;
    }
    *puiHost = auiFields[0];
    *puiChannel = auiFields[1];
    *puiTarget = auiFields[2];
    *pullLun = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(auiFields[3])));
    return MPI_RET_OK;
}

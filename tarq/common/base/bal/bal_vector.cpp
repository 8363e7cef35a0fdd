// Compaction of pointer arrays: holes are filled from the back, so the order is not kept.
#include "bal_convert.h"

void BAL_VectorHoleRemove(void **ppVector, int32_t iCount, int32_t *piNewCount)
{
    if (ppVector == nullptr || piNewCount == nullptr) {
        return;
    }
    int32_t j = 0;
    int32_t i = iCount - 1;
    while (j < iCount && ppVector[j] != nullptr) {
        ++j;
    }
    while (i >= 0 && ppVector[i] == nullptr) {
        --i;
    }
    while (j < i) {
        ppVector[j] = ppVector[i];
        ppVector[i] = nullptr;
        while (j < iCount && ppVector[j] != nullptr) {
            ++j;
        }
        while (i >= 0 && ppVector[i] == nullptr) {
            --i;
        }
    }
    *piNewCount = j;
}

// Aggregated vluns over the vlun manager fixture: fake disks that also carry an array serial
// number, a special-LUN attribute word and a TwinSite priority, and helpers that build pairs.
#ifndef AGGRE_FIXTURE_H
#define AGGRE_FIXTURE_H

#include <string>

#include "vlm_aggre.h"
#include "vlm_fixture.h"

namespace aggretest {

using vlmtest::FakeDisk;

struct DiskExtra {
    std::string arraySn;
    uint32_t attr = 0;
    uint32_t twPriority = VLM_TW_PRIORITY_NONE;
    int syncedFrom = 0;  // times the vlun's data was copied to this disk
};

extern VLM_VLUN_OPS_T g_aggreOps;
DiskExtra &Extra(LPM_DISK_T *pstDisk);

// Array serial numbers are 20 characters.
std::string ArraySn(char last);

class AggreTest : public vlmtest::VlmTest {
 protected:
    void SetUp() override;
    void TearDown() override;

    // A disk of the LUN "sn" on the array whose serial number ends in arrayLast.
    FakeDisk *LunDisk(const std::string &sn, char arrayLast, uint32_t special, uint32_t attr = 0,
                      uint32_t twPriority = VLM_TW_PRIORITY_NONE);
    // Creates the vlun of the disk and waits until it is active.
    VLM_VLUN_T *Create(FakeDisk *disk);
    // Joins a disk of the same LUN; returns the join result given to the creation callback.
    uint32_t Join(FakeDisk *disk);
    // A TwinSite pair: disk a creates the vlun, disk b joins.
    VLM_VLUN_T *TwPair(FakeDisk *a, FakeDisk *b);
    static VLM_AGGRE_INFO_T *Aggre(VLM_VLUN_T *v) { return v->pstAggreInfo; }
    static VLM_TW_INFO_T *Tw(VLM_VLUN_T *v) { return static_cast<VLM_TW_INFO_T *>(v->pstAggreInfo->pPrivate); }
    static LPM_DISK_T *Select(VLM_VLUN_T *v, uint64_t offset);
    static void Setting(void (*setter)(VLM_VLUN_T *, const char *), VLM_VLUN_T *v, const char *value)
    {
        setter(v, value);
    }
};

}  // namespace aggretest

#endif

// The vlun table's slots by serial number, and the lowest slot that may be free.
#include "vlm_sn_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "vlm_vlun.h"

namespace {

// Guards the map alone. The free-slot mark is atomic and changes without this lock, so a slot can
// be freed or taken while a lookup runs.
std::mutex g_vlmSnIndexLock;
std::map<std::string, std::vector<uint32_t>> g_vlmSnIndex;  // under g_vlmSnIndexLock
// The lowest slot that may be free (low word) and the count of slots set free (high word).
std::atomic<uint64_t> g_ullVLMFreeSlotMark{0};

std::string VLM_SnKey(const char *pcSn, uint32_t uiLen)
{
    // The key ends at the first NUL or at the limit, so a serial field that fills its whole array
    // is not read past its end.
    return std::string(pcSn, strnlen(pcSn, std::min(uiLen, VLM_VLUN_SN_LEN)));
}

}  // namespace

void VLM_SnIndexAdd(const char *pcSn, uint32_t uiId)
{
    const std::string strKey = VLM_SnKey(pcSn, VLM_VLUN_SN_LEN);
    if (strKey.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_vlmSnIndexLock);
    std::vector<uint32_t> &vecIds = g_vlmSnIndex[strKey];
    if (std::find(vecIds.begin(), vecIds.end(), uiId) == vecIds.end()) {
        vecIds.push_back(uiId);
    }
}

void VLM_SnIndexRemove(const char *pcSn, uint32_t uiId)
{
    const std::string strKey = VLM_SnKey(pcSn, VLM_VLUN_SN_LEN);
    if (strKey.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_vlmSnIndexLock);
    auto it = g_vlmSnIndex.find(strKey);
    if (it == g_vlmSnIndex.end()) {
        return;
    }
    std::erase(it->second, uiId);
    if (it->second.empty()) {
        g_vlmSnIndex.erase(it);
    }
}

void VLM_SnIndexClear()
{
    std::lock_guard<std::mutex> lock(g_vlmSnIndexLock);
    g_vlmSnIndex.clear();
    g_ullVLMFreeSlotMark.store(0, std::memory_order_relaxed);
}

bool VLM_SnIndexSlots(const char *pcSn, uint32_t uiLen, bool bPrefix, std::vector<uint32_t> *pvecIds)
{
    pvecIds->clear();
    const std::string strKey = VLM_SnKey(pcSn, uiLen);
    if (strKey.empty()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_vlmSnIndexLock);
        if (!bPrefix) {
            auto it = g_vlmSnIndex.find(strKey);
            if (it != g_vlmSnIndex.end()) {
                *pvecIds = it->second;
            }
        } else {
            // Keys are sorted, so those sharing a prefix lie together: "AB" starts at the first
            // key not below it, takes "AB1" and "AB2", and stops at "AC".
            for (auto it = g_vlmSnIndex.lower_bound(strKey);
                 it != g_vlmSnIndex.end() && it->first.compare(0, strKey.size(), strKey) == 0; ++it) {
                pvecIds->insert(pvecIds->end(), it->second.begin(), it->second.end());
            }
        }
    }
    // Ids stand in the order they were added, and a prefix joins several lists, so {9, 3} has to
    // become {3, 9}.
    std::sort(pvecIds->begin(), pvecIds->end());
    return true;
}

uint64_t VLM_FreeSlotMark()
{
    return g_ullVLMFreeSlotMark.load(std::memory_order_acquire);
}

uint32_t VLM_FreeSlotOfMark(uint64_t ullMark)
{
    return static_cast<uint32_t>(ullMark);
}

// With count 2 and slot 5, taking slot 7 gives count 2 and slot 8. Had slot 3 been freed
// meanwhile, the count would be 3, the exchange would fail and the mark would stay at slot 3.
void VLM_FreeSlotTaken(uint64_t ullMark, uint32_t uiId)
{
    // A slot set free since the mark was read may lie behind the walk: the mark then stays.
    const uint64_t ullNew = (ullMark & 0xFFFFFFFF00000000ULL) | (static_cast<uint64_t>(uiId) + 1);
    (void)g_ullVLMFreeSlotMark.compare_exchange_strong(ullMark, ullNew, std::memory_order_acq_rel);
}

void VLM_FreeSlotReleased(uint32_t uiId)
{
    uint64_t ullMark = g_ullVLMFreeSlotMark.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t uiFirst = std::min(static_cast<uint32_t>(ullMark), uiId);
        // The count rises even when the slot does not fall: mark 8 with slot 12 freed stays 8, yet
        // a creator holding the older mark can no longer raise it.
        const uint64_t ullNew = ((ullMark >> 32) + 1) << 32 | uiFirst;
        if (g_ullVLMFreeSlotMark.compare_exchange_weak(ullMark, ullNew, std::memory_order_acq_rel)) {
            return;
        }
    }
}

// The vlun table's slots by serial number, so that finding the vlun of a disk or a path does not
// walk all 16384 slots: every path's attach looks a vlun up, and a new disk looks twice before it
// takes a free slot.
#ifndef VLM_SN_INDEX_H
#define VLM_SN_INDEX_H

#include <cstdint>
#include <vector>

// A slot given a serial number is listed under it until the number is cleared; a listing may
// outlive the number for a moment, so lookups still check the slot itself. Empty numbers are not
// listed.
void VLM_SnIndexAdd(const char *pcSn, uint32_t uiId);
void VLM_SnIndexRemove(const char *pcSn, uint32_t uiId);
void VLM_SnIndexClear();

// The slots listed under the first uiLen characters of pcSn (with bPrefix, under every number
// that starts with them), lowest first. False when the index cannot answer (an empty text); the
// caller then walks the table.
bool VLM_SnIndexSlots(const char *pcSn, uint32_t uiLen, bool bPrefix, std::vector<uint32_t> *pvecIds);

// The lowest slot that may be free: every slot below it was taken when last looked at. A slot
// set free lowers it (after its state is stored); a creation reads the mark, walks from its slot
// and, having taken a slot, raises it past that slot unless a slot was set free meanwhile.
uint64_t VLM_FreeSlotMark();
uint32_t VLM_FreeSlotOfMark(uint64_t ullMark);
void VLM_FreeSlotTaken(uint64_t ullMark, uint32_t uiId);
void VLM_FreeSlotReleased(uint32_t uiId);

#endif

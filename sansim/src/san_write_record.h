// The record of writes reaching the LUNs' media, kept while a test asks for it.
#pragma once

#include <atomic>
#include <cstdint>

namespace sansim {

struct CmdBase;

// Set while a record is kept: the I/O path reads only this flag otherwise.
extern std::atomic<bool> g_write_recording;

// Adds the write of c at byte offset off and length len, whose data has just been stored; the
// caller still holds the store's range, so the records of writes that meet are in the order in
// which they reached the medium.
void write_record_add(const CmdBase& c, uint64_t off, uint64_t len);

}  // namespace sansim

// The record of writes reaching the LUNs' media: each write's path, LUN, range, tag (its first
// eight bytes) and place in the order of the writes, for tests that compare it with what the
// writers saw.
#include "san_write_record.h"

#include <mutex>
#include <utility>
#include <vector>

#include "khost/clock.h"
#include "san_cmd.h"
#include "sansim/san.h"

namespace sansim {

std::atomic<bool> g_write_recording{false};

namespace {

std::atomic<uint64_t> g_write_seq{0};

struct Record {
  std::mutex mu;
  std::vector<WriteRecord> writes;
};
Record& record() {
  static Record* r = new Record();
  return *r;
}

}  // namespace

void write_record_add(const CmdBase& c, uint64_t off, uint64_t len) {
  WriteRecord w;
  w.array = c.array.d.name;
  w.lun = c.lun.d.id;
  w.link = c.link.name;
  w.offset = off;
  w.length = len;
  uint8_t tag[8] = {};
  c.data_out(tag, sizeof(tag));
  for (int i = 7; i >= 0; --i) w.tag = w.tag << 8 | tag[i];
  w.uptime_ns = kh::uptime_ns();
  Record& r = record();
  std::lock_guard<std::mutex> g(r.mu);
  w.seq = g_write_seq.fetch_add(1) + 1;
  r.writes.push_back(std::move(w));
}

void san_write_record_start() {
  Record& r = record();
  std::lock_guard<std::mutex> g(r.mu);
  r.writes.clear();
  g_write_recording.store(true);
}

std::vector<WriteRecord> san_write_record_take() {
  g_write_recording.store(false);
  Record& r = record();
  std::lock_guard<std::mutex> g(r.mu);
  return std::exchange(r.writes, {});
}

uint64_t san_write_seq() { return g_write_seq.load(); }

}  // namespace sansim

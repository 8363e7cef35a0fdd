// The scale benchmarks' world: khost in a fresh root with the base module and the driver, a
// generated SAN, and every path device announced through the misc device as the device monitor
// does; the attach timed until every path finished and every disk has its vlun.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace scalebench {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0);
uint64_t HeapInUse();
// One request on the control device; the transport's result.
int Send(uint64_t code, void* record, size_t size);
// An id list with room for `limit` ids: word0 and word1 in the first two words, the capacity in
// word `max`, the count read from word `count`; empty (with a line on stderr) when the request
// fails.
std::vector<uint32_t> Ids(uint64_t code, uint32_t header, uint32_t max, uint32_t count, uint32_t limit,
                          uint32_t word0, uint32_t word1 = 0);

struct AttachTimes {
  double attach_s = -1;   // until every path finished its attach and every disk its virtual disk
  double vlun_s = -1;     // until every disk is listed, that is until its vlun is made
  double announce_s = 0;  // the announcements alone
  long finished = 0, vdisks = 0, parked = 0;
  uint64_t heap = 0;      // heap taken by the attach
};

class ScaleHost {
 public:
  ~ScaleHost() { Stop(); }
  // khost in a fresh root with the configuration `conf` (SCSI devices taken over for protocol
  // "scsi"), both modules, the SAN of `gen` ("luns=...,paths=...,protocol=..."), and the
  // driver's control and misc devices opened. false, with a line on stderr, when any step fails.
  // The root is made under `parent` when given, else in memory (/dev/shm) where there is one.
  bool Start(const std::string& gen, const std::string& protocol, const char* conf, const char* parent = nullptr);
  // Announces every path device and waits for the driver's attach of `disks` disks, and for their
  // vluns while they keep appearing within `vlun_wait_s` seconds.
  AttachTimes AttachAll(long disks, double vlun_wait_s = 120);
  // Closes the devices, unloads the modules and removes the root.
  void Stop();
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  bool started_ = false;
};

}  // namespace scalebench

// Answer faults: a LUN or a link answers one SCSI pass-through command, chosen by opcode and
// page, with given data or a given status in place of the array's own answer. Malformed
// answers (a REPORT LUNS list length that does not match its entries, control bytes in the
// INQUIRY texts, a CHECK CONDITION on one page) are made this way for the host tools.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sansim {

struct ScsiCmd;

struct AnswerSpec {
  uint8_t opcode = 0;
  int page = -1;  // kAnyPage, kStdInquiry, or the VPD page / service action
  bool has_data = false;
  std::vector<uint8_t> data;  // at most the request's length reaches the host
  uint8_t scsi_status = 0;
  bool has_sense = false;
  uint8_t sense_key = 0, asc = 0, ascq = 0;
  uint8_t host_byte = 0;
  uint8_t driver_byte = 0;  // besides the sense flag that a CHECK CONDITION brings
  uint32_t count = 0;  // answers still to give; 0: every matching command
};

// The most data one answer may carry.
constexpr size_t kMaxAnswerBytes = 1u << 20;

// {"opcode": N, "page": N | "std", "data": "hex digits" | [bytes], "scsi_status": N,
//  "sense": [key, asc, ascq], "host_byte": N, "driver_byte": N, "count": N}: opcode and at least
// one of data, scsi_status, host_byte or driver_byte are needed; a page absent means every page of the opcode; a count
// gives the answer to that many matching commands only, after which the array answers again. 0, or -EINVAL with the
// field in *err.
int parse_answer(const nlohmann::json& j, AnswerSpec* out, std::string* err);
nlohmann::json answer_json(const AnswerSpec& a);

// The answers of one scope. The I/O path reads `active` without a lock.
class AnswerSet {
 public:
  // Replaces the answer of the same opcode and page, or adds it.
  void set(const AnswerSpec& a);
  void clear();
  bool active() const { return active_.load(std::memory_order_acquire); }
  // The answer for a command of this opcode and page, copied out (one of a counted answer's
  // uses is taken); false when none is set.
  bool take(uint8_t opcode, int page, AnswerSpec* out);
  nlohmann::json to_json() const;

 private:
  std::atomic<bool> active_{false};
  mutable std::mutex mu_;
  std::vector<AnswerSpec> rows_;
};

// Answers the command from its link's answers, else from its LUN's; false when neither has one
// for it (the array answers as usual).
bool scsi_answer_fault(ScsiCmd& c);

}  // namespace sansim

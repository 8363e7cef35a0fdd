// Answer faults of LUNs and links: parsing, the per-scope sets, the answer given in place of the
// array's, and the in-process API (san_answer_set / san_answer_clear).
#include "san_answer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "san_cmd.h"
#include "sansim/san.h"

namespace sansim {

using nlohmann::json;

namespace {

// An absent key counts as success and leaves *out at its default, so a caller that needs the field
// must test for it separately. err must not be null.
bool byte_field(const json& j, const char* key, uint8_t* out, std::string* err) {
  if (!j.contains(key)) return true;
  const json& v = j.at(key);
  // The range is checked in 64 bits before the cast, so 256 is refused instead of becoming 0.
  if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
    *err = std::string("answer.") + key + ": must be a number from 0 to 255";
    return false;
  }
  *out = static_cast<uint8_t>(v.get<int64_t>());
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool parse_data(const json& v, std::vector<uint8_t>* out, std::string* err) {
  out->clear();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // First digit of a byte still waiting for its second, or -1 between bytes. Whitespace is
    // skipped even inside a pair, so "A 0" gives the one byte 0xA0 (10 << 4 | 0).
    int high = -1;
    for (char c : s) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      const int d = hex_value(c);
      if (d < 0) {
        *err = "answer.data: must be hexadecimal digits";
        return false;
      }
      if (high < 0) {
        high = d;
      } else {
        out->push_back(static_cast<uint8_t>(high << 4 | d));
        high = -1;
      }
      // Stops one byte past the limit, which is enough for the size check at the end to refuse the
      // data without storing the rest. A byte has just been completed here, so high is -1 and the
      // odd-digit error cannot hide the size error.
      if (out->size() > kMaxAnswerBytes) break;
    }
    if (high >= 0) {
      *err = "answer.data: needs an even number of hexadecimal digits";
      return false;
    }
  } else if (v.is_array()) {
    for (const json& b : v) {
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
        *err = "answer.data: bytes must be numbers from 0 to 255";
        return false;
      }
      out->push_back(static_cast<uint8_t>(b.get<int64_t>()));
      if (out->size() > kMaxAnswerBytes) break;
    }
  } else {
    *err = "answer.data: must be a hexadecimal text or an array of bytes";
    return false;
  }
  if (out->size() > kMaxAnswerBytes) {
    *err = "answer.data: at most " + std::to_string(kMaxAnswerBytes) + " bytes";
    return false;
  }
  return true;
}

Link* link_by_name(San& san, const std::string& name) {
  for (auto& l : san.links)
    if (l->name == name) return l.get();
  return nullptr;
}

// Splits at the first colon and compares the id as decimal text, so "a:3" finds LUN 3 but "a:03"
// finds nothing.
Lun* lun_by_id(San& san, const std::string& id) {
  const size_t colon = id.find(':');
  if (colon == std::string::npos) return nullptr;
  for (auto& a : san.arrays) {
    if (a->d.name != id.substr(0, colon)) continue;
    for (auto& l : a->luns)
      if (std::to_string(l->d.id) == id.substr(colon + 1)) return l.get();
  }
  return nullptr;
}

// Runs fn on the answer set of the scope under the SAN lock.
template <typename Fn>
int on_scope(const std::string& scope, const std::string& id, std::string* err, Fn fn) {
  return with_running_san([&](San& san) {
    AnswerSet* set = nullptr;
    if (scope == "link") {
      if (Link* l = link_by_name(san, id)) set = &l->answers;
    } else if (scope == "lun") {
      if (Lun* l = lun_by_id(san, id)) set = &l->answers;
    } else {
      if (err) *err = "answer faults are set on a \"lun\" or a \"link\", not \"" + scope + "\"";
      return -EINVAL;
    }
    // A known scope whose name matched nothing ends here with -ENOENT; an unknown scope word has
    // already returned -EINVAL.
    if (!set) {
      if (err) *err = "no " + scope + " \"" + id + "\"";
      return -ENOENT;
    }
    fn(*set);
    return 0;
  }, err);
}

}  // namespace

// Fills a local AnswerSpec and moves it out only after the last check, so *out is untouched on
// failure. err must not be null.
int parse_answer(const json& j, AnswerSpec* out, std::string* err) {
  AnswerSpec a;
  if (!j.is_object()) {
    *err = "answer: must be an object";
    return -EINVAL;
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    static const char* const kKeys[] = {"opcode", "page", "data", "scsi_status", "sense",
                                        "host_byte", "driver_byte", "count"};
    // Unknown keys are refused so that a misspelt field fails instead of being silently ignored.
    if (std::none_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return it.key() == k; })) {
      *err = "answer." + it.key() + ": unknown field";
      return -EINVAL;
    }
  }
  if (!j.contains("opcode")) {
    *err = "answer.opcode: is needed";
    return -EINVAL;
  }
  if (!byte_field(j, "opcode", &a.opcode, err) || !byte_field(j, "scsi_status", &a.scsi_status, err) ||
      !byte_field(j, "host_byte", &a.host_byte, err) || !byte_field(j, "driver_byte", &a.driver_byte, err))
    return -EINVAL;
  if (j.contains("page")) {
    const json& p = j.at("page");
    // Parsed into a separate byte because a.page is a wider int that also holds the markers for
    // "std" and for any page; a numeric 0 therefore stays distinct from "std".
    uint8_t page = 0;
    if (p.is_string() && p.get<std::string>() == "std") {
      a.page = kStdInquiry;
    } else if (byte_field(j, "page", &page, err)) {
      a.page = page;
    } else {
      *err = "answer.page: must be a number from 0 to 255 or \"std\"";
      return -EINVAL;
    }
  }
  if (j.contains("sense")) {
    const json& s = j.at("sense");
    if (!s.is_array() || s.size() != 3 ||
        std::any_of(s.begin(), s.end(), [](const json& b) {
          return !b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255;
        })) {
      *err = "answer.sense: must be [key, asc, ascq] with values 0 to 255";
      return -EINVAL;
    }
    a.has_sense = true;
    // The sense key is a four-bit field, so higher bits are dropped: 0x15 becomes 5.
    a.sense_key = static_cast<uint8_t>(s[0].get<int64_t>() & 0x0f);
    a.asc = static_cast<uint8_t>(s[1].get<int64_t>());
    a.ascq = static_cast<uint8_t>(s[2].get<int64_t>());
  }
  if (j.contains("count")) {
    const json& n = j.at("count");
    // Zero is refused because a count of 0 in AnswerSpec means unlimited; leaving the key out asks
    // for that.
    if (!n.is_number_integer() || n.get<int64_t>() < 1 || n.get<int64_t>() > 1000000) {
      *err = "answer.count: must be a number from 1 to 1000000";
      return -EINVAL;
    }
    a.count = static_cast<uint32_t>(n.get<int64_t>());
  }
  if (j.contains("data")) {
    if (!parse_data(j.at("data"), &a.data, err)) return -EINVAL;
    a.has_data = true;
  }
  // Tests for the keys, not their values: an explicit "scsi_status": 0 is enough and gives a good
  // status without data.
  if (!a.has_data && !j.contains("scsi_status") && !j.contains("host_byte") && !j.contains("driver_byte")) {
    *err = "answer: needs \"data\", \"scsi_status\", \"host_byte\" or \"driver_byte\"";
    return -EINVAL;
  }
  *out = std::move(a);
  return 0;
}

// A summary, not input for parse_answer: data appears only as its size under "data_bytes", a key
// the parser refuses. For a stored row, count is the number of uses left.
json answer_json(const AnswerSpec& a) {
  json j{{"opcode", a.opcode}};
  if (a.page == kStdInquiry) j["page"] = "std";
  else if (a.page >= 0) j["page"] = a.page;
  if (a.has_data) j["data_bytes"] = a.data.size();
  if (a.scsi_status) j["scsi_status"] = a.scsi_status;
  if (a.has_sense) j["sense"] = {a.sense_key, a.asc, a.ascq};
  if (a.host_byte) j["host_byte"] = a.host_byte;
  if (a.driver_byte) j["driver_byte"] = a.driver_byte;
  if (a.count) j["count"] = a.count;
  return j;
}

void AnswerSet::set(const AnswerSpec& a) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const AnswerSpec& r) {
    return r.opcode == a.opcode && r.page == a.page;
  });
  if (it != rows_.end()) *it = a; else rows_.push_back(a);
  // Raised under the mutex once the row is in place; the release store pairs with the acquire load
  // in active().
  active_.store(true, std::memory_order_release);
}

void AnswerSet::clear() {
  std::lock_guard<std::mutex> g(mu_);
  rows_.clear();
  active_.store(false, std::memory_order_release);
}

bool AnswerSet::take(uint8_t opcode, int page, AnswerSpec* out) {
  std::lock_guard<std::mutex> g(mu_);
  auto hit = rows_.end();
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    if (it->opcode != opcode) continue;
    // An exact page wins wherever it stands, so the scan goes on after an any-page row. With rows
    // for 0x12 on any page and 0x12 on page 0x83, a request for page 0x83 gets the second and one
    // for page 0x80 the first.
    if (it->page == page) {
      hit = it;
      break;
    }
    if (it->page == kAnyPage && hit == rows_.end()) hit = it;
  }
  if (hit == rows_.end()) return false;
  *out = *hit;
  // The copy is made before the count drops, since erase ends the row's life. A count of 1 is used
  // up and removed here; a count of 0 skips the decrement and stays.
  if (hit->count > 0 && --hit->count == 0) {
    rows_.erase(hit);
    if (rows_.empty()) active_.store(false, std::memory_order_release);
  }
  return true;
}

json AnswerSet::to_json() const {
  std::lock_guard<std::mutex> g(mu_);
  json out = json::array();
  for (const AnswerSpec& r : rows_) out.push_back(answer_json(r));
  return out;
}

bool scsi_answer_fault(ScsiCmd& c) {
  // Lets commands pass without taking a mutex while no answers are set. It is only a hint: another
  // command may use up the last row afterwards, so the result of take() decides.
  if (!c.link.answers.active() && !c.lun.answers.active()) return false;
  const int page = scsi_page_of(c.cdb, c.cdb_len);
  AnswerSpec a;
  // The short circuit keeps the LUN's counted answers unspent when the link has already supplied
  // one.
  if (!c.link.answers.take(c.cdb[0], page, &a) && !c.lun.answers.take(c.cdb[0], page, &a))
    return false;
  if (a.has_data) {
    const size_t done = c.data_in(a.data.data(), a.data.size());
    // The residual is what the request asked for minus what was delivered: 36 bytes for a 96-byte
    // request leave 60. Without data the whole length is residual.
    c.resid = c.data_len() > done ? static_cast<uint32_t>(c.data_len() - done) : 0;
  } else {
    c.resid = c.data_len();
  }
  // Sense reaches the host only with CHECK CONDITION, as zeros when the answer named none; with
  // another status it is ignored.
  if (a.scsi_status == kh::SAM_STAT_CHECK_CONDITION)
    c.check_condition(a.sense_key, a.asc, a.ascq);
  else
    c.status = a.scsi_status;
  c.host = a.host_byte;
  c.driver = a.driver_byte;
  return true;
}

int san_answer_set(const std::string& scope, const std::string& id, const json& answer,
                   std::string* err) {
  AnswerSpec a;
  std::string e;
  // Parsing comes before the scope lookup, so a malformed answer changes nothing. The local string
  // gives parse_answer a valid err even when the caller passes null.
  if (parse_answer(answer, &a, &e) != 0) {
    if (err) *err = e;
    return -EINVAL;
  }
  return on_scope(scope, id, err, [&](AnswerSet& set) { set.set(a); });
}

int san_answer_clear(const std::string& scope, const std::string& id, std::string* err) {
  return on_scope(scope, id, err, [](AnswerSet& set) { set.clear(); });
}

}  // namespace sansim

// LUNs that two arrays present as one: the two LUNs of a TwinSite pair share one identity and one
// store, and a migration target presents its source's identity with the image and target bits,
// its data kept in step with the source through the shared store. Each array keeps its own serial
// number, so the host sees two disks of one LUN on two arrays.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

#include "san_model.h"
#include "san_runtime.h"

namespace sansim {
namespace {

constexpr uint8_t kSpecialTwin = 0x40;
constexpr uint8_t kSpecialImage = 0x80;
constexpr uint8_t kAttrMigrateTarget = 0x01;

// "ARRAY:ID" -> array name and LUN id.
bool split_ref(const std::string& ref, std::string* array, uint32_t* id) {
  const size_t colon = ref.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= ref.size()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(ref.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || v > 0xffffffffUL) return false;
  *array = ref.substr(0, colon);
  *id = static_cast<uint32_t>(v);
  return true;
}

LunDesc* find_lun(SanDesc* d, const std::string& array, uint32_t id, size_t* array_index) {
  for (size_t ai = 0; ai < d->arrays.size(); ++ai) {
    if (d->arrays[ai].name != array) continue;
    for (auto& l : d->arrays[ai].luns)
      if (l.id == id) {
        *array_index = ai;
        return &l;
      }
  }
  return nullptr;
}

bool resolve_one(SanDesc* d, size_t ai, LunDesc* l, const std::string& field, std::string* err) {
  const std::string& ref = field == "twin" ? l->twin : l->migrate_from;
  const std::string p = "arrays[" + std::to_string(ai) + "].luns(id " + std::to_string(l->id) + ")." + field;
  std::string array;
  uint32_t id = 0;
  if (!split_ref(ref, &array, &id)) {
    *err = p + ": must be \"ARRAY:ID\"";
    return false;
  }
  size_t other_ai = 0;
  LunDesc* other = find_lun(d, array, id, &other_ai);
  if (other == nullptr) {
    *err = p + ": no LUN \"" + ref + "\"";
    return false;
  }
  if (other_ai == ai) {
    *err = p + ": must name a LUN of another array";
    return false;
  }
  if (other->capacity != l->capacity || other->block_size != l->block_size) {
    *err = p + ": must have the capacity and block size of \"" + ref + "\"";
    return false;
  }
  // The LUN named keeps its identity; the naming one takes it.
  std::copy(std::begin(other->wwn), std::end(other->wwn), l->wwn);
  if (field == "twin") {
    l->special |= kSpecialTwin;
    other->special |= kSpecialTwin;
    if (other->twin.empty()) other->twin = d->arrays[ai].name + ":" + std::to_string(l->id);
  } else {
    l->special |= kSpecialImage;
    l->special_attr |= kAttrMigrateTarget;
  }
  return true;
}

Lun* find_runtime_lun(San& san, const std::string& ref) {
  std::string array;
  uint32_t id = 0;
  if (!split_ref(ref, &array, &id)) return nullptr;
  for (auto& a : san.arrays) {
    if (a->d.name != array) continue;
    for (auto& l : a->luns)
      if (l->d.id == id) return l.get();
  }
  return nullptr;
}

// A LUN only grows (the host's devices keep their size until they are read again), in whole
// blocks and within the limit of a description.
int checked_capacity(const Lun& l, const nlohmann::json& v, uint64_t* out, std::string* err) {
  std::string why;
  uint64_t bytes = 0;
  if (!parse_size(v, &bytes, &why)) {
    if (err) *err = "san lun: \"capacity\" " + why;
    return -EINVAL;
  }
  if (bytes < l.capacity.load() || bytes % l.d.block_size != 0 || bytes > (1ull << 50)) {
    if (err) *err = "san lun: \"capacity\" must be whole blocks, not below the LUN's " +
                    std::to_string(l.capacity.load()) + " bytes and at most 1P";
    return -EINVAL;
  }
  *out = bytes;
  return 0;
}

}  // namespace

bool resolve_pairs(SanDesc* d, std::string* err) {
  for (size_t ai = 0; ai < d->arrays.size(); ++ai) {
    for (auto& l : d->arrays[ai].luns) {
      if (!l.twin.empty() && !resolve_one(d, ai, &l, "twin", err)) return false;
      if (!l.migrate_from.empty() && !resolve_one(d, ai, &l, "migrate_from", err)) return false;
    }
  }
  return true;
}

uint8_t tw_priority_of(const Array& a, const TargetPort& tp) {
  return tp.d.tw_priority >= 0 ? static_cast<uint8_t>(tp.d.tw_priority) : a.d.tw_priority;
}

int lun_apply_set(Lun& l, const nlohmann::json& set, std::string* err) {
  uint8_t values[3] = {l.d.special, l.d.special_attr, l.array->d.tw_priority};
  const char* keys[3] = {"special", "special_attr", "tw_priority"};
  uint64_t capacity = l.capacity.load();
  for (auto it = set.begin(); it != set.end(); ++it) {
    if (it.key() == "capacity") {
      if (int rc = checked_capacity(l, it.value(), &capacity, err); rc != 0) return rc;
      continue;
    }
    int k = 0;
    while (k < 3 && it.key() != keys[k]) ++k;
    if (k == 3) {
      if (err) *err = "san lun: unknown field \"" + it.key() + "\"";
      return -EINVAL;
    }
    if (!it.value().is_number_integer() || it.value().get<int64_t>() < 0 || it.value().get<int64_t>() > 255) {
      if (err) *err = std::string("san lun: \"") + keys[k] + "\" must be from 0 to 255";
      return -EINVAL;
    }
    values[k] = static_cast<uint8_t>(it.value().get<int64_t>());
  }
  // The store (shared with the other LUN of a pair) makes room before the array reports more.
  if (capacity != l.capacity.load()) {
    std::string why;
    if (int rc = l.store->grow(capacity, &why); rc != 0) {
      if (err) *err = "san lun: \"capacity\": " + why;
      return rc;
    }
  }
  l.d.special = values[0];
  l.d.special_attr = values[1];
  l.array->d.tw_priority = values[2];
  l.capacity.store(capacity);
  return 0;
}

void share_pair_stores(San& san) {
  for (auto& a : san.arrays)
    for (auto& l : a->luns) {
      const std::string& ref = !l->d.migrate_from.empty() ? l->d.migrate_from : l->d.twin;
      if (ref.empty()) continue;
      Lun* other = find_runtime_lun(san, ref);
      if (other != nullptr && other->store) l->store = other->store;
    }
}

}  // namespace sansim

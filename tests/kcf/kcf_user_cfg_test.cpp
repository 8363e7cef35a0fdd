// User configuration items: defaults, array and LUN items, deletes, the change routines and the
// checks of the request records.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "kcf_test_env.h"
#include "mpi_test_env.h"

namespace {

using kcftest::StoreTest;

// Drives the user configuration calls with hand-built request records and checks how a lookup
// falls back from LUN item to array item to the common value. SetRecord and Delete make the
// changes and Get reads the result. Recorder is registered as the change routine of two keys and
// appends each call to g_seen, which SetUp empties, so a test can compare the calls with its
// changes in order.
constexpr const char* kArray = "ARRAY-S";
constexpr const char* kLun = "6000000000000000000000000000000a";

struct Seen {
  uint32_t type;
  std::string key;
  std::string name;  // "(null)" for the common scope
  std::string value; // what the routine read back for the LUN of array S
};
std::vector<Seen> g_seen;

// Looks the key up again from inside the routine, so the entry holds the value in force after the
// change, not the one sent. A failed lookup is kept as "?". The null name is replaced because a
// std::string can't be built from a null pointer.
MPI_RESULT_E Recorder(uint32_t type, const char* key, const char* name) {
  char value[64] = {};
  if (INTF_KCF_GetUserCfg(kLun, kArray, key, value, sizeof(value)) != MPI_RET_OK) value[0] = '?';
  g_seen.push_back({type, key, name == nullptr ? "(null)" : name, value});
  return MPI_RET_OK;
}

// A set record of any number of items, sized as the request would be copied in.
class SetRecord {
 public:
  // The buffer starts zeroed, so shorter strings end in a NUL. Copies may use the whole field
  // without keeping room for a terminator, which lets tests send unterminated names, keys and
  // values. An empty list still gets room for one item.
  SetRecord(uint32_t type, const std::string& name, const std::vector<std::pair<std::string, std::string>>& items)
      : bytes_(VXIOC_USER_CFG_HEAD_LEN + sizeof(USER_CFG_ITEM_ST) * std::max<size_t>(items.size(), 1)) {
    auto* rec = Get();
    rec->uiType = type;
    name.copy(rec->acObjectName, sizeof(rec->acObjectName));
    rec->uiCount = static_cast<uint32_t>(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].first.copy(rec->astItems[i].acKey, sizeof(rec->astItems[i].acKey));
      items[i].second.copy(rec->astItems[i].acValue, sizeof(rec->astItems[i].acValue));
    }
  }
  VXIOC_DATA_USER_CFG_ST* Get() { return reinterpret_cast<VXIOC_DATA_USER_CFG_ST*>(bytes_.data()); }
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  // The size comes from the buffer, not from uiCount, so a test can raise the count through Get()
  // and send a record that claims more than it holds.
  MPI_RESULT_E Send() { return INTF_KCF_SetUserCfg(Get(), Size()); }

 private:
  std::vector<char> bytes_;
};

// An empty key leaves acKey all zero; the tests use this to delete an object's items without
// naming one.
MPI_RESULT_E Delete(uint32_t type, const std::string& name, const std::string& key) {
  VXIOC_DATA_DEL_USER_CFG_ST rec = {};
  rec.uiType = type;
  name.copy(rec.acObjectName, sizeof(rec.acObjectName));
  key.copy(rec.acKey, sizeof(rec.acKey));
  return INTF_KCF_DelUserCfg(&rec, sizeof(rec));
}

std::string Get(const char* lun, const char* array, const char* key) {
  char value[64];
  MPI_RESULT_E ret = INTF_KCF_GetUserCfg(lun, array, key, value, sizeof(value));
  return ret == MPI_RET_OK ? std::string(value) : "<" + std::to_string(ret) + ">";
}

class UserCfgTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kcftest::InstallDefaultConf());
    // Start("") writes no main file, so the default must already be installed for the store to
    // read.
    ASSERT_EQ(Start(""), MPI_RET_OK);
    ASSERT_EQ(INTF_KCF_RegisterCallback("ioretry", Recorder), 0);
    ASSERT_EQ(INTF_KCF_RegisterCallback("tw_split_size", Recorder), 0);
    g_seen.clear();
  }
  // The routines are detached while the store still runs; the base TearDown, which stops it, has
  // to be called explicitly.
  void TearDown() override {
    INTF_KCF_RegisterCallback("ioretry", nullptr);
    INTF_KCF_RegisterCallback("tw_split_size", nullptr);
    StoreTest::TearDown();
  }
};

TEST_F(UserCfgTest, DefaultsThenArrayThenLunThenDelete) {
  EXPECT_EQ(Get(kLun, kArray, "ioretry"), "10");
  EXPECT_EQ(Get(nullptr, nullptr, "shortest_iopath_level"), "port");
  // No default exists for this key, although a change routine is registered for it.
  EXPECT_EQ(Get(kLun, kArray, "tw_split_size"), "<1056>");

  ASSERT_EQ(SetRecord(KCF_USER_CFG_ARRAY, kArray, {{"ioretry", "5"}}).Send(), MPI_RET_OK);
  EXPECT_EQ(Get(kLun, kArray, "ioretry"), "5");
  EXPECT_EQ(Get(kLun, "OTHER", "ioretry"), "10");

  ASSERT_EQ(SetRecord(KCF_USER_CFG_LUN, kLun, {{"ioretry", "3"}}).Send(), MPI_RET_OK);
  EXPECT_EQ(Get(kLun, kArray, "ioretry"), "3");

  ASSERT_EQ(Delete(KCF_USER_CFG_LUN, kLun, "ioretry"), MPI_RET_OK);
  EXPECT_EQ(Get(kLun, kArray, "ioretry"), "5");
  ASSERT_EQ(Delete(KCF_USER_CFG_ARRAY, kArray, ""), MPI_RET_OK);
  EXPECT_EQ(Get(kLun, kArray, "ioretry"), "10");

  // Each routine ran after the lock was released and read the value that then applied.
  const std::vector<std::tuple<uint32_t, std::string, std::string>> expected = {
      {101, kArray, "5"}, {102, kLun, "3"}, {102, kLun, "5"}, {101, kArray, "10"}};
  // Deletes notify too: removing the LUN item uncovers the array's 5, and removing the array item
  // uncovers the default 10. The size is asserted first so that the loop stays in range.
  ASSERT_EQ(g_seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(g_seen[i].type, std::get<0>(expected[i])) << i;
    EXPECT_EQ(g_seen[i].key, "ioretry") << i;
    EXPECT_EQ(g_seen[i].name, std::get<1>(expected[i])) << i;
    EXPECT_EQ(g_seen[i].value, std::get<2>(expected[i])) << i;
  }
}

TEST_F(UserCfgTest, CommonSetReplacesTheDefaultAndSameValueStillNotifies) {
  mpitest::KlogMark mark;
  ASSERT_EQ(SetRecord(KCF_USER_CFG_COMMON, "ignored", {{"ioretry", "7"}}).Send(), MPI_RET_OK);
  // Repeating the value logs a line but still calls the routine, hence two entries. The object
  // name plays no part in the common scope.
  ASSERT_EQ(SetRecord(KCF_USER_CFG_COMMON, "", {{"ioretry", "7"}}).Send(), MPI_RET_OK);
  EXPECT_TRUE(mark.Has("<ioretry,7> is the same."));
  EXPECT_EQ(Get(kLun, kArray, "ioretry"), "7");
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].type, 100u);
  EXPECT_EQ(g_seen[0].name, "(null)");
  // Common items can be replaced but not deleted.
  EXPECT_EQ(Delete(KCF_USER_CFG_COMMON, "", "ioretry"), MPI_RET_INVALID_PARAM);
}

TEST_F(UserCfgTest, FirstFailingItemStopsTheRecord) {
  const std::string key40(40, 'k');
  // The 40 characters overrun the 32-byte key field: only its 32 bytes are read.
  SetRecord rec(KCF_USER_CFG_ARRAY, kArray, {{"ioretry", "4"}, {key40, "1"}, {"tw_split_size", "9"}});
  // Nothing is rolled back: the first item stays set, the second fails and the third is never
  // applied.
  EXPECT_EQ(rec.Send(), MPI_RET_FAIL);
  EXPECT_EQ(Get(nullptr, kArray, "ioretry"), "4");
  EXPECT_EQ(Get(nullptr, kArray, "tw_split_size"), "<1056>");
}

TEST_F(UserCfgTest, KeyWithoutChangeRoutineRowStaysSetButFails) {
  EXPECT_EQ(SetRecord(KCF_USER_CFG_LUN, kLun, {{"nokey", "1"}}).Send(), MPI_RET_FAIL);
  // The failure is reported after the value was stored, so the lookup still finds it.
  EXPECT_EQ(Get(kLun, nullptr, "nokey"), "1");
}

TEST_F(UserCfgTest, RecordChecks) {
  SetRecord tooMany(KCF_USER_CFG_COMMON, "", {{"ioretry", "1"}});
  tooMany.Get()->uiCount = 1025;
  EXPECT_EQ(tooMany.Send(), MPI_RET_INVALID_PARAM);
  // More items than the copied-in record holds.
  SetRecord beyond(KCF_USER_CFG_COMMON, "", {{"ioretry", "1"}, {"ioretry", "2"}});
  beyond.Get()->uiCount = 3;
  EXPECT_EQ(beyond.Send(), MPI_RET_INVALID_PARAM);
  // The count is still 3, but the stated size leaves only 96 bytes after the head.
  EXPECT_EQ(INTF_KCF_SetUserCfg(beyond.Get(), VXIOC_USER_CFG_HEAD_LEN + 96), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(INTF_KCF_SetUserCfg(nullptr, 140), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(SetRecord(99, "", {{"ioretry", "1"}}).Send(), MPI_RET_INVALID_PARAM);
  // An array item needs an object name, unlike a common one.
  EXPECT_EQ(SetRecord(KCF_USER_CFG_ARRAY, "", {{"ioretry", "1"}}).Send(), MPI_RET_INVALID_PARAM);
  // An object name that fills its field without a terminator.
  SetRecord unterminated(KCF_USER_CFG_LUN, std::string(33, 'w'), {{"ioretry", "1"}});
  EXPECT_EQ(unterminated.Send(), MPI_RET_INVALID_PARAM);
  // A value that fills its field.
  EXPECT_EQ(SetRecord(KCF_USER_CFG_LUN, kLun, {{"ioretry", std::string(64, '1')}}).Send(), MPI_RET_FAIL);
  EXPECT_EQ(SetRecord(KCF_USER_CFG_COMMON, "", {}).Send(), MPI_RET_OK);
  // None of the records above, refused or empty, may have reached a change routine.
  EXPECT_TRUE(g_seen.empty());

  EXPECT_EQ(Delete(103, kLun, ""), MPI_RET_INVALID_PARAM);
  // A well-formed name that has no items gives a different code from a malformed request.
  EXPECT_EQ(Delete(KCF_USER_CFG_LUN, "nobody", ""), MPI_RET_NOT_FOUND);
  VXIOC_DATA_DEL_USER_CFG_ST del = {};
  del.uiType = KCF_USER_CFG_LUN;
  EXPECT_EQ(INTF_KCF_DelUserCfg(&del, sizeof(del) - 1), MPI_RET_INVALID_PARAM);
}

TEST_F(UserCfgTest, ValueBufferSizes) {
  ASSERT_EQ(SetRecord(KCF_USER_CFG_ARRAY, kArray, {{"ioretry", "12345"}}).Send(), MPI_RET_OK);
  char value[64];
  // "12345" takes six bytes with its terminator, so 4 is too small and 6 fits exactly.
  EXPECT_EQ(INTF_KCF_GetUserCfg(nullptr, kArray, "ioretry", value, 4), MPI_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(INTF_KCF_GetUserCfg(nullptr, kArray, "ioretry", value, 6), MPI_RET_OK);
  EXPECT_EQ(INTF_KCF_GetUserCfg(nullptr, kArray, nullptr, value, 6), MPI_RET_INVALID_PARAM);
  EXPECT_NE(INTF_KCF_RegisterCallback("not_a_key", Recorder), 0);
}

}  // namespace

// Loading a SAN from hostile or careless input: files that are not descriptions, descriptions
// that cannot be built, backing files outside the root, and a load that fails part way. Each is
// refused with a message and leaves the running SAN exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "khost/ctl.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

class SanLoadSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host's 65536 SCSI names, cut to 256 so that running out of them stays small.
    sansim::san_set_scsi_name_limit(256);
    std::string err;
    ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
    before_ = sansim::san_show();
    ASSERT_EQ(before_["devices"].size(), 4u);
  }
  void TearDown() override {
    sansim::san_clear();
    sansim::san_set_scsi_name_limit(0);
  }

  // The running SAN is still the one loaded in SetUp: same devices, data still readable.
  void ExpectUnchanged() {
    EXPECT_EQ(sansim::san_show(), before_);
    Open dev(before_["devices"][0]["name"].get<std::string>());
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  }

  json before_;
};

// Answers of the control command "san load" with a file (the way khostctl sends it).
json load_file(const std::string& path) {
  return json::parse(ctl_handle_line(json{{"cmd", "san"}, {"op", "load"}, {"file", path}}.dump()));
}

TEST_F(SanLoadSafety, FilesThatAreNotDescriptionsAreRefusedWithoutBlocking) {
  const std::string dir = blktest::root_path("/san-inputs");
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  {
    // A valid description padded past the size limit with blanks.
    std::ofstream big(dir + "/big.json");
    big << small_san("nvme").dump();
    big << std::string((64u << 20) + 1, ' ');
  }
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {dir + "/fifo", "not a regular file"},
      {dir, "not a regular file"},
      {dir + "/big.json", "larger than 64 MiB"},
      {dir + "/missing.json", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const json r = load_file(c.path);
    EXPECT_EQ(r["ok"], false) << c.path;
    EXPECT_NE(r.value("error", "").find(c.message), std::string::npos) << c.path << ": " << r;
  }
  ExpectUnchanged();
}

TEST_F(SanLoadSafety, DescriptionsThatCannotBeBuiltAreRefusedAsAWhole) {
  const std::string root = blktest::HostEnv::root();
  std::filesystem::create_directories(root + "/luns");
  ASSERT_EQ(mkfifo((root + "/luns/fifo").c_str(), 0600), 0);
  std::filesystem::create_directory_symlink("/no-such-dir-of-khost", root + "/luns/out");
  auto backing = [](const std::string& file) {
    return [file](json& j) { j["arrays"][0]["luns"][0]["backing"] = {{"file", file}}; };
  };
  const struct {
    std::function<void(json&)> edit;
    int rc;
    const char* message;
  } cases[] = {
      // 16777217 TiB is 2^64 + 2^40 bytes: it must not wrap to 1 TiB.
      {[](json& j) { j["arrays"][0]["luns"][0]["capacity"] = "16777217T"; }, -EINVAL,
       "arrays[0].luns[0].capacity: is too large"},
      {[](json& j) { j["arrays"][0]["luns"][0]["capacity"] = "1048577G"; }, -EINVAL,
       "arrays[0].luns[0].capacity: must be a positive multiple of the block size, at most 1 PiB"},
      {[](json& j) { j["memory_limit"] = "99999999999T"; }, -EINVAL, "memory_limit: is too large"},
      {backing("relative/file"), -EINVAL, "arrays[0].luns[0].backing.file: must be an absolute"},
      {backing("/../../etc/passwd"), -EINVAL,
       "arrays[0].luns[0].backing.file: /../../etc/passwd: climbs above the root"},
      {backing("/luns/out/x"), -EINVAL,
       "arrays[0].luns[0].backing.file: /luns/out/x: No such file or directory"},
      {backing("/luns/fifo"), -EPERM, "arrays[0].luns[0].backing.file: /luns/fifo: not a regular"},
      {backing("/luns"), -EPERM, "arrays[0].luns[0].backing.file: /luns: not a regular file"},
      {backing("/proc/self/mem"), -EINVAL, "arrays[0].luns[0].backing.file: /proc/self/mem:"},
      {backing("/vdev/nvme0n1"), -EPERM, "arrays[0].luns[0].backing.file: /vdev/nvme0n1: a disk"},
      // 300 LUNs on the four links of a SCSI array: more disks than there are names (the
      // fixture keeps 256 of them).
      {[](json& j) {
         j["arrays"][0]["protocol"] = "scsi";
         for (int id = 2; id <= 300; ++id)
           j["arrays"][0]["luns"].push_back({{"id", id}, {"capacity", "1M"}});
       },
       -ENOSPC, "SAN: needs 1200 SCSI disks, at most 256 can exist"},
  };
  for (const auto& c : cases) {
    json j = small_san("nvme");
    c.edit(j);
    std::string err;
    EXPECT_EQ(sansim::san_load_json(j, &err), c.rc) << c.message << ": " << err;
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
  }
  // Nothing was made on the way, in the root or outside it.
  EXPECT_FALSE(std::filesystem::exists("/no-such-dir-of-khost"));
  EXPECT_FALSE(std::filesystem::exists(root + "/relative"));
  ExpectUnchanged();
}

// A symbolic link in the path is followed as if the root were "/": it cannot lead outside.
TEST_F(SanLoadSafety, BackingFilesLiveUnderTheRoot) {
  const std::string root = blktest::HostEnv::root();
  const std::string outside = root + "-outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(root + "/store");
  std::filesystem::create_directory_symlink(outside, root + "/luns-link");
  std::filesystem::create_directory_symlink("/store", root + "/store-link");
  json j = small_san("nvme");
  j["arrays"][0]["luns"][0]["backing"] = {{"file", "/luns-link/lun.img"}};
  std::string err;
  EXPECT_EQ(sansim::san_load_json(j, &err), -EINVAL);
  EXPECT_EQ(err, "arrays[0].luns[0].backing.file: /luns-link/lun.img: No such file or directory");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(outside);

  j["arrays"][0]["luns"][0]["backing"] = {{"file", "/store-link/../lun1.img"}};
  EXPECT_EQ(sansim::san_load_json(j, &err), 0) << err;
  j["arrays"][0]["luns"][0]["backing"] = {{"file", "/store-link/lun1.img"}};
  ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/store/lun1.img"));
  const std::string file = root + "/store/lun1.img";
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), 64u << 20);
  Open dev(device_of("h0-ta"));
  std::vector<uint8_t> buf(4096, 0x5a);
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, 8, buf.data(), buf.size()), 0);
  EXPECT_EQ(blktest::read_file(file).substr(4096, 4), "ZZZZ");
}

// Devices are made only once the old SAN's are gone, so a load can still fail part way (here a
// disk name held by a device someone keeps open); it is then undone and the old SAN comes back.
TEST_F(SanLoadSafety, ALoadThatFailsPartWayLeavesThePreviousSan) {
  std::string err;
  // Writes to the old SAN's LUN, its fault and its link state must survive the failed load.
  {
    Open dev(device_of("h0-ta"));
    std::vector<uint8_t> buf(4096, 0xa5);
    ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, 0, buf.data(), buf.size()), 0);
  }
  ASSERT_EQ(sansim::san_fault_set("lun", "arr:1", {{"latency_us", 5}}, &err), 0) << err;
  ASSERT_EQ(sansim::san_link_set("h1-tb", false, &err), 0) << err;
  before_ = sansim::san_show();

  // A SCSI SAN with two devices; one stays open across the next loads.
  json small = small_san("scsi");
  small["links"] = json::array({{{"host_port", "h0"}, {"target_port", "ta"}}});
  ASSERT_EQ(sansim::san_load_json(small, &err), 0) << err;
  Open held(device_of("h0-ta"));
  ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
  ASSERT_EQ(sansim::san_fault_set("lun", "arr:1", {{"latency_us", 5}}, &err), 0) << err;
  ASSERT_EQ(sansim::san_link_set("h1-tb", false, &err), 0) << err;
  {
    Open dev(device_of("h0-ta"));
    std::vector<uint8_t> buf(4096, 0xa5);
    ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, 0, buf.data(), buf.size()), 0);
  }
  before_ = sansim::san_show();

  // 256 SCSI disks pass the check, but one name is still held by the open device.
  json full = small_san("scsi");
  full["links"] = json::array({{{"host_port", "h0"}, {"target_port", "ta"}}});
  for (int id = 2; id <= 256; ++id) full["arrays"][0]["luns"].push_back({{"id", id}, {"capacity", "1M"}});
  EXPECT_EQ(sansim::san_load_json(full, &err), -ENOSPC);
  EXPECT_NE(err.find("not made"), std::string::npos) << err;
  EXPECT_EQ(sansim::san_show(), before_);
  EXPECT_EQ(sansim::san_devices().size(), 4u);
  Open dev(device_of("h0-ta"));
  std::vector<uint8_t> buf(4096);
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(buf[0], 0xa5);
  EXPECT_EQ(buf[4095], 0xa5);
}

// A load that fails part way takes away the backing files it made itself, and only those.
TEST_F(SanLoadSafety, AFailedLoadRemovesTheBackingFilesItMadeAndNoOther) {
  const std::string root = blktest::HostEnv::root();
  std::filesystem::create_directories(root + "/luns");
  {
    std::ofstream kept(root + "/luns/kept.img");
    kept << "KEEP";
  }
  std::string err;
  // A SCSI device that stays open holds its disk name across the next loads.
  json small = small_san("scsi");
  small["links"] = json::array({{{"host_port", "h0"}, {"target_port", "ta"}}});
  ASSERT_EQ(sansim::san_load_json(small, &err), 0) << err;
  Open held(device_of("h0-ta"));
  ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
  before_ = sansim::san_show();

  // The files are opened (one made) before the devices, and a device name is still taken.
  json full = small_san("scsi");
  full["links"] = json::array({{{"host_port", "h0"}, {"target_port", "ta"}}});
  for (int id = 2; id <= 256; ++id) full["arrays"][0]["luns"].push_back({{"id", id}, {"capacity", "1M"}});
  full["arrays"][0]["luns"][0]["backing"] = {{"file", "/luns/kept.img"}};
  full["arrays"][0]["luns"][1]["backing"] = {{"file", "/luns/made.img"}};
  EXPECT_EQ(sansim::san_load_json(full, &err), -ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(root + "/luns/made.img"));
  ASSERT_TRUE(std::filesystem::is_regular_file(root + "/luns/kept.img"));
  EXPECT_EQ(blktest::read_file(root + "/luns/kept.img").substr(0, 4), "KEEP");
  ExpectUnchanged();

  // A load that succeeds keeps the file it made.
  json ok = small_san("nvme");
  ok["arrays"][0]["luns"][0]["backing"] = {{"file", "/luns/made.img"}};
  ASSERT_EQ(sansim::san_load_json(ok, &err), 0) << err;
  sansim::san_clear();
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/luns/made.img"));
}

// Memory-backed LUNs cost what was written, and together they hold at most the SAN's limit.
TEST_F(SanLoadSafety, MemoryLunsAreSparseWithinALimit) {
  json j = small_san("nvme");
  j["memory_limit"] = "1M";
  j["arrays"][0]["luns"][0]["capacity"] = "1024T";  // 1 PiB
  for (int id = 2; id <= 16; ++id) j["arrays"][0]["luns"].push_back({{"id", id}, {"capacity", "1024T"}});
  j["links"] = json::array({{{"host_port", "h0"}, {"target_port", "ta"}}});
  std::string err;
  ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  ASSERT_EQ(sansim::san_devices().size(), 16u);

  Open dev(device_of("h0-ta", 1));
  const uint64_t last = (1ull << 50) - (1u << 20);  // the last MiB of the LUN
  std::vector<uint8_t> mib(1u << 20, 0x3c), back(1u << 20, 0xff);
  // Never written: zeros, and nothing allocated to answer.
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, last >> 9, back.data(), back.size()), 0);
  EXPECT_EQ(back, std::vector<uint8_t>(1u << 20, 0));
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, last >> 9, mib.data(), mib.size()), 0);
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, last >> 9, back.data(), back.size()), 0);
  EXPECT_EQ(back, mib);
  // The limit is reached: a write to new space fails with no space, written data stays.
  EXPECT_NE(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, 0, mib.data(), 4096), 0);
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, last >> 9, back.data(), back.size()), 0);
  EXPECT_EQ(back, mib);
  // A discard of a large range is quick: what was never written is skipped.
  EXPECT_EQ(blkdev_issue_discard(dev.get(), ((1ull << 50) - (1ull << 40)) >> 9, (1ull << 40) >> 9), 0);
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, last >> 9, back.data(), back.size()), 0);
  EXPECT_EQ(back, std::vector<uint8_t>(1u << 20, 0));
}

}  // namespace
}  // namespace santest

// Generated SANs: N arrays x M LUNs x P paths from a text or a "generate" description, their
// checks, SCSI disks past the 256th, and what loading and clearing one leaves behind.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "khost/chrdev.h"
#include "khost/tree_removal.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

class SanGen : public ::testing::Test {
 protected:
  void TearDown() override { sansim::san_clear(); }
};

TEST_F(SanGen, TextBuildsEveryLunOverExactlyPPaths) {
  struct Case {
    const char* options;
    size_t arrays, luns, paths;
    const char* protocol;
  };
  for (const Case& c : {Case{"arrays=2,luns=3,paths=4", 2, 3, 4, "nvme"},
                        Case{"luns=5,paths=3,protocol=scsi,capacity=64K", 1, 5, 3, "scsi"},
                        Case{"luns=2,paths=1", 1, 2, 1, "nvme"}}) {
    SCOPED_TRACE(c.options);
    std::string err;
    ASSERT_EQ(sansim::san_load_gen(c.options, &err), 0) << err;
    const auto devs = sansim::san_devices();
    ASSERT_EQ(devs.size(), c.arrays * c.luns * c.paths);
    std::map<std::string, std::set<std::string>> links_of_lun;
    std::set<uint32_t> numbers;
    for (const auto& d : devs) {
      EXPECT_EQ(d.protocol, c.protocol);
      EXPECT_TRUE(numbers.insert(d.dev).second) << d.name;
      links_of_lun[d.array + ":" + std::to_string(d.lun)].insert(d.link);
    }
    ASSERT_EQ(links_of_lun.size(), c.arrays * c.luns);
    for (const auto& [lun, links] : links_of_lun) EXPECT_EQ(links.size(), c.paths) << lun;

    const json show = sansim::san_show();
    const json& a0 = show["arrays"][0];
    EXPECT_EQ(a0["controllers"].size(), c.paths > 1 ? 2u : 1u);
    EXPECT_EQ(a0["luns"][0]["capacity"], c.protocol == std::string("scsi") ? 65536u : 1048576u);
  }
}

TEST_F(SanGen, BadGenerationsAreRefusedAndKeepTheRunningSan) {
  std::string err;
  ASSERT_EQ(sansim::san_load_gen("luns=2,paths=2", &err), 0) << err;
  struct Case {
    const char* options;
    const char* message;
  };
  for (const Case& c : {Case{"luns=0", "generate.luns: must be from 1"},
                        Case{"luns=x", "not a whole number"},
                        Case{"luns=-1", "not a whole number"},
                        Case{"paths", "not KEY=VALUE"},
                        Case{"colour=1", "generate.colour: unknown field"},
                        Case{"protocol=fc", "generate.protocol"},
                        Case{"luns=16385,protocol=scsi", "generate.luns: must be from 1 to 16384"},
                        Case{"paths=257", "generate.paths"},
                        Case{"arrays=64,luns=4096,paths=4", "path devices, at most"},
                        Case{"luns=1,capacity=12Q", "capacity"},
                        Case{"luns=1,depth=0", "queue.depth"}}) {
    SCOPED_TRACE(c.options);
    err.clear();
    EXPECT_EQ(sansim::san_load_gen(c.options, &err), -EINVAL);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_EQ(sansim::san_devices().size(), 4u);

  // In a description, "generate" stands for the arrays, ports and links.
  json desc = {{"generate", {{"luns", 1}}}, {"arrays", json::array()}};
  EXPECT_EQ(sansim::san_load_json(desc, &err), -EINVAL);
  EXPECT_EQ(err, "arrays: cannot be given with \"generate\"");
  desc = {{"generate", {{"luns", 3}, {"paths", 2}}}, {"queue", {{"hw_queues", 1}, {"depth", 8}}}};
  ASSERT_EQ(sansim::san_load_json(desc, &err), 0) << err;
  EXPECT_EQ(sansim::san_devices().size(), 6u);
}

// Past 256 SCSI disks the names go on ("sdiv", "sdiw") and the minors above 255 are used under
// the same majors, so no two disks share a number.
TEST_F(SanGen, ScsiDisksPastThe256thGetDistinctNumbers) {
  std::string err;
  ASSERT_EQ(sansim::san_load_gen("luns=130,paths=2,protocol=scsi,capacity=64K", &err), 0) << err;
  const auto devs = sansim::san_devices();
  ASSERT_EQ(devs.size(), 260u);
  std::set<uint32_t> numbers;
  std::set<std::string> names;
  for (const auto& d : devs) {
    EXPECT_TRUE(numbers.insert(d.dev).second) << d.name;
    EXPECT_TRUE(names.insert(d.name).second) << d.name;
  }
  EXPECT_TRUE(names.count("sdiv"));  // the 256th
  const uint32_t dev = name_to_dev_t("sdiw");
  EXPECT_EQ(MAJOR(dev), 8u);
  EXPECT_EQ(MINOR(dev), 256u);
  Gendisk* g = get_gendisk(dev);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->disk_name, "sdiw");
  put_disk(g);
}

// Loading a SAN and clearing it again leaves no thread and no descriptor of its devices behind;
// the stats count the devices and the heap each one took.
TEST_F(SanGen, LoadAndClearLeaveNoThreadOrDescriptor) {
  std::string err;
  ASSERT_EQ(sansim::san_load_gen("luns=1,paths=2", &err), 0) << err;  // first-use objects
  sansim::san_clear();
  kh::removals_finish();  // the removed devices' folders are deleted by a thread meanwhile
  const json before = sansim::san_stats();
  ASSERT_EQ(sansim::san_load_gen("arrays=2,luns=32,paths=4", &err), 0) << err;
  const json loaded = sansim::san_stats();
  EXPECT_EQ(loaded["devices"], 256u);
  EXPECT_GT(loaded["bytes_per_device"].get<uint64_t>(), 0u);
  // One poller serves every node: devices add no threads.
  EXPECT_LE(loaded["threads"].get<uint64_t>(), before["threads"].get<uint64_t>() + 8);
  // Device nodes are links to one shared socket: 256 of them take at most that socket.
  EXPECT_LE(loaded["fds"].get<uint64_t>(), before["fds"].get<uint64_t>() + 1);
  sansim::san_clear();
  kh::removals_finish();
  const json after = sansim::san_stats();
  EXPECT_EQ(after["devices"], 0u);
  EXPECT_EQ(after["threads"], before["threads"]);
  EXPECT_EQ(after["fds"], before["fds"]);
}

}  // namespace
}  // namespace santest

// The management library's storage object queries against the real driver in khost, the default
// SAN attached: id lists, disk and path records with their state texts, the vlun list, the vlun
// control requests (I/O suspension, block device delete and restore, capacity reset after the LUN
// grew), and the aggregated vluns of a TwinSite pair and of a migration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"

namespace e2etest {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class UilQueryE2e : public E2eRoad {
 protected:
  std::string Query(const std::vector<std::string>& args) const { return RunProgram(E2E_QUERY_CLIENT, args); }
  // Repeats the query until its output satisfies `ok`; the last output.
  std::string QueryUntil(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& ok,
                         int ms = 60000) const {
    return RunProgramUntil(E2E_QUERY_CLIENT, args, ok, ms);
  }
  // The ids of a "<ret> <count> <id>..." line.
  static std::vector<std::string> Ids(const std::string& line) {
    std::vector<std::string> w = Words(line);
    return w.size() > 2 ? std::vector<std::string>(w.begin() + 2, w.end()) : std::vector<std::string>{};
  }
  void Serve() {
    if (access("/dev/fuse", R_OK | W_OK) == 0 && kh::vdev_serve_start() == 0) fuse_ = true;
  }
  void TearDown() override {
    if (fuse_) kh::vdev_serve_stop();
    E2eRoad::TearDown();
  }
  bool fuse_ = false;
};

TEST_F(UilQueryE2e, IdListsOfTheDefaultSan) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  EXPECT_EQ(Query({"arrayids"}), "1024 1 0");
  EXPECT_EQ(Query({"arrayidsinto", "8"}), "1024 1 0 count=1");
  EXPECT_EQ(Query({"arrayidsinto", "0"}), "1038 0 count=99");  // the caller's array untouched
  for (const char* all : {"0", "2147483647"}) {
    EXPECT_EQ(Query({"disks", all}), "1024 4 0 1 2 3") << all;
    EXPECT_EQ(Query({"vlunids", all}), "1024 4 0 1 2 3") << all;
  }
  EXPECT_EQ(Query({"changedvluns"}), "1024 0");
  const std::vector<std::string> phy = Ids(Query({"phypathids", "0"}));
  ASSERT_EQ(phy.size(), 8u);
  EXPECT_EQ(Ids(Query({"phypathids", "2147483647"})), phy);
  EXPECT_EQ(Query({"tpgids", "0"}), "1024 2 0 1");
  std::vector<std::string> byTpg;
  for (const char* tpg : {"0", "1"}) {
    const std::string out = Query({"tpg", "0", tpg});
    EXPECT_THAT(out, MatchesRegex("1024 4( [0-9]+){4} enable=1")) << tpg;
    for (const std::string& id : Ids(out))
      if (id.rfind("enable", 0) != 0) byTpg.push_back(id);
  }
  std::sort(byTpg.begin(), byTpg.end(), [](const std::string& a, const std::string& b) { return std::stoul(a) < std::stoul(b); });
  EXPECT_EQ(byTpg, phy);
  for (const char* disk : {"0", "1", "2", "3"}) EXPECT_EQ(Ids(Query({"pathids", disk})), phy) << disk;
  EXPECT_EQ(Query({"phypathdisks", phy[0]}), "1024 4 0 1 2 3");
  // What the array does not have lists nothing; a TPG of it fails.
  for (const char* op : {"disks", "vlunids", "phypathids", "tpgids"}) EXPECT_EQ(Query({op, "5"}), "1024 0") << op;
  EXPECT_EQ(Query({"tpg", "5", "0"}), "1031");
  EXPECT_EQ(Query({"tpg", "0", "7"}), "1031");
  EXPECT_EQ(Query({"pathids", "99"}), "1024 0");
  EXPECT_EQ(Query({"pathlist", "99"}), "18");
}

TEST_F(UilQueryE2e, DisksAndVlunsOfTheDefaultSan) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  const char* names[] = {"varnexa", "varnexb", "varnexc", "varnexd"};
  for (uint32_t disk = 0; disk < 4; ++disk) {
    SCOPED_TRACE(disk);
    const std::string d = std::to_string(disk);
    const std::vector<std::string> w = Words(QueryUntil({"detail", d}, [](const std::string& o) {
      return o.find("I/O") == std::string::npos && o.find(":Fault") == std::string::npos && o.rfind("1024", 0) == 0;
    }));
    ASSERT_EQ(w.size(), 17u);
    EXPECT_EQ(w[0], "1024");
    EXPECT_EQ(w[1], "Normal");
    EXPECT_EQ(w[2], "1073741824");
    EXPECT_EQ(w[3], "8");
    EXPECT_EQ(w[4], "0");  // counted only in the basic record
    EXPECT_EQ(w[5], names[disk]);
    EXPECT_EQ(w[7], "tpg=0");
    EXPECT_EQ(w[12], "tpg=1");
    for (size_t i : {8, 9, 10, 11}) EXPECT_THAT(w[i], MatchesRegex("[0-9]+:0:Normal"));
    for (size_t i : {13, 14, 15, 16}) EXPECT_THAT(w[i], MatchesRegex("[0-9]+:1:Normal"));
    EXPECT_EQ(Words(Query({"basic", d})), std::vector<std::string>(
                                              {"1024", "Normal", "1073741824", "8", "8", names[disk], w[6]}));
    // A logical path's own record: its io-state name beside the state text.
    const std::string id = w[8].substr(0, w[8].find(':'));
    EXPECT_THAT(Query({"pathinfo", d, id}), MatchesRegex("1024 " + id + ":0:Normal .* VXIOC_PATH_IO_NORMAL"));
  }
  EXPECT_EQ(Query({"pathinfo", "0", "999"}), "1031");
  EXPECT_EQ(Query({"detail", "99"}), "1");
  EXPECT_EQ(Query({"vluns", "0"}),
            "1024 0:37:1:varnexa:Normal:0 1:37:1:varnexb:Normal:0 2:37:1:varnexc:Normal:0 "
            "3:37:1:varnexd:Normal:0");
  EXPECT_EQ(Query({"vluns", "5"}), "2");
  EXPECT_EQ(Query({"vlunbyname", "varnexb"}), "1024 1");
  EXPECT_EQ(Query({"vlunbyname", "nosuchdisk"}), "1 0");
  EXPECT_EQ(Query({"vlunbyname", std::string(33, 'v')}), "1030 0");
  EXPECT_THAT(Query({"vluninfo", "2"}), MatchesRegex("1024 37 1 2 0 sn=2102354VXS10N7000001 0 0"));
  EXPECT_EQ(Query({"vluninfo", "9"}), "1");
  // A common vlun is its own aggregate of one member.
  EXPECT_THAT(Query({"aggre", "1"}), MatchesRegex("1024 37 1 [0-9a-f]{32} 1073741824 varnexb 1:0:Normal"));
  EXPECT_EQ(Query({"tw", "1"}), "1");
  EXPECT_EQ(Query({"migrate", "1"}), "1");
}

TEST_F(UilQueryE2e, PathStatesFollowDisableAndLinkLoss) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  const std::string phy = Ids(Query({"tpg", "0", "0"})).at(0);
  const auto stateOf = [&](const std::string& disk) {
    for (const std::string& w : Words(Query({"pathlist", disk})))
      if (w.rfind(phy + ":", 0) == 0) return w.substr(w.rfind(':') + 1);
    return std::string("missing");
  };
  EXPECT_EQ(Query({"phystate", phy, "0"}), "1024");
  for (const char* disk : {"0", "1", "2", "3"}) EXPECT_EQ(stateOf(disk), "Disable") << disk;
  EXPECT_EQ(Query({"phystate", phy, "1"}), "1024");
  for (const char* disk : {"0", "1", "2", "3"}) EXPECT_NE(stateOf(disk), "Disable") << disk;

  // A link lost: every logical path over it turns "Fault" once the driver saw it fail.
  std::string err;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  const std::string down = QueryUntil({"detail", "0"}, [](const std::string& o) { return o.find(":Fault") != std::string::npos; });
  int faults = 0;
  for (const std::string& w : Words(down)) faults += w.find(":Fault") != std::string::npos;
  EXPECT_EQ(faults, 1) << down;
  EXPECT_THAT(down, StartsWith("1024 Normal "));
  ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
}

TEST_F(UilQueryE2e, SuspensionHoldsAReadUntilEnded) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  Serve();
  EXPECT_EQ(Query({"iosus", "0", "-1000"}), "1026");
  EXPECT_EQ(Query({"iosus", "0", "0"}), "1024");  // nothing to end
  EXPECT_EQ(Query({"iosus", "9", "1000"}), "1");
  // The held read waits on the driver's clock: let it run at real speed for the 10 s.
  kh::clock_set_factor(1.0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Query({"iosus", "0", "10000"}), "1024");
  EXPECT_THAT(Query({"vluninfo", "0"}), HasSubstr(" 10000 "));
  std::atomic<int> done{0};
  std::thread reader;
  if (fuse_) {
    const std::string file = root_ + "/vdev/varnexa";
    reader = std::thread([file, &done] {
      const int fd = open(file.c_str(), O_RDONLY | O_DIRECT);
      void* buf = std::aligned_alloc(4096, 4096);
      const ssize_t n = fd >= 0 ? pread(fd, buf, 4096, 8192) : -1;
      std::free(buf);
      if (fd >= 0) close(fd);
      done = n == 4096 ? 1 : -1;
    });
  } else {
    kh::BlockDevice* v = Open("varnexa");
    ASSERT_NE(v, nullptr);
    reader = std::thread([v, &done] {
      void* buf = std::aligned_alloc(4096, 4096);
      const int rc = kh::blkdev_issue_rw(v, kh::REQ_OP_READ, 16, buf, 4096);
      std::free(buf);
      done = rc == 0 ? 1 : -1;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool inTime = std::chrono::steady_clock::now() - started < std::chrono::seconds(8);
  if (inTime) {
    EXPECT_EQ(done.load(), 0) << "the read was not held";
  }
  EXPECT_EQ(Query({"iosus", "0", "0"}), "1024");
  for (int i = 0; i < 5000 && done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(done.load(), 1);
  reader.join();
  kh::clock_set_factor(50.0);
}

TEST_F(UilQueryE2e, VlunDevicesAreDeletedAndRestored) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  const auto exists = [](const std::string& name) { return kh::name_to_dev_t(name.c_str()) != 0; };
  EXPECT_EQ(Query({"devctl", "2", "1"}), "1024");
  EXPECT_FALSE(exists("varnexb"));
  EXPECT_EQ(Query({"devctl", "6", "1"}), "1024");
  EXPECT_TRUE(exists("varnexb"));
  kh::BlockDevice* open = Open("varnexb");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(Query({"devctl", "2", "1"}), "1030");
  EXPECT_EQ(Query({"devctl", "1", "0"}), "1066");
  EXPECT_TRUE(exists("varnexb"));
  EXPECT_FALSE(exists("varnexa"));
  Close(open);
  EXPECT_EQ(Query({"devctl", "5", "0"}), "1024");
  for (const char* name : {"varnexa", "varnexb", "varnexc", "varnexd"}) EXPECT_TRUE(exists(name)) << name;
  EXPECT_EQ(Query({"devctl", "8", "0"}), "1031");
  EXPECT_EQ(Query({"devctl", "4", "0", std::string(33, 'v')}), "1031");
  EXPECT_EQ(Query({"devctl", "4", "0", "nosuch"}), "1039");
}

TEST_F(UilQueryE2e, GrownLunIsListedUntilItsVlunIsReset) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  Serve();
  const uint32_t lun = VlunLun("varnexc");
  ASSERT_NE(lun, UINT32_MAX);
  std::string err;
  ASSERT_EQ(sansim::san_lun_set("array0:" + std::to_string(lun), {{"capacity", "2G"}}, &err), 0) << err;
  // Each NVMe path device's data file takes the new size with the device, before any rescan.
  const auto file_size_becomes = [](const std::string& file, off_t size) {
    struct stat st {};
    for (int i = 0; i < 60000 && (stat(file.c_str(), &st) != 0 || st.st_size != size); ++i) usleep(1000);
    return st.st_size == size;
  };
  if (fuse_) {
    for (const auto& d : LunDevices(lun))
      EXPECT_TRUE(file_size_becomes(root_ + "/vdev/" + d.name, 2ll << 30)) << d.name;
  }
  for (const auto& d : LunDevices(lun)) ASSERT_EQ(sansim::san_device_rescan(d.name, &err), 0) << err;
  // The driver learns the disk's new size from its periodic disk inquiry.
  EXPECT_EQ(QueryUntil({"changedvluns"}, [](const std::string& o) { return o == "1024 1 2"; }), "1024 1 2");
  EXPECT_THAT(Query({"basic", "2"}), StartsWith("1024 Normal 2147483648 "));
  EXPECT_EQ(Query({"resetcap", "2"}), "1024");
  EXPECT_EQ(Query({"changedvluns"}), "1024 0");
  kh::Gendisk* g = kh::get_gendisk(kh::name_to_dev_t("varnexc"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(kh::get_capacity(g), 2ull << 21);
  kh::put_disk(g);
  if (fuse_) {
    EXPECT_TRUE(file_size_becomes(root_ + "/vdev/varnexc", 2ll << 30));
  }
  EXPECT_EQ(Query({"resetcap", "9"}), "1031");
}

class UilAggreE2e : public UilQueryE2e {
 protected:
  // The vlun of LUN 1, once its two disks made it an aggregate of `kind`.
  std::string AggreVlun(const char* kind) {
    const std::string name = vluns_.at(0);
    const std::string id = Words(Query({"vlunbyname", name})).back();
    QueryUntil({"vluninfo", id}, [&](const std::string& o) { return o.rfind(std::string("1024 ") + kind + " 2 ", 0) == 0; });
    // Both members attached, one on each array (the second disk joins the vlun a moment later).
    QueryUntil({"aggre", id}, [](const std::string& o) {
      return o.find(":0:Normal") != std::string::npos && o.find(":1:Normal") != std::string::npos;
    });
    return id;
  }
};

TEST_F(UilAggreE2e, TwinSitePairIsOneVlunOfTwoArrays) {
  const nlohmann::json san = PairedSan("twin");
  ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
  const std::string id = AggreVlun("38");
  EXPECT_THAT(Query({"vluninfo", id}), MatchesRegex("1024 38 2 [0-9]+ [0-9]+ sn= .*"));
  const std::string aggre = Query({"aggre", id});
  EXPECT_THAT(aggre, MatchesRegex("1024 38 2 [0-9a-f]{32} 1073741824 varnexa [0-9]+:[01]:Normal [0-9]+:[01]:Normal")) << aggre;
  EXPECT_THAT(aggre, HasSubstr(":0:Normal"));
  EXPECT_THAT(aggre, HasSubstr(":1:Normal"));
  // Automatic by default, the driver's choice not made yet ("within primary", no "(auto)").
  EXPECT_THAT(Query({"tw", id}), MatchesRegex("1024 2 8 round-robin 2102354VXS10N700000[12] read write within primary array"));
  EXPECT_EQ(Query({"migrate", id}), "1");
  // The vlun list holds the pair once, with both members.
  const std::string list = Query({"vluns", "2147483647"});
  EXPECT_THAT(list, MatchesRegex("1024 " + id + ":38:2:varnexa:(Normal:0:Normal:1|Normal:1:Normal:0) "
                                 "1:37:1:varnexb:Normal:0 2:37:1:varnexc:Normal:0 3:37:1:varnexd:Normal:0"));
}

TEST_F(UilAggreE2e, MigrationFlagsAndStart) {
  const nlohmann::json san = PairedSan("migrate_from");
  ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
  const std::string id = AggreVlun("39");
  EXPECT_EQ(Query({"migrate", id}), "1024 0 0");
  EXPECT_EQ(Query({"startmig", id, "1", "1"}), "1024");
  EXPECT_EQ(Query({"migrate", id}), "1024 1 1");
  EXPECT_EQ(Query({"tw", id}), "1");
  // The destination's links lost: the start toward it finds no active path.
  std::string err;
  for (const char* link : {"hp0-C0", "hp0-D0", "hp1-C0", "hp1-D0"}) ASSERT_EQ(sansim::san_link_set(link, false, &err), 0) << err;
  EXPECT_EQ(QueryUntil({"startmig", id, "1", "0"}, [](const std::string& o) { return o == "1042"; }), "1042");
  for (const char* link : {"hp0-C0", "hp0-D0", "hp1-C0", "hp1-D0"}) ASSERT_EQ(sansim::san_link_set(link, true, &err), 0) << err;
}

}  // namespace
}  // namespace e2etest

// Control command "disks": the list of block devices with their parents, and the following form
// that streams add, change and remove until the client or khost goes.


#include "ctl_client.h"
#include "khost/blk.h"
#include "khost_fixture.h"

namespace {

using nlohmann::json;

// The tests share one registered major and one parent device, ctrl_. Disks that went through Add
// are listed in disks_ and released by TearDown; a disk that only went through Make belongs to the
// test, which must put it itself.
class KhostDisks : public KhostRootTest {
 protected:
  void SetUp() override {
    KhostRootTest::SetUp();
    ASSERT_EQ(kh::ctl_start(), 0);
    // Major 0 asks for a free number, so the tests build their expected "major:minor" strings from
    // major_ and not from a constant.
    major_ = kh::register_blkdev(0, "tdisk");
    ASSERT_GT(major_, 0);
    std::snprintf(ctrl_.name, sizeof(ctrl_.name), "nvme3");
    ctrl_.class_name = "nvme";
    kh::device_set_attr(&ctrl_, "model", "VARNEX-VX5600");
  }
  void TearDown() override {
    // Disks go first, while their major is still registered and the host still runs. ctrl_ is a
    // member, so their parent pointers stay valid meanwhile.
    for (kh::Gendisk* d : disks_) {
      kh::del_gendisk(d);
      kh::put_disk(d);
    }
    kh::unregister_blkdev(static_cast<uint32_t>(major_), "tdisk");
    KhostRootTest::TearDown();
  }
  kh::Gendisk* Make(const char* name, uint32_t minor, bool parent) {
    kh::Gendisk* d = kh::alloc_disk(1);
    std::snprintf(d->disk_name, sizeof(d->disk_name), "%s", name);
    d->major = static_cast<uint32_t>(major_);
    d->first_minor = minor;
    d->flags = kh::GENHD_FL_NO_NODE | kh::GENHD_FL_NO_VDEV;
    if (parent) {
      d->dev.parent = &ctrl_;
      kh::device_set_attr(&d->dev, "nsid", "1");
    }
    // Set before add_disk, so the add event already carries 2048.
    kh::set_capacity(d, 2048);
    return d;
  }
  kh::Gendisk* Add(const char* name, uint32_t minor, bool parent) {
    kh::Gendisk* d = Make(name, minor, parent);
    EXPECT_EQ(kh::add_disk(d), 0);
    disks_.push_back(d);
    return d;
  }
  // Drops the pointer from disks_ as well, otherwise TearDown would delete and put the same disk
  // again.
  void Delete(kh::Gendisk* d) {
    kh::del_gendisk(d);
    kh::put_disk(d);
    std::erase(disks_, d);
  }
  std::string dev(uint32_t minor) const { return std::to_string(major_) + ":" + std::to_string(minor); }
  std::string sock() const { return under_root("/run/khost.sock"); }

  int major_ = 0;
  kh::Device ctrl_{};
  std::vector<kh::Gendisk*> disks_;
};

TEST_F(KhostDisks, ListsEveryDiskWithItsParent) {
  Add("tdisk0", 0, true);
  Add("tdisk1", 1, false);
  CtlClient c(sock());
  json r = c.ask({{"cmd", "disks"}});
  ASSERT_EQ(r["ok"], true) << r;
  // Compared as a whole: a disk without a parent must have no "parent" key at all, and its "attrs"
  // must be an empty object, not missing.
  const json want = json::array(
      {{{"name", "tdisk0"}, {"dev", dev(0)}, {"major", major_}, {"minor", 0}, {"capacity", 2048},
        {"ro", false}, {"attrs", {{"nsid", "1"}}},
        {"parent", {{"name", "nvme3"}, {"kind", "nvme"}, {"attrs", {{"model", "VARNEX-VX5600"}}}}}},
       {{"name", "tdisk1"}, {"dev", dev(1)}, {"major", major_}, {"minor", 1}, {"capacity", 2048},
        {"ro", false}, {"attrs", json::object()}}});
  EXPECT_EQ(r["disks"], want);
  // The disk's own attributes are files beside it, as a host shows them.
  EXPECT_EQ(read_file("/sys/block/tdisk0/nsid"), "1\n");
  // A plain request leaves the connection open for the next.
  EXPECT_EQ(c.ask({{"cmd", "lsmod"}})["ok"], true);
}

TEST_F(KhostDisks, FollowStreamsAddChangeAndRemove) {
  Add("tdisk0", 0, true);
  CtlClient c(sock());
  // tdisk0 exists before the follow starts, so it arrives in this first reply and not as an event.
  json first = c.ask({{"cmd", "disks"}, {"follow", true}});
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["follow"], true);
  ASSERT_EQ(first["disks"].size(), 1u);

  kh::Gendisk* d = Add("tdisk1", 1, false);
  kh::set_capacity(d, 2048);  // unchanged: nothing to tell
  kh::set_capacity(d, 4096);
  kh::set_disk_ro(d, true);
  Delete(d);
  kh::Gendisk* quiet = Make("tdisk2", 2, false);
  kh::set_capacity(quiet, 8192);  // not added yet: no event
  kh::put_disk(quiet);
  struct Want {
    const char* event;
    uint64_t capacity;
    bool ro;
  } wants[] = {{"add", 2048, false}, {"change", 4096, false}, {"change", 4096, true}, {"remove", 4096, true}};
  // read_reply blocks until a line comes, so the events are checked strictly in order without
  // sleeping.
  for (const Want& w : wants) {
    SCOPED_TRACE(w.event);
    json ev = c.read_reply();
    ASSERT_TRUE(ev.is_object()) << ev;
    EXPECT_EQ(ev["event"], w.event);
    EXPECT_EQ(ev["disk"]["name"], "tdisk1");
    EXPECT_EQ(ev["disk"]["dev"], dev(1));
    EXPECT_EQ(ev["disk"]["capacity"], w.capacity);
    EXPECT_EQ(ev["disk"]["ro"], w.ro);
  }
  // Also checks that tdisk2 stayed silent: a stray event for it would be read here first, and it
  // has no parent.
  Add("tdisk3", 3, true);
  json ev = c.read_reply();
  EXPECT_EQ(ev["event"], "add");
  EXPECT_EQ(ev["disk"]["parent"]["name"], "nvme3");
}

TEST_F(KhostDisks, FollowEndsWhenKhostStopsServing) {
  CtlClient c(sock());
  ASSERT_EQ(c.ask({{"cmd", "disks"}, {"follow", true}})["ok"], true);
  // A client that left stops receiving; the next follower still gets every event.
  {
    CtlClient gone(sock());
    ASSERT_EQ(gone.ask({{"cmd", "disks"}, {"follow", true}})["ok"], true);
  }
  Add("tdisk0", 0, false);
  EXPECT_EQ(c.read_reply()["event"], "add");
  // TearDown calls ctl_stop again, so a second stop has to be harmless.
  kh::ctl_stop();
  // Null means the connection ended; a line that does not parse would give a discarded value,
  // which is not null.
  EXPECT_TRUE(c.read_reply().is_null());
}

}  // namespace

// Fixture of the I/O road tests.
#include "e2e_road.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/log.h"
#include "khost/mem.h"
#include "khost/sched.h"

namespace e2etest {

// Brings up the road from the simulated SAN to the vluns' block devices and takes it down again.
// BuildRoad loads both modules, works out from the SAN's description how many vluns must appear,
// attaches every device and waits for the log lines that end each step. It leaves the device
// numbers in attached_ and the disk names in vluns_; DetachAll hands back the former and waits for
// as many removals as the latter holds. The flag built_ lets that happen once, whether a test or
// TearDown asks first. The remaining helpers open disks, match them to LUNs and count writes by
// controller.
std::string E2eRoad::AttachText(const sansim::DeviceInfo& d) {
  return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " " + d.protocol + " " +
         d.vendor + " " + d.product + " " + d.hctl;
}

std::vector<sansim::DeviceInfo> E2eRoad::LunDevices(uint32_t lun) {
  std::vector<sansim::DeviceInfo> out;
  for (const auto& d : sansim::san_devices())
    if (d.lun == lun) out.push_back(d);
  return out;
}

bool E2eRoad::WaitLog(const std::string& text, int n, int ms) const {
  // With the default 30000 ms this is 6000 polls, 5 ms apart. LogCount counts from the start of
  // the test, so n is a running total and not the number of new lines; an ms below 5 polls not at
  // all.
  for (int i = 0; i < ms / 5; ++i) {
    if (LogCount(text) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void E2eRoad::BuildRoad(const nlohmann::json* san, const std::string& driver) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  // Taken between the two loads, so that the base module's own threads and caches are already in
  // the figures and only the driver's come on top.
  base_threads_ = kh::kthread_count();
  base_caches_ = kh::kmem_cache_count();
  ASSERT_EQ(Load(driver, &err), 0) << err;
  ASSERT_EQ(san ? sansim::san_load_json(*san, &err) : sansim::san_load_default(&err), 0) << err;
  // Set before the first attach, so that TearDown still detaches when an assertion below ends this
  // method early.
  built_ = true;
  const auto devices = sansim::san_devices();
  std::set<std::string> physical;
  // Keyed by array and LUN id, since two arrays may use the same id; the several paths to one LUN
  // fall together here.
  std::set<std::pair<std::string, uint32_t>> luns;
  for (const auto& d : devices) {
    physical.insert(d.name);
    luns.insert({d.array, d.lun});
  }
  // The two LUNs of a pair (TwinSite or migration) share one WWN and are one vlun.
  std::set<std::string> wwns;
  const nlohmann::json show = sansim::san_show();
  for (const auto& a : show.at("arrays"))
    for (const auto& l : a.at("luns"))
      if (luns.count({a.at("name").get<std::string>(), l.at("id").get<uint32_t>()}) != 0)
        wwns.insert(l.at("wwn").get<std::string>());
  const size_t vluns = wwns.size();
  std::vector<std::string> texts;
  for (const auto& d : devices) {
    texts.push_back(AttachText(d));
    attached_.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
  }
  // One client process attaches all devices. It prints the last failed result, or 1024, and the
  // number that succeeded, so this holds only if every attach did.
  ASSERT_EQ(Client([&] {
              std::vector<std::string> a = {"attachall"};
              a.insert(a.end(), texts.begin(), texts.end());
              return a;
            }()),
            "1024 " + std::to_string(texts.size()));
  ASSERT_TRUE(WaitLog("Finish attach path", static_cast<int>(devices.size())));
  // The vluns' disks appear once their attach works ran.
  for (int i = 0; i < 6000 && vluns_.size() < vluns; ++i) {
    std::vector<char[32]> names(4096);
    const size_t n = kh::disk_list(names.data(), names.size());
    // The list is built anew in each round, so a disk seen earlier is not counted twice. What is
    // not a physical path device is taken for a vlun.
    vluns_.clear();
    for (size_t k = 0; k < n && k < names.size(); ++k)
      if (physical.count(names[k]) == 0) vluns_.emplace_back(names[k]);
    if (vluns_.size() < vluns) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(vluns_.begin(), vluns_.end());
  // The loop also stops when there are more disks than expected; the exact comparison catches
  // that.
  ASSERT_EQ(vluns_.size(), vluns);
  // A vlun's disk is listed as soon as it is added, before its attach work marks the driver's disk
  // attached; until then the driver leaves that disk out of what it reports (a physical path
  // shows one LUN fewer). The work logs the end of a vlun's attach after that mark.
  ASSERT_TRUE(WaitLog("attach succeed.VI{", static_cast<int>(vluns), 60000)) << LogCount("attach succeed.VI{");
}

void E2eRoad::TearDown() {
  while (!open_.empty()) Close(open_.back());
  // The driver holds itself loaded while it has physical paths: detach every device first, as
  // the detach tool does before an unload.
  if (built_) {
    // Detach and unload wait on the driver's own timers: run the clock fast again.
    kh::clock_set_factor(50.0);
    DetachAll();
  }
  E2eHost::TearDown();
}

void E2eRoad::DetachAll() {
  if (!built_) return;
  // Cleared first, so that the call from TearDown does nothing after a test has detached by
  // itself.
  built_ = false;
  std::vector<std::string> args = {"detachall"};
  args.insert(args.end(), attached_.begin(), attached_.end());
  attached_.clear();
  Client(args);
  // The client's answer is not checked; the log decides. With four vluns four removals must have
  // been logged since the test began, and with none the wait ends at once.
  EXPECT_TRUE(WaitLog("Remove virtual disk", static_cast<int>(vluns_.size())));
}

kh::BlockDevice* E2eRoad::Open(const std::string& name) {
  const uint32_t dev = kh::name_to_dev_t(name.c_str());
  EXPECT_NE(dev, 0u) << name;
  int err = 0;
  kh::BlockDevice* b = kh::blkdev_get_by_dev(dev, kh::FMODE_READ | kh::FMODE_WRITE, nullptr, &err);
  EXPECT_NE(b, nullptr) << name << ": " << err;
  // Remembered so that TearDown closes what a test left open, before the devices are detached.
  if (b) open_.push_back(b);
  return b;
}

void E2eRoad::Close(kh::BlockDevice* bdev) {
  if (!bdev) return;
  std::erase(open_, bdev);
  kh::blkdev_put(bdev, kh::FMODE_READ | kh::FMODE_WRITE);
}

uint32_t E2eRoad::VlunLun(const std::string& name) {
  kh::Gendisk* g = kh::get_gendisk(kh::name_to_dev_t(name.c_str()));
  if (!g) return UINT32_MAX;
  char buf[kh::kAttrBufSize] = {};
  const ssize_t n = kh::disk_attr_read(g, "wwid", buf, sizeof(buf));
  // Gives back the reference get_gendisk took; the text is already in buf.
  kh::put_disk(g);
  if (n <= 0) return UINT32_MAX;
  std::string wwid(buf, static_cast<size_t>(n));
  // Leaves only hex digits. A wwid of "eui.6AFA" would become "e6AFA", with the "e" of the prefix
  // still in front, which is why the WWN is searched for below and not compared whole.
  std::erase_if(wwid, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
  std::transform(wwid.begin(), wwid.end(), wwid.begin(), ::tolower);
  const nlohmann::json san = sansim::san_show();
  for (const auto& a : san.at("arrays")) {
    for (const auto& l : a.at("luns")) {
      std::string w = l.at("wwn").get<std::string>();
      std::transform(w.begin(), w.end(), w.begin(), ::tolower);
      // An empty WWN would be found in any text, so it is passed over.
      if (!w.empty() && wwid.find(w) != std::string::npos) return l.at("id").get<uint32_t>();
    }
  }
  return UINT32_MAX;
}

nlohmann::json E2eRoad::FioReport(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const auto brace = text.find('{');
  if (brace == std::string::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
  // Parsing without exceptions gives a discarded value for broken JSON, the same answer as for a
  // missing file or one without a brace.
  return nlohmann::json::parse(text.substr(brace), nullptr, false);
}

nlohmann::json E2eRoad::PairedSan(const char* field) {
  nlohmann::json san = sansim::san_default_desc();
  // Starts as a copy of array0, so whatever is not replaced below is the same in both arrays.
  nlohmann::json b = san["arrays"][0];
  b["name"] = "array1";
  b["serial"] = "2102354VXS10N7000002";
  b["wwn"] = "2100b0a1c2d30002";
  b["target_ports"] = nlohmann::json::array({
      {{"name", "C0"}, {"wwn", "2000b0a1c2d30c00"}, {"controller", "A"}, {"id", 0}},
      {{"name", "D0"}, {"wwn", "2000b0a1c2d30d00"}, {"controller", "B"}, {"id", 2}},
  });
  b["luns"] = nlohmann::json::array({{{"id", 1}, {"capacity", "1G"}, {"owner", "A"}, {field, "array0:1"}}});
  san["arrays"].push_back(b);
  return san;
}

std::map<std::string, uint64_t> E2eRoad::WritesByController(const std::string& disk, uint32_t lun, int n) {
  sansim::san_counters_reset();
  kh::BlockDevice* v = Open(disk);
  if (v == nullptr) return {};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([v, n, t] {
      void* buf = std::aligned_alloc(4096, 4096);
      std::memset(buf, 0x5a, 4096);
      // Each thread takes every eighth block: with n = 20, thread 3 writes blocks 3, 11 and 19. A
      // 4096-byte block is 8 sectors of 512 bytes, so block 3 starts at sector 24.
      for (int i = t; i < n; i += 8)
        EXPECT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, 8 * static_cast<uint64_t>(i), buf, 4096), 0);
      std::free(buf);
    });
  // All writes must be done before the counters are read.
  for (std::thread& w : writers) w.join();
  Close(v);
  std::map<std::string, uint64_t> out = {{"A", 0}, {"B", 0}};
  // The letter after the dash in the link's name is the controller: "x-A0" counts for "A". Opcode
  // 0x01 is the NVMe Write command.
  for (const auto& d : LunDevices(lun))
    out[d.link.substr(d.link.find('-') + 1, 1)] += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01);
  return out;
}

}  // namespace e2etest

// Reservations and busy controllers end to end: the driver modules over a generated SCSI SAN on
// khost (one LUN over four paths, two through each controller, worked by controller A), with
// khost's clock stopped and stepped by hand. A cluster reserves the virtual disk with SCSI-2
// RESERVE, which the driver emulates with a persistent reservation under its own key on every
// path, keeps reading while the path that holds it fails and comes back, and releases it; and
// controller A answers BUSY until its target port group is degraded and later recovers.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "khost/scsi.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ULL;
// I/O states of a path as the path information request reports them.
constexpr uint32_t kIoNormal = 19;
constexpr uint32_t kIoBusy = 21;

class ClusterBusyE2e : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    ASSERT_NO_FATAL_FAILURE(SetConf("takeover_scsi_device", "1"));
    nlohmann::json desc;
    std::string err;
    ASSERT_EQ(sansim::san_gen_desc("arrays=1,luns=1,paths=4,protocol=scsi", &desc, &err), 0) << err;
    desc["arrays"][0]["luns"][0]["owner"] = "A";
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&desc));
    bdev_ = Open(vluns_[0]);
    ASSERT_NE(bdev_, nullptr);
    kh::clock_set_factor(0);
  }
  void TearDown() override {
    std::string err;
    for (const auto& d : LunDevices(0)) sansim::san_link_set(d.link, true, &err);
    sansim::san_fault_clear("controller", "array0:A", &err);
    E2eRoad::TearDown();
  }

  // A SCSI command without data through the virtual disk's queue: its SCSI status.
  uint8_t Command(std::vector<uint8_t> cdb) {
    int err = 0;
    kh::RequestQueue* q = bdev_->bd_disk->queue;
    kh::Request* rq = kh::blk_get_request(q, kh::REQ_OP_SCSI_OUT, 0, &err);
    EXPECT_NE(rq, nullptr) << err;
    if (rq == nullptr) return 0xFF;
    std::memcpy(rq->scsi.cmd, cdb.data(), cdb.size());
    rq->scsi.cmd_len = static_cast<uint16_t>(cdb.size());
    const kh::blk_status_t st = kh::blk_execute_rq(q, bdev_->bd_disk, rq, false);
    const uint8_t status = st == 0 ? kh::status_byte(rq->scsi.result) : 0xFF;
    kh::blk_put_request(rq);
    return status;
  }
  std::future<int> Read() {
    return std::async(std::launch::async, [b = bdev_] {
      std::vector<char> buf(4096);
      return kh::blkdev_issue_rw(b, kh::REQ_OP_READ, 0, buf.data(), buf.size());
    });
  }
  // The LUN's persistent reservation state as the array keeps it.
  nlohmann::json Reservations() {
    const nlohmann::json show = sansim::san_show();
    const nlohmann::json& lun = show.at("arrays")[0].at("luns")[0];
    return lun.contains("reservations") ? lun.at("reservations") : nlohmann::json::object();
  }
  // Nexuses ("hp0|a0p0") registered with the key.
  static std::vector<std::string> Registered(const nlohmann::json& pr, uint64_t key) {
    std::vector<std::string> out;
    if (!pr.contains("registrations")) return out;
    for (const auto& r : pr.at("registrations"))
      if (r.at("key").get<uint64_t>() == key) out.push_back(r.at("nexus").get<std::string>());
    return out;
  }
  // The link of a nexus: "hp0|a0p0" is link "hp0-a0p0".
  static std::string Link(const std::string& nexus) {
    return nexus.substr(0, nexus.find('|')) + "-" + nexus.substr(nexus.find('|') + 1);
  }
  uint64_t Reads(const std::string& controllerPort) const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(0))
      if (d.link.find(controllerPort) != std::string::npos) n += sansim::san_counter(d.name, sansim::OpKind::kScsi, 0x28);
    return n;
  }
  // "id:tpg:enable:iostate" of every path of the disk.
  std::vector<std::string> PathIos() const {
    std::istringstream in(Client({"pathios", "0"}));
    std::string word;
    in >> word >> word;
    std::vector<std::string> out;
    while (in >> word) out.push_back(word);
    return out;
  }
  // I/O states of the paths through controller A (TPG 0), then B.
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> IoStates() const {
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> out;
    for (const std::string& w : PathIos()) {
      std::vector<std::string> f;
      std::istringstream fields(w);
      for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
      if (f.size() != 4) continue;
      (f[1] == "0" ? out.first : out.second).push_back(static_cast<uint32_t>(std::stoul(f[3])));
    }
    return out;
  }

  kh::BlockDevice* bdev_ = nullptr;
};

// RESERVE(6) through the virtual disk: the LUN is reserved with the driver's key, which every
// path's nexus registered. The holder's link fails: reads go on through the other registered
// paths. A path whose registration the array lost while its link was away registers again once it
// tests good. RELEASE(6) clears the LUN.
TEST_F(ClusterBusyE2e, ReservationHoldsAcrossAPathFailover) {
  ASSERT_EQ(Command({0x16, 0, 0, 0, 0, 0}), 0) << "RESERVE(6)";
  nlohmann::json pr = Reservations();
  ASSERT_TRUE(pr.contains("reservation")) << pr.dump();
  EXPECT_EQ(pr.at("reservation").at("type"), 6);
  const uint64_t key = pr.at("reservation").at("key").get<uint64_t>();
  EXPECT_EQ(Registered(pr, key).size(), 4u) << pr.dump();
  const std::string holder = pr.at("reservation").at("holder").get<std::string>();

  std::string err;
  ASSERT_EQ(sansim::san_link_set(Link(holder), false, &err), 0) << err;
  for (int i = 0; i < 4; ++i) {
    std::future<int> read = Read();
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << "read " << i;
    EXPECT_EQ(read.get(), 0) << "read " << i << " after the holder's link failed";
  }
  ASSERT_EQ(sansim::san_link_set(Link(holder), true, &err), 0) << err;
  // The holder's path is back before another one fails, so that the failed path the probes find
  // below is the other one. Whether the reads above already marked the holder's path failed
  // depends on which paths they took.
  bool holderBack = false;
  for (int s = 0; s < 180 && !holderBack; ++s) {
    holderBack = Client({"pathstates", "0"}).find(":15:") == std::string::npos;
    if (!holderBack) kh::clock_step_ns(kSecond);
  }
  ASSERT_TRUE(holderBack) << Client({"pathstates", "0"});

  // Another path: its registration is gone when its link returns.
  std::string other;
  for (const std::string& n : Registered(pr, key))
    if (n != holder) other = n;
  ASSERT_FALSE(other.empty());
  ASSERT_EQ(sansim::san_link_set(Link(other), false, &err), 0) << err;
  // The probes find the path failed.
  bool failed = false;
  for (int s = 0; s < 180 && !failed; ++s) {
    kh::clock_step_ns(kSecond);
    failed = Client({"pathstates", "0"}).find(":15:") != std::string::npos;
  }
  ASSERT_TRUE(failed) << Client({"pathstates", "0"});
  ASSERT_EQ(sansim::san_pr(other, "array0:0", {{"action", "register_ignore"}, {"sa_key", 0}}, nullptr, &err), 0)
      << err;
  ASSERT_EQ(sansim::san_link_set(Link(other), true, &err), 0) << err;
  bool back = false;
  for (int s = 0; s < 120 && !back; ++s) {
    kh::clock_step_ns(kSecond);
    const std::vector<std::string> regs = Registered(Reservations(), key);
    back = std::find(regs.begin(), regs.end(), other) != regs.end();
    if (!back) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(back) << "the returned path did not register again: " << Reservations().dump();
  EXPECT_TRUE(Reservations().contains("reservation")) << "the reservation stays";

  EXPECT_EQ(Command({0x17, 0, 0, 0, 0, 0}), 0) << "RELEASE(6)";
  pr = Reservations();
  EXPECT_FALSE(pr.contains("reservation")) << pr.dump();
  EXPECT_TRUE(Registered(pr, key).empty());
}

// Controller A answers every read BUSY: the read is retried on its path for the busy retry time
// the array gives (60 s), then every path of TPG 0 is degraded to BUSY and the read ends through
// controller B. Once A answers again, the busy paths recover and the next read goes to A.
TEST_F(ClusterBusyE2e, BusyControllerDegradesItsTpgUntilItRecovers) {
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("controller", "array0:A", {{"scsi_status", 8}, {"opcode", 0x28}}, &err), 0)
      << err;
  sansim::san_counters_reset();
  std::future<int> read = Read();
  // Each busy retry waits a second of the stopped clock.
  for (int s = 0; s < 200 && read.wait_for(0ms) != std::future_status::ready; ++s) {
    const uint64_t before = Reads("a0p0");
    kh::clock_step_ns(kSecond);
    for (int i = 0; i < 500 && Reads("a0p0") == before && read.wait_for(0ms) != std::future_status::ready; ++i)
      std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << "the read did not end";
  EXPECT_EQ(read.get(), 0);
  EXPECT_GE(Reads("a0p0"), 30u) << "retried on controller A for the busy time";
  EXPECT_EQ(Reads("a0p1"), 1u);
  auto [a, b] = IoStates();
  ASSERT_EQ(a.size(), 2u);
  for (uint32_t io : a) EXPECT_EQ(io, kIoBusy);
  for (uint32_t io : b) EXPECT_EQ(io, kIoNormal);

  ASSERT_EQ(sansim::san_fault_clear("controller", "array0:A", &err), 0) << err;
  bool recovered = false;
  for (int s = 0; s < 200 && !recovered; ++s) {
    kh::clock_step_ns(10 * kSecond);
    std::this_thread::sleep_for(2ms);
    auto [ra, rb] = IoStates();
    recovered = !ra.empty();
    for (uint32_t io : ra) recovered = recovered && io == kIoNormal;
  }
  EXPECT_TRUE(recovered) << "TPG 0 is still busy";
  sansim::san_counters_reset();
  std::future<int> after = Read();
  ASSERT_EQ(after.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(after.get(), 0);
  EXPECT_EQ(Reads("a0p0"), 1u) << "the owner's controller takes the reads again";
}

}  // namespace
}  // namespace e2etest

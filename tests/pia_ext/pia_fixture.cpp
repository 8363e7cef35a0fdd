/*
 * Stands in for the path manager and sets up the simulated SAN for the adapter's tests. Each fake
 * hook writes a word into one process-wide log, and tests take that log to check which calls were
 * made and in which order. The fakes also count live logical paths, so teardown can tell a leaked
 * one. A test's setup writes the configuration, starts the store and the adapter and registers the
 * hooks; LoadSan then opens the simulated devices, and teardown undoes this in roughly the reverse
 * order.
 */
#include "pia_fixture.h"

#include <cstdlib>
#include <cstring>

#include "kcf.h"
#include "kcf_test_conf.h"
#include "lpm_holdon.h"
#include "lpm_path_release.h"

namespace piatest {

void HookLog::add(const std::string& c) {
  std::lock_guard<std::mutex> g(mu);
  calls.push_back(c);
}
// Hands out the calls so far and empties the log in one locked step, so the next take shows only
// what came later; count leaves the log as it is.
std::vector<std::string> HookLog::take() {
  std::lock_guard<std::mutex> g(mu);
  std::vector<std::string> out;
  out.swap(calls);
  return out;
}
int HookLog::count(const std::string& c) {
  std::lock_guard<std::mutex> g(mu);
  int n = 0;
  for (auto& x : calls) n += x == c ? 1 : 0;
  return n;
}
HookLog& hook_log() {
  // Allocated once and never deleted, so a hook called late, even during process exit, still finds
  // a live log.
  static HookLog* l = new HookLog();
  return *l;
}

namespace {

LPM_PATH_T* FakeAlloc() {
  // Logged before the failure switch is read, so a refused allocation still shows as "alloc" but
  // adds no live path.
  hook_log().add("alloc");
  if (hook_log().fail_alloc) return nullptr;
  auto* p = static_cast<LPM_PATH_T*>(std::calloc(1, sizeof(LPM_PATH_T)));
  static std::atomic<uint32_t> next_id{1};
  p->uiPathId = next_id++;
  hook_log().live_paths++;
  return p;
}
void FakeFree(LPM_PATH_T* p) {
  hook_log().add("free");
  hook_log().live_paths--;
  std::free(p);
}
MPI_RESULT_E FakeAttach(LPM_PATH_T*) {
  hook_log().add("attach");
  return hook_log().fail_attach ? MPI_RET_FAIL : MPI_RET_OK;
}
MPI_RESULT_E FakeDetach(LPM_PATH_T* p) {
  // The adapter still points at the path while the path manager detaches it.
  hook_log().add(p->pPiaData != nullptr && p->pPiaData->pstPath == p ? "detach" : "detach-unlinked");
  return MPI_RET_OK;
}
MPI_RESULT_E FakeRemoving(LPM_PATH_T*) {
  hook_log().add("removing");
  return MPI_RET_OK;
}
MPI_RESULT_E FakeExec(LPM_PATH_T*, uint32_t op, uint64_t) {
  char b[32];
  std::snprintf(b, sizeof(b), "exec:0x%x", op);
  hook_log().add(b);
  return hook_log().exec_result;
}

constexpr const char* kRule =
    "[vendors]\nruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = "
    "\"VX5600\", driver = \"kq-default\";\n";

}  // namespace

// Filled by position, so the entries must keep the order of the struct's members; a null marks a
// hook without a fake.
const PIA_PATH_HOOK_DRIVER_T g_fakeHook = {FakeAlloc, FakeFree, FakeAttach, FakeDetach,
                                           FakeRemoving, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, FakeExec};

// One host port linked to two target ports makes the single LUN appear as two devices. Both
// arguments are pasted into the JSON text unescaped, so they must not contain quotes or
// backslashes.
nlohmann::json small_san(const std::string& protocol, const std::string& version) {
  return nlohmann::json::parse(R"({
    "dev_loss_tmo": 0,
    "host_ports": [{"name": "h0", "wwn": "1000000000000001"}],
    "arrays": [{
      "name": "arr", "vendor": "VARNEX", "product": "VX5600", "serial": "2102354VXS10N7000009",
      "wwn": "2100b0a1c2d30009", "version": ")" + version + R"(", "protocol": ")" + protocol + R"(",
      "controllers": [{"name": "A", "tpg": 0}, {"name": "B", "tpg": 1}],
      "target_ports": [{"name": "ta", "wwn": "2000b0a1c2d30a00", "controller": "A", "id": 0},
                       {"name": "tb", "wwn": "2000b0a1c2d30b00", "controller": "B", "id": 1}],
      "luns": [{"id": 1, "capacity": "64M", "owner": "A", "work": "A",
                "wwn": "6a0102030405060708090a0b0c0d0e0f"}]
    }],
    "links": "all"
  })");
}

PIA_ATTACH_INFO_T Dev::attach() const {
  PIA_ATTACH_INFO_T a = {};
  std::strncpy(a.acDevInfo, info.c_str(), sizeof(a.acDevInfo) - 1);
  a.pstBlockDevice = bdev;
  return a;
}

Dev open_dev(const sansim::DeviceInfo& d) {
  Dev out;
  int err = 0;
  out.bdev = kh::blkdev_get_by_dev(d.dev, kh::FMODE_READ | kh::FMODE_WRITE, nullptr, &err);
  EXPECT_NE(out.bdev, nullptr) << d.name << " " << err;
  out.name = d.name;
  // The minor number is the low 20 bits and the major is what lies above: 271581187 gives "259:3".
  out.devnum = std::to_string(d.dev >> 20) + ":" + std::to_string(d.dev & 0xFFFFF);
  out.info = out.devnum + " " + d.protocol + " " + d.vendor + " " + d.product + " " + d.hctl;
  return out;
}

void close_dev(Dev& d) {
  if (d.bdev) kh::blkdev_put(d.bdev, kh::FMODE_READ | kh::FMODE_WRITE);
  d.bdev = nullptr;
}

void PiaTest::SetUp() {
  hook_log().take();
  hook_log().fail_alloc = hook_log().fail_attach = false;
  hook_log().exec_result = MPI_RET_OK;
  StartStore("");
  ASSERT_EQ(INTF_PIA_PathInit(), MPI_RET_OK);
  ASSERT_EQ(INTF_PIA_PathHookRegister(&g_fakeHook), MPI_RET_OK);
  ASSERT_EQ(INTF_PIA_ExtStart(), MPI_RET_OK);
}

// A test may call this again with other settings; the running store is closed first. The text in
// common must end with a newline, because the "[vendors]" header follows it directly.
void PiaTest::StartStore(const std::string& common) {
  if (store_) INTF_KCF_Fini();
  kcftest::WriteRooted("/etc/vx_plus.conf", "[common]\n" + common + kRule);
  ASSERT_EQ(INTF_KCF_Init(), MPI_RET_OK);
  store_ = true;
  g_piaCanTakeOverScsiDev = 0;
  ASSERT_EQ(INTF_PIA_ProtocolInit(), MPI_RET_OK);
}

void PiaTest::LoadSan(const nlohmann::json& san) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
  for (auto& d : sansim::san_devices()) devs_.push_back(open_dev(d));
}

void PiaTest::TearDown() {
  // Paths go while the hooks are still registered, since freeing them calls the hooks, and before
  // the block devices they refer to are closed.
  INTF_PIA_ExtStop();  // the thread clears every path on its way out
  PIA_ClearAllDevPath();
  EXPECT_EQ(INTF_PIA_GetPathNum(), 0u);
  EXPECT_EQ(hook_log().live_paths.load(), 0) << "logical paths leaked";
  INTF_PIA_PathHookUnRegister();
  for (auto& d : devs_) close_dev(d);
  devs_.clear();
  sansim::san_clear();
  sansim::san_sync();
  if (store_) INTF_KCF_Fini();
  store_ = false;
  kcftest::RemoveRooted("/etc/vx_plus.conf");
}

}  // namespace piatest

// The path manager's hold-on is not linked into the adapter's tests: its clearing is logged.
void LPM_INTF_HoldOnDiskSetOutPend() { piatest::hook_log().add("holdon-out"); }
// Nor its release mark of the paths: the start of a release is logged.
void LPM_INTF_SetReleasingAllPaths(uint8_t ucReleasing) {
  if (ucReleasing != 0) piatest::hook_log().add("releasing");
}

// Fixture of the base-module tests.
#include "base_fixture.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "khdev.h"
#include "khost/blk.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/module.h"
#include "uia_ioctl_head.h"

namespace basetest {

// Gives each test a host of its own under a temporary root, loads and unloads modules in it, and
// sends requests to the base module through its device files. SetUp starts the host before
// anything can be loaded, and TearDown goes the other way: modules out, host stopped, root
// removed. Load and Unload keep loaded_ in step with the host, so a test that ends early is still
// cleaned up. The request helpers open the device, send one ioctl and close it again.
void BaseHostTest::SetUp() {
  char tmpl[] = "/tmp/vxbase-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  ASSERT_EQ(kh::host_start(root_), 0);
  Mark();
}

void BaseHostTest::TearDown() {
  // A test that stops at a failed ASSERT skips its own clock reset, so a factor of 0 is undone
  // here before the modules are unloaded.
  kh::clock_set_factor(1.0);
  UnloadAll();
  kh::host_stop();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string BaseHostTest::ModulePath(const std::string& name) {
  const char* dir = std::getenv("VX_MODULE_DIR");
  // An unset variable and an empty one both fall back to the directory compiled in.
  return std::string(dir && *dir ? dir : VX_MODULE_DIR) + "/" + name + ".so";
}

int BaseHostTest::Load(const std::string& name, std::string* err) {
  std::string local;
  int rc = kh::module_load(ModulePath(name), err ? err : &local);
  // Only a successful load is recorded, so a load that a test expects to fail leaves nothing for
  // UnloadAll.
  if (rc == 0) loaded_.push_back(name);
  return rc;
}

int BaseHostTest::Unload(const std::string& name) {
  // A device file closed just before is released on khost's own thread and holds the module
  // until then.
  std::string err;
  int rc = kh::module_unload(name, &err);
  // Only -EBUSY is retried, up to 5000 times with a real sleep of 1 ms, so a module held for good
  // fails after about five seconds or a little more.
  for (int i = 0; i < 5000 && rc == -EBUSY; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rc = kh::module_unload(name, &err);
  }
  if (rc == 0) std::erase(loaded_, name);
  return rc;
}

void BaseHostTest::UnloadAll() {
  while (!loaded_.empty()) {
    // This has to be a copy: Unload erases the entry from loaded_, and a reference to it would
    // dangle.
    std::string name = loaded_.back();
    EXPECT_EQ(Unload(name), 0) << name;
    // After a failed Unload the name is still listed; without this erase the loop would try the
    // same module forever.
    std::erase(loaded_, name);
  }
}

std::string BaseHostTest::DevNumber(uint32_t dev) {
  return std::to_string(kh::MAJOR(dev)) + ":" + std::to_string(kh::MINOR(dev));
}

std::string BaseHostTest::ReadFile(const std::string& literal) const {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(RootPath(literal), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool BaseHostTest::Exists(const std::string& literal) const {
  std::error_code ec;
  return std::filesystem::exists(RootPath(literal), ec);
}

void BaseHostTest::Mark() {
  auto all = kh::dmesg();
  mark_ = all.empty() ? 0 : all.back().seq;
}

std::vector<std::string> BaseHostTest::Log() const {
  std::vector<std::string> lines;
  for (const kh::LogRecord& r : kh::dmesg(mark_)) lines.push_back(r.text);
  return lines;
}

bool BaseHostTest::LogHas(const std::string& text) const {
  for (const std::string& l : Log())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void BaseTest::SetUp() {
  BaseHostTest::SetUp();
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
}

void* BaseTest::SymAddr(const char* name) {
  // The pointer stays valid while the module is loaded; the hold is not kept so that the test
  // can unload it.
  void* p = kh::symbol_get(name);
  if (p) kh::symbol_put(name);
  return p;
}

DrvCtl* BaseTest::Drv(char build) {
  // For 'b' the symbol is basetest_drv_b_ctl; when it is not found the result is null.
  std::string name = std::string("basetest_drv_") + build + "_ctl";
  auto fn = Sym<DrvCtl* (*)()>(name.c_str());
  return fn ? fn() : nullptr;
}

BaseTest::CtlAnswer BaseTest::Control(uint32_t cmd, void* record) {
  UIA_IOCTL_HEAD_ST head = {-1, 0, reinterpret_cast<uint64_t>(record)};
  int fd = KHDEV_Open("/dev/tarq_plus", O_RDWR);
  if (fd < 0) return {-errno, head.iResult};
  int rc = KHDEV_Ioctl(fd, cmd, &head);
  // errno is saved before the close, which may overwrite it.
  int err = errno;
  KHDEV_Close(fd);
  return {rc < 0 ? -err : rc, head.iResult};
}

int32_t BaseTest::OuCmd(uint32_t sub, uint32_t selector, OU_IOC_DATA_T* out) {
  OU_IOC_DATA_T local{};
  // In a caller's record only the sub-command and selector are set here; its other fields go in as
  // they are, so tests clear a record they reuse.
  OU_IOC_DATA_T* d = out ? out : &local;
  d->uiSubCmd = sub;
  d->uiSelector = selector;
  return Ou(d).result;
}

uint32_t BaseTest::OuState() {
  OU_IOC_DATA_T d{};
  EXPECT_EQ(OuCmd(OU_IOC_GET_STATE, 0, &d), MPI_RET_OK);
  return d.uiState;
}

int BaseTest::Misc(uint32_t cmd, void* record) {
  int fd = KHDEV_Open("/dev/misc_tarq", O_RDWR);
  if (fd < 0) return -errno;
  int rc = KHDEV_Ioctl(fd, cmd, record);
  int err = errno;
  KHDEV_Close(fd);
  return rc < 0 ? -err : rc;
}

std::vector<char> BaseTest::MiscRecord(const std::string& text) {
  std::vector<char> r(text.size() + VX_MISC_REC_HEAD_SIZE, 0);
  auto* rec = reinterpret_cast<MISC_IOCTL_DEV_NUMER_ST*>(r.data());
  rec->iResult = -1;
  rec->uiDataLen = static_cast<uint32_t>(text.size() + 1);
  memcpy(rec->acData, text.c_str(), text.size() + 1);
  return r;
}

int32_t BaseTest::Attach(const std::string& text) {
  std::vector<char> r = MiscRecord(text);
  int rc = Misc(VX_MISC_ATTACH_CMD, r.data());
  // Two kinds of failure share this value: a refused ioctl gives -errno, while an accepted one
  // gives the result written into the record.
  return rc == 0 ? Rec(r)->iResult : rc;
}

int32_t BaseTest::Vhba(uint32_t type, VHBA_BASE_VLUN_PARAM_T* param, uint32_t size) {
  auto fn = Sym<INTF_HANDLE_BY_TYPE_FUNC_T>("INTF_VHBA_BaseHandleByType");
  return fn(type, param, size);
}

VHBA_BASE_VLUN_PARAM_T BaseTest::VlunParam(uint32_t index, const std::string& sn, DrvVlun* ext,
                                           VHBA_EXT_MQ_SETUP_T* setup, uint8_t protocol) {
  VHBA_BASE_VLUN_PARAM_T p{};
  p.uiIndex = index;
  p.ucWwnType = 3;
  p.pstExtVlun = ext;
  // A serial number too long for the field is cut, and the field stays terminated.
  snprintf(p.aucSn, sizeof(p.aucSn), "%s", sn.c_str());
  p.ucProtocol = protocol;
  p.ullCapacity = 2048;
  p.uiQueueType = VHBA_QUEUE_TYPE_MQ;
  p.pstMqSetup = setup;
  // The driver's own vlun gets the same protocol as the parameter, so that the two agree.
  if (ext) ext->protocol = protocol;
  return p;
}

}  // namespace basetest

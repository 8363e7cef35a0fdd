// Fixture of the base-module tests: khost in a fresh temporary root with the base module loaded,
// helpers for the control and misc devices (through their khost sockets, as programs use them),
// the test-double drivers and the kernel log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base_intf.h"
#include "basetest_drv.h"
#include "misc_ioctl_rec.h"
#include "ou_ioctl_rec.h"

namespace basetest {

class BaseHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::string ModulePath(const std::string& name);
  int Load(const std::string& name, std::string* err = nullptr);
  int Unload(const std::string& name);
  // Unloads every module the test loaded, the latest first.
  void UnloadAll();
  // "major:minor" of a device number, as the device event monitor sends it.
  static std::string DevNumber(uint32_t dev);
  std::string RootPath(const std::string& literal) const { return root_ + literal; }
  std::string ReadFile(const std::string& literal) const;
  bool Exists(const std::string& literal) const;

  // Kernel log lines written since the test began (or since Mark()).
  void Mark();
  std::vector<std::string> Log() const;
  bool LogHas(const std::string& text) const;

  std::string root_;
  std::vector<std::string> loaded_;  // unloaded in reverse at the end
  uint64_t mark_ = 0;
};

class BaseTest : public BaseHostTest {
 protected:
  void SetUp() override;

  // The control block of basetest_drv_<build> ('a' or 'b'), which must be loaded.
  static DrvCtl* Drv(char build);
  // One of the base module's exported routines.
  template <class F>
  static F Sym(const char* name) {
    return reinterpret_cast<F>(SymAddr(name));
  }
  static void* SymAddr(const char* name);

  // A request on /dev/tarq_plus: the ioctl's return (0 or -errno) and the header's result.
  struct CtlAnswer {
    int ret;
    int32_t result;
  };
  CtlAnswer Control(uint32_t cmd, void* record);
  CtlAnswer Ou(OU_IOC_DATA_T* data) { return Control(OU_IOCTL_CMD, data); }
  // An online-upgrade sub-command with a selector; the header's result.
  int32_t OuCmd(uint32_t sub, uint32_t selector = 0, OU_IOC_DATA_T* out = nullptr);
  uint32_t OuState();

  // A request on /dev/misc_tarq with a record buffer: the ioctl's return (0 or -errno).
  int Misc(uint32_t cmd, void* record);
  // A record for a text, with the data length the senders use (text length + 1).
  static std::vector<char> MiscRecord(const std::string& text);
  static MISC_IOCTL_DEV_NUMER_ST* Rec(std::vector<char>& r) {
    return reinterpret_cast<MISC_IOCTL_DEV_NUMER_ST*>(r.data());
  }
  int32_t Attach(const std::string& text);

  // The base module's virtual-disk routine.
  int32_t Vhba(uint32_t type, VHBA_BASE_VLUN_PARAM_T* param, uint32_t size = sizeof(VHBA_BASE_VLUN_PARAM_T));
  static VHBA_BASE_VLUN_PARAM_T VlunParam(uint32_t index, const std::string& sn, DrvVlun* ext,
                                          VHBA_EXT_MQ_SETUP_T* setup, uint8_t protocol = VHBA_PROTOCOL_NVME);
};

}  // namespace basetest

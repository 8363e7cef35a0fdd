// Module loading: imports and exports, dependencies, holds, failed inits, side-by-side builds,
// and the test driver used by a separate program through the client helper.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "khdev.h"
#include "khost/module.h"
#include "khost_fixture.h"
#include "khtest_ioctl.h"
#include "run_program.h"

namespace {

class KhostModule : public KhostRootTest {
 protected:
  int load(const std::string& name, std::string* err = nullptr) {
    std::string e;
    return kh::module_load(module(name), err ? err : &e);
  }
  int unload(const std::string& name, std::string* err = nullptr) {
    std::string e;
    return kh::module_unload(name, err ? err : &e);
  }
  static const kh::ModuleInfo* find(const std::vector<kh::ModuleInfo>& mods, const std::string& n) {
    for (auto& m : mods)
      if (m.name == n) return &m;
    return nullptr;
  }
};

TEST_F(KhostModule, SeparateProgramUsesTheDriverThroughTheClientHelper) {
  ASSERT_EQ(load("khtest_chr"), 0);
  for (const char* node : {"/dev/khtest0", "/dev/khtest_misc"}) {
    ProgramResult r = run_program({KHDEV_PROBE, node}, {"VARNEX_ROOT=" + root_});
    EXPECT_EQ(r.status, 0) << node << ": " << r.output;
  }
  // khost is unharmed by the faults and still serves.
  int fd = KHDEV_Open("/dev/khtest0", O_RDWR);
  ASSERT_GE(fd, 0);
  KhtestEcho rec{kKhtestMagic, 5, "ok"};
  EXPECT_EQ(KHDEV_Ioctl(fd, KHTEST_IOC_ECHO, &rec), 6);
  EXPECT_EQ(KHDEV_Close(fd), 0);
  EXPECT_NE(read_file("/proc/devices").find("254 khtest\n"), std::string::npos);
}

TEST_F(KhostModule, AnOpenFileHoldsItsDriver) {
  ASSERT_EQ(load("khtest_chr"), 0);
  int fd = KHDEV_Open("/dev/khtest_misc", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(find(kh::module_list(), "khtest_chr")->refcount, 1);
  EXPECT_EQ(unload("khtest_chr"), -EBUSY);
  KHDEV_Close(fd);
  EXPECT_TRUE(eventually([] { return kh::module_list().at(0).refcount == 0; }));
  ASSERT_EQ(unload("khtest_chr"), 0);
  EXPECT_FALSE(std::filesystem::exists(under_root("/dev/khtest0")));
  EXPECT_FALSE(std::filesystem::exists(under_root("/dev/khtest_misc")));
  EXPECT_EQ(read_file("/proc/devices").find("khtest"), std::string::npos);
  EXPECT_EQ(load("khtest_chr"), 0);  // and it loads again
}

TEST_F(KhostModule, MissingImportFailsTheLoad) {
  std::string err;
  EXPECT_EQ(load("khtest_user", &err), -ENOENT);
  EXPECT_NE(err.find("Unknown symbol khtest_base_add"), std::string::npos) << err;
  EXPECT_TRUE(dmesg_has("khtest_user: Unknown symbol khtest_base_add"));
  EXPECT_TRUE(kh::module_list().empty());
}

TEST_F(KhostModule, ADependencyCannotBeUnloadedFirst) {
  ASSERT_EQ(load("khtest_base"), 0);
  ASSERT_EQ(load("khtest_user"), 0);
  auto mods = kh::module_list();
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(find(mods, "khtest_base")->used_by, std::vector<std::string>{"khtest_user"});
  auto* sum = reinterpret_cast<int (*)()>(kh::symbol_get("khtest_user_sum"));
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum(), 42);
  kh::symbol_put("khtest_user_sum");

  std::string err;
  EXPECT_EQ(unload("khtest_base", &err), -EBUSY);
  EXPECT_NE(err.find("in use by: khtest_user"), std::string::npos) << err;
  EXPECT_EQ(unload("khtest_user"), 0);
  EXPECT_EQ(unload("khtest_base"), 0);
  EXPECT_EQ(unload("khtest_base"), -ENOENT);
}

TEST_F(KhostModule, AModuleThatHoldsItselfCannotBeUnloadedUntilItLetsGo) {
  ASSERT_EQ(load("khtest_base"), 0);
  auto* pin = reinterpret_cast<int (*)(int)>(kh::symbol_get("khtest_base_pin"));
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin(1), 1);
  EXPECT_EQ(pin(1), 1);
  kh::symbol_put("khtest_base_pin");
  EXPECT_EQ(find(kh::module_list(), "khtest_base")->refcount, 2);
  std::string err;
  EXPECT_EQ(unload("khtest_base", &err), -EBUSY);
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  pin(0);
  EXPECT_EQ(unload("khtest_base"), -EBUSY);
  pin(0);
  EXPECT_EQ(find(kh::module_list(), "khtest_base")->refcount, 0);
  EXPECT_EQ(unload("khtest_base"), 0);
  // Code outside any module holds nothing.
  EXPECT_TRUE(kh::try_module_get());
  kh::module_put();
}

TEST_F(KhostModule, BuildsWithTheSameInternalNamesKeepTheirOwnState) {
  ASSERT_EQ(load("khtest_dup_a"), 0);
  ASSERT_EQ(load("khtest_dup_b"), 0);
  auto* a = reinterpret_cast<int (*)()>(kh::symbol_get("khtest_dup_a_value"));
  auto* b = reinterpret_cast<int (*)()>(kh::symbol_get("khtest_dup_b_value"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a(), 101);
  EXPECT_EQ(b(), 201);
  EXPECT_EQ(a(), 102);
  EXPECT_EQ(b(), 202);
  EXPECT_EQ(kh::symbol_get("g_value"), nullptr);  // internal names are not exported

  // A symbol_get hold keeps its module loaded.
  EXPECT_EQ(unload("khtest_dup_a"), -EBUSY);
  kh::symbol_put("khtest_dup_a_value");
  EXPECT_EQ(unload("khtest_dup_a"), 0);
  EXPECT_EQ(b(), 203);
  kh::symbol_put("khtest_dup_b_value");
  EXPECT_EQ(unload("khtest_dup_b"), 0);
}

TEST_F(KhostModule, FailedInitIsReportedAndLeavesNothing) {
  std::string err;
  EXPECT_EQ(load("khtest_initfail", &err), -ENODEV);
  EXPECT_NE(err.find("init_module failed"), std::string::npos) << err;
  EXPECT_TRUE(dmesg_has("khtest_initfail: init_module failed with error -19"));
  EXPECT_TRUE(kh::module_list().empty());
  // The device it registered and did not take back went with it.
  EXPECT_FALSE(std::filesystem::exists(under_root("/dev/khtest_fail")));
  EXPECT_EQ(load("khtest_initfail", &err), -ENODEV);  // nothing of the first attempt remains
}

// A module is named after its file: a name of the loader's choosing stays within its log line.
TEST_F(KhostModule, AFileNameWithALineFeedStaysInItsLine) {
  const std::string copy = root_ + "/khtest_init\nfail.so";
  ASSERT_TRUE(std::filesystem::copy_file(module("khtest_initfail"), copy));
  std::string err;
  EXPECT_EQ(kh::module_load(copy, &err), -ENODEV);
  EXPECT_TRUE(dmesg_has("khtest_init\\nfail: init_module failed with error -19"));
  EXPECT_FALSE(dmesg_has("khtest_init\nfail"));
}

TEST_F(KhostModule, RefusedLoads) {
  ASSERT_EQ(load("khtest_dup_a"), 0);
  std::string vxroot_lib = std::string(VX_BUILD_DIR) + "/khost/libvxroot.so";
  // The C library exports an init_module of its own (the host kernel's system call): it must be
  // refused before anything of it runs.
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
  const std::string fifo = root_ + "/module.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int want;
    const char* message;
  } cases[] = {
      {module("khtest_dup_a"), -EEXIST, "already loaded"},
      {module("khtest_dup_a2"), -EEXIST, "exports duplicate symbol khtest_dup_a_value"},
      {module("no_such_module"), -ENOENT, "No such file"},
      {vxroot_lib, -ENOEXEC, "not a khost module"},
      {libc.dli_fname, -ENOEXEC, "not a khost module"},
      {root_, -ENOEXEC, "not a regular file"},
      {fifo, -ENOEXEC, "not a regular file"},
      {std::string(VX_SOURCE_DIR) + "/CMakeLists.txt", -ENOEXEC, "not a 64-bit ELF"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(kh::module_load(c.path, &err), c.want) << c.path;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.path << ": " << err;
  }
  ASSERT_EQ(kh::module_list().size(), 1u);
  // A bare name is looked up in the module directory.
  EXPECT_EQ(kh::module_load("khtest_base", nullptr), 0);
  EXPECT_EQ(kh::module_list().size(), 2u);
}

}  // namespace

namespace {

// A module's reference on itself (taken by code of the module, here on its behalf) keeps it
// loaded until it is given back; code outside every module always gets one.
TEST_F(KhostModule, SelfReferenceKeepsTheModuleLoaded) {
  ASSERT_EQ(load("khtest_base"), 0);
  void* add = kh::symbol_get("khtest_base_add");
  ASSERT_NE(add, nullptr);
  kh::symbol_put("khtest_base_add");
  EXPECT_TRUE(kh::module_get_self(add));
  EXPECT_TRUE(kh::module_get_self(add));
  EXPECT_EQ(unload("khtest_base"), -EBUSY);
  kh::module_put_self(add);
  EXPECT_EQ(unload("khtest_base"), -EBUSY);
  kh::module_put_self(add);
  EXPECT_EQ(unload("khtest_base"), 0);

  static int outside = 0;
  EXPECT_TRUE(kh::module_get_self(&outside));
  kh::module_put_self(&outside);
}

}  // namespace

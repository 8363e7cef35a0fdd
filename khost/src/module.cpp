// Loadable modules: insmod (dlopen + init_module), rmmod (cleanup_module + dlclose), the table of
// loaded modules with their exports, dependencies and holds, and symbol_get/symbol_put.
#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/module.h"
#include "module_elf.h"
#include "vx_escape.h"

#ifndef KHOST_MODULE_DIR
// Loads shared objects as modules and keeps a table of them, their exports and who uses them. A
// load reads the file's symbols, checks for clashes, maps it, enters it in the table and calls its
// init_module; an unload refuses while there are users or holds, then runs cleanup_module and
// removes the entry. load_mu serialises whole loads and unloads, while mu guards the table for
// short steps and is taken after load_mu. Code addresses are matched to modules through their
// link_map, which is how holds find their owner.
#define KHOST_MODULE_DIR "."
#endif

namespace kh {
namespace {

// kComing lasts while init_module runs. Only kGoing turns away new holds; a coming module can
// already be held.
enum class State { kComing, kLive, kGoing };

struct Module {
  std::string name;
  std::string path;
  void* handle = nullptr;
  const link_map* lm = nullptr;
  ModuleSymbols syms;
  std::set<std::string> uses;  // modules whose exports it imports
  int holds = 0;               // symbol_get holds and open device files
  State state = State::kComing;
};

struct Table {
  std::mutex load_mu;  // one insmod or rmmod at a time; init/cleanup run under it
  std::mutex mu;       // the table itself; never held while module code runs
  std::vector<std::unique_ptr<Module>> list;  // in load order
  std::map<std::string, Module*> exports;
};

Table& table() {
  static Table t;
  return t;
}

// The caller holds t.mu. The result outlives that lock only while load_mu or a hold keeps the
// module from being unloaded.
Module* find_locked(Table& t, const std::string& name) {
  for (auto& m : t.list)
    if (m->name == name) return m.get();
  return nullptr;
}

std::vector<std::string> users_locked(const Table& t, const std::string& name) {
  std::vector<std::string> users;
  for (auto& m : t.list)
    if (m->uses.count(name)) users.push_back(m->name);
  return users;
}

// A bare name ("khtest_chr") is looked up in the module directory; a path is used as given.
std::string module_file(const std::string& arg) {
  if (arg.find('/') != std::string::npos) return arg;
  // An empty VX_MODULE_DIR counts as unset. With "/m" as the directory, "khtest_chr" becomes
  // "/m/khtest_chr.so".
  const char* dir = std::getenv("VX_MODULE_DIR");
  std::string file = std::string(dir && *dir ? dir : KHOST_MODULE_DIR) + "/" + arg;
  if (file.size() < 3 || file.compare(file.size() - 3, 3, ".so") != 0) file += ".so";
  return file;
}

// "/m/khtest_chr.so" gives "khtest_chr". Without a slash, rfind returns npos and the + 1 wraps to
// 0, so the whole string is used.
std::string module_name(const std::string& file) {
  std::string base = file.substr(file.rfind('/') + 1);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
  return base;
}

// The symbol that dlopen could not resolve, from its message "...: undefined symbol: NAME[, ...]".
std::string undefined_symbol(const std::string& dlerr) {
  static const char kTag[] = "undefined symbol: ";
  size_t p = dlerr.find(kTag);
  if (p == std::string::npos) return "";
  std::string sym = dlerr.substr(p + sizeof(kTag) - 1);
  // Cuts at a comma or space, so "foo, version X" gives "foo"; with neither, the rest of the
  // message is the name.
  return sym.substr(0, sym.find_first_of(", "));
}

int set_err(std::string* err, int rc, const std::string& msg) {
  if (err) *err = msg;
  return rc;
}

// The module left the table's care: devices it left behind, its exports, its mapping.
void remove_module(Module* m) {
  kh_internal_note_teardown();
  kh_internal_devices_drop_owned(m->lm);
  Table& t = table();
  std::unique_ptr<Module> owned;
  {
    std::lock_guard<std::mutex> g(t.mu);
    for (auto it = t.exports.begin(); it != t.exports.end();)
      it = it->second == m ? t.exports.erase(it) : std::next(it);
    for (auto it = t.list.begin(); it != t.list.end(); ++it) {
      if (it->get() != m) continue;
      // Taken out of the list before the erase, so that the Module and its handle survive until
      // the dlclose below.
      owned = std::move(*it);
      t.list.erase(it);
      break;
    }
  }
  // Done after mu is released, since dlclose can run the module's destructors, which may call back
  // into the table. The Module is freed on return, so callers must not use m afterwards.
  if (owned && owned->handle) ::dlclose(owned->handle);
}

template <class Fn>
Fn entry(const Module& m, uint64_t value) {
  // Load base plus the value in the file's symbol table: base 0x7f0000000000 and value 0x1120 give
  // 0x7f0000001120. Each module defines the same entry names, and this way each gets its own.
  return reinterpret_cast<Fn>(m.lm->l_addr + value);
}

// The caller holds t.mu. The answer stays true after mu is released, because only a load adds
// entries and load_mu admits one at a time.
int check_new_locked(Table& t, const std::string& name, const ModuleSymbols& syms,
                     std::string* err) {
  if (find_locked(t, name)) return set_err(err, -EEXIST, "Module " + name + " already loaded");
  for (auto& sym : syms.exports) {
    auto it = t.exports.find(sym);
    if (it == t.exports.end()) continue;
    printk(KERN_ERR, "%s: exports duplicate symbol %s (owned by %s)", VX_ESC(name.c_str()),
           VX_ESC(sym.c_str()), VX_ESC(it->second->name.c_str()));
    return set_err(err, -EEXIST,
                   name + ": exports duplicate symbol " + sym + " (owned by " + it->second->name + ")");
  }
  return 0;
}

}  // namespace

int module_load(const std::string& path, std::string* err) {
  std::string file = module_file(path);
  std::string name = module_name(file);
  if (name.empty()) return set_err(err, -EINVAL, "no module name in " + path);
  ModuleSymbols syms;
  std::string why;
  // Read before dlopen, which would already run the constructors of a file that is then refused.
  if (int rc = read_module_symbols(file, &syms, &why); rc != 0) return set_err(err, rc, why);
  if (!syms.has_init) return set_err(err, -ENOEXEC, name + ": no init_module in " + file);

  Table& t = table();
  // Held until init_module has returned, so module code must not load or unload modules from its
  // init or cleanup.
  std::lock_guard<std::mutex> load(t.load_mu);
  {
    std::lock_guard<std::mutex> g(t.mu);
    if (int rc = check_new_locked(t, name, syms, err); rc != 0) return rc;
  }

  ::dlerror();
  // RTLD_NOW makes a missing symbol fail here instead of at its first call; RTLD_GLOBAL lets
  // modules loaded later link to this one's exports.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* e = ::dlerror();
    std::string dlerr = e ? e : "dlopen failed";
    std::string sym = undefined_symbol(dlerr);
    if (sym.empty()) {
      printk(KERN_ERR, "%s: cannot load: %s", VX_ESC(name.c_str()), VX_ESC(dlerr.c_str()));
      return set_err(err, -ENOEXEC, name + ": " + dlerr);
    }
    printk(KERN_WARNING, "%s: Unknown symbol %s (err %d)", VX_ESC(name.c_str()), VX_ESC(sym.c_str()),
           -ENOENT);
    return set_err(err, -ENOENT, name + ": Unknown symbol " + sym);
  }
  link_map* lm = nullptr;
  ::dlinfo(handle, RTLD_DI_LINKMAP, &lm);

  Module* m = nullptr;
  {
    std::lock_guard<std::mutex> g(t.mu);
    for (auto& other : t.list) {
      // dlopen returns the same handle for a file that is already mapped, for example through a
      // link with another name. The dlclose then drops only the extra reference.
      if (other->handle != handle) continue;
      ::dlclose(handle);
      return set_err(err, -EEXIST, file + " is already loaded as " + other->name);
    }
    auto mod = std::make_unique<Module>();
    mod->name = name;
    mod->path = file;
    mod->handle = handle;
    mod->lm = lm;
    mod->syms = std::move(syms);
    for (auto& sym : mod->syms.imports)
      if (auto it = t.exports.find(sym); it != t.exports.end()) mod->uses.insert(it->second->name);
    m = mod.get();
    for (auto& sym : m->syms.exports) t.exports[sym] = m;
    // Entered before init_module runs, so that holds and owner lookups made during init find the
    // module.
    t.list.push_back(std::move(mod));
  }

  // Called without mu, because init may use functions here that lock it, such as symbol_get.
  int rc = entry<int (*)()>(*m, m->syms.init_value)();
  if (rc != 0) {
    printk(KERN_WARNING, "%s: init_module failed with error %d", VX_ESC(name.c_str()), rc);
    remove_module(m);
    // A result of -12 is passed on as it is; a positive one, such as 5, is no errno and becomes
    // -EINVAL.
    std::string reason = rc < 0 ? std::strerror(-rc) : "invalid return value";
    return set_err(err, rc < 0 ? rc : -EINVAL,
                   name + ": init_module failed: " + reason + " (" + std::to_string(rc) + ")");
  }
  std::lock_guard<std::mutex> g(t.mu);
  m->state = State::kLive;
  return 0;
}

int module_unload(const std::string& name, std::string* err) {
  Table& t = table();
  std::lock_guard<std::mutex> load(t.load_mu);
  Module* m = nullptr;
  {
    std::lock_guard<std::mutex> g(t.mu);
    m = find_locked(t, name);
    if (!m) return set_err(err, -ENOENT, "Module " + name + " is not currently loaded");
    // Modules that import from this one were linked to its addresses, so it must stay mapped until
    // they are gone.
    std::vector<std::string> users = users_locked(t, name);
    if (!users.empty()) {
      std::string list;
      for (auto& u : users) list += (list.empty() ? "" : " ") + u;
      return set_err(err, -EBUSY, "Module " + name + " is in use by: " + list);
    }
    if (m->holds > 0) return set_err(err, -EBUSY, "Module " + name + " is in use");
    if (!m->syms.has_cleanup)
      return set_err(err, -EBUSY, "Module " + name + " has no cleanup_module and cannot be unloaded");
    // Set under the same lock as the holds check, so no new hold can slip in before cleanup_module
    // runs.
    m->state = State::kGoing;
  }
  entry<void (*)()>(*m, m->syms.cleanup_value)();
  remove_module(m);
  return 0;
}

std::vector<ModuleInfo> module_list() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  std::vector<ModuleInfo> out;
  for (auto& m : t.list) out.push_back({m->name, m->path, m->holds, users_locked(t, m->name)});
  return out;
}

void* symbol_get(const char* name) {
  if (!name) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.exports.find(name);
  if (it == t.exports.end() || it->second->state == State::kGoing) return nullptr;
  void* p = ::dlsym(it->second->handle, name);
  // Counted under the same lock as the state check, so an unload either sees this hold or has
  // already made the lookup fail. Balance it with symbol_put on the same name.
  if (p) ++it->second->holds;
  return p;
}

void symbol_put(const char* name) {
  if (!name) return;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.exports.find(name);
  if (it == t.exports.end() || it->second->holds == 0) {
    printk(KERN_WARNING, "khost: symbol_put(%s) without a matching symbol_get", name);
    return;
  }
  --it->second->holds;
}

// Must stay a real call: the return address lies in the calling module and tells which one to
// hold. Inlined, it would belong to a caller further out.
__attribute__((noinline)) bool try_module_get() { return module_get_self(__builtin_return_address(0)); }

__attribute__((noinline)) void module_put() { module_put_self(__builtin_return_address(0)); }

}  // namespace kh

// Empties the table from the back: if b uses a, b was loaded later and goes first. Holds are only
// reported here and do not stop the unload.
void kh_internal_modules_unload_all() {
  using namespace kh;
  Table& t = table();
  std::lock_guard<std::mutex> load(t.load_mu);
  for (;;) {
    Module* m = nullptr;
    {
      std::lock_guard<std::mutex> g(t.mu);
      if (t.list.empty()) return;
      // Dependants are always loaded after what they use: the last module is used by no one.
      m = t.list.back().get();
      if (m->holds > 0)
        printk(KERN_WARNING, "khost: unloading %s with %d holds", VX_ESC(m->name.c_str()), m->holds);
      m->state = State::kGoing;
    }
    // A module without cleanup_module is removed all the same, where module_unload would refuse
    // it.
    if (m->syms.has_cleanup) entry<void (*)()>(*m, m->syms.cleanup_value)();
    remove_module(m);
  }
}

// The link_map serves as the owner's identity, the same value remove_module passes on to drop
// devices left behind. Null when the address lies in no listed module, such as in khost itself.
const void* kh_internal_module_owner(const void* addr) {
  using namespace kh;
  Dl_info info{};
  link_map* lm = nullptr;
  if (!addr || ::dladdr1(addr, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0 || !lm)
    return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  for (auto& m : t.list)
    if (m->lm == lm) return lm;
  return nullptr;
}

// Returns 0 with an empty owner when the address is in no module, as there is nothing to hold.
// Otherwise the owner's name is what kh_internal_module_unhold needs later; a module on its way
// out gives -ENXIO.
int kh_internal_module_hold(const void* addr, std::string* owner) {
  using namespace kh;
  owner->clear();
  Dl_info info{};
  link_map* lm = nullptr;
  if (!addr || ::dladdr1(addr, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0 || !lm)
    return 0;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  for (auto& m : t.list) {
    if (m->lm != lm) continue;
    if (m->state == State::kGoing) return -ENXIO;
    ++m->holds;
    *owner = m->name;
    return 0;
  }
  return 0;
}

void kh_internal_module_unhold(const std::string& owner) {
  using namespace kh;
  // The empty name from a hold that found no module, so there is nothing to give back.
  if (owner.empty()) return;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  if (Module* m = find_locked(t, owner); m && m->holds > 0) --m->holds;
}

namespace kh {

bool module_get_self(const void* addr) {
  std::string owner;
  // True also for code outside any module; false only when the module is being unloaded. The name
  // is dropped because module_put_self finds the module by address again.
  return kh_internal_module_hold(addr, &owner) == 0;
}

void module_put_self(const void* addr) {
  Dl_info info{};
  link_map* lm = nullptr;
  if (!addr || ::dladdr1(addr, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0 || !lm)
    return;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  for (auto& m : t.list) {
    if (m->lm != lm) continue;
    // Never goes below zero: an extra put is reported and changes nothing.
    if (m->holds > 0) --m->holds;
    else printk(KERN_WARNING, "khost: module_put(%s) without a matching try_module_get",
                VX_ESC(m->name.c_str()));
    return;
  }
}

}  // namespace kh

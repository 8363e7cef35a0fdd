// Control commands for modules: insmod {path}, rmmod {name}, lsmod.
#include <sys/stat.h>

#include <iterator>

#include "ctl_builtin.h"
#include "khost/host.h"

namespace kh {
namespace {

using nlohmann::json;

// Takes a negative errno and reports it positive, next to the "ok": false and text from ctl_error:
// rc -2 becomes "errno": 2.
json failure(int rc, const std::string& err) {
  json r = ctl_error(err);
  r["errno"] = -rc;
  return r;
}

json insmod(const json& req) {
  auto path = req.find("path");
  // The order matters: the iterator is tested before it is used, and the type before get, which
  // throws for anything but a string.
  if (path == req.end() || !path->is_string() || path->get<std::string>().empty())
    return ctl_error("insmod needs \"path\"");
  std::string err;
  int rc = module_load(path->get<std::string>(), &err);
  return rc == 0 ? json{{"ok", true}} : failure(rc, err);
}

json rmmod(const json& req) {
  auto name = req.find("name");
  if (name == req.end() || !name->is_string() || name->get<std::string>().empty())
    return ctl_error("rmmod needs \"name\"");
  std::string err;
  int rc = module_unload(name->get<std::string>(), &err);
  return rc == 0 ? json{{"ok", true}} : failure(rc, err);
}

json lsmod(const json&) {
  json mods = json::array();
  for (const ModuleInfo& m : module_list()) {
    // Zeroed first because the result of stat is not checked: a module whose file is gone is
    // listed with size 0. The size is that of the file now at the path, which may have changed
    // since loading.
    struct stat st {};
    ::stat(m.path.c_str(), &st);
    mods.push_back({{"name", m.name},
                    {"path", m.path},
                    {"size", static_cast<uint64_t>(st.st_size)},
                    {"refcount", m.refcount},
                    {"used_by", m.used_by}});
  }
  return json{{"ok", true}, {"modules", mods}};
}

const CtlCommand kCommands[] = {
    {"insmod", insmod},
    {"rmmod", rmmod},
    {"lsmod", lsmod},
};

}  // namespace

void ctl_register_module_commands() { ctl_register_table(kCommands, std::size(kCommands)); }

}  // namespace kh

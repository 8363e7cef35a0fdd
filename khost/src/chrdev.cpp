// Character and misc devices: registered majors, their /dev nodes and the open files on them.
// As in the kernel, an open looks the device number up at open time (a node whose major is gone
// gives -ENXIO) and holds the driver's module for as long as the file stays open.
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "khost/chrdev.h"
#include "khost/host.h"
#include "khost/log.h"
#include "node_server.h"
#include "vx_escape.h"

namespace kh {
namespace {

// Keeps one registry of character majors and device nodes, guarded by one mutex, and serves an
// open by device number. A misc node supplies its own operations, while other nodes use those of
// their major. An open holds the driver's module until the file object is destroyed. Removal takes
// nodes out of the registry under the lock and stops their servers after releasing it.
constexpr uint32_t kMiscMajor = 10;
constexpr uint32_t kCharMajorMax = 512;
// Dynamic minors are searched from here down to 0, which allows 128 of them.
constexpr int kMiscDynamicFirst = 127;

struct CharMajor {
  std::string name;
  const FileOps* ops;  // nullptr for the misc major: each misc device carries its own
};

// Owns its server but not the MiscDevice, which belongs to the driver and must stay valid until it
// is deregistered. For a node made by device_create, misc is null.
struct Node {
  uint32_t dev = 0;
  std::string name;
  MiscDevice* misc = nullptr;
  bool dynamic_minor = false;
  std::unique_ptr<NodeServer> server;
};

struct Registry {
  std::mutex mu;
  std::map<uint32_t, CharMajor> majors;
  std::map<uint32_t, std::unique_ptr<Node>> nodes;  // by device number
};

Registry& reg() {
  static Registry r;
  return r;
}

// The code a set of operations belongs to, to find the module that provides it.
const void* code_of(const FileOps* ops) {
  if (ops->ioctl) return reinterpret_cast<const void*>(ops->ioctl);
  if (ops->open) return reinterpret_cast<const void*>(ops->open);
  if (ops->release) return reinterpret_cast<const void*>(ops->release);
  // Last resort for a table without handlers: the address of the table itself.
  return ops;
}

class ChrFile : public NodeFile {
 public:
  ChrFile(uint32_t dev, const FileOps* ops, void* priv, std::string owner, const Peer& p)
      : ops_(ops), owner_(std::move(owner)) {
    f_.private_data = priv;
    f_.major = MAJOR(dev);
    f_.minor = MINOR(dev);
    f_.owner_pid = p.pid;
    f_.owner_uid = p.uid;
    f_.owner_gid = p.gid;
  }
  // Balances the hold taken in open_dev. It sits in the destructor so that a file whose open
  // failed drops its hold as well.
  ~ChrFile() override { kh_internal_module_unhold(owner_); }

  int open() { return ops_->open ? ops_->open(&f_) : 0; }
  long ioctl(uint32_t cmd, uint64_t arg) override {
    if (!ops_->ioctl) return -ENOTTY;
    return ops_->ioctl(&f_, cmd, static_cast<unsigned long>(arg));
  }
  void release() override {
    if (ops_->release) ops_->release(&f_);
  }

 private:
  DevFile f_{};
  const FileOps* ops_;
  std::string owner_;
};

int open_dev(uint32_t dev, const Peer& peer, std::unique_ptr<NodeFile>* out) {
  Registry& r = reg();
  std::unique_lock<std::mutex> lk(r.mu);
  const FileOps* ops = nullptr;
  void* priv = nullptr;
  auto n = r.nodes.find(dev);
  if (n != r.nodes.end() && n->second->misc) {
    ops = n->second->misc->fops;
    priv = n->second->misc;  // misc drivers find their device in private_data, as in the kernel
  } else if (auto m = r.majors.find(MAJOR(dev)); m != r.majors.end()) {
    ops = m->second.ops;
  }
  // Also the result for a misc minor without a device, since the misc major has no operations of
  // its own.
  if (!ops) return -ENXIO;
  std::string owner;
  // Taken while the lock is still held, so that kh_internal_devices_drop_owned cannot remove the
  // entry between the lookup and the hold.
  if (int rc = kh_internal_module_hold(code_of(ops), &owner); rc != 0) return rc;
  // The driver's open runs without the lock, as it may be slow or may itself register a device.
  lk.unlock();

  auto file = std::make_unique<ChrFile>(dev, ops, priv, std::move(owner), peer);
  // A positive result is not a valid error code here, so it is turned into -EINVAL; destroying the
  // file then releases the module.
  if (int rc = file->open(); rc != 0) return rc < 0 ? rc : -EINVAL;
  *out = std::move(file);
  return 0;
}

bool valid_node_name(const char* name) {
  if (!name || !*name) return false;
  std::string s(name);
  // Slashes inside the name are allowed, so a node can lie in a subdirectory. A pair of dots is
  // refused wherever it stands, even in "a..b".
  return s.front() != '/' && s.find("..") == std::string::npos;
}

bool name_in_use(const Registry& r, const std::string& name) {
  for (auto& [dev, n] : r.nodes)
    if (n->name == name) return true;
  return false;
}

// Starts serving a node and records it; called with the registry lock held.
int add_node(Registry& r, std::unique_ptr<Node> node) {
  uint32_t dev = node->dev;
  node->server = std::make_unique<NodeServer>(
      node->name, [dev](const Peer& p, std::unique_ptr<NodeFile>* out) {
        return open_dev(dev, p, out);
      });
  // On failure nothing has been recorded yet, and the node is destroyed on return.
  if (int rc = node->server->start("/dev/" + node->name); rc != 0) {
    printk(KERN_ERR, "khost: cannot create /dev/%s: error %d", VX_ESC(node->name.c_str()), rc);
    return rc;
  }
  r.nodes[dev] = std::move(node);
  return 0;
}

// Call it with the registry lock released: an open in progress needs that lock in open_dev, so
// waiting for it here with the lock held would deadlock.
void stop_nodes(std::vector<std::unique_ptr<Node>>& nodes) {
  for (auto& n : nodes) n->server->stop();
  nodes.clear();
}

}  // namespace

int register_chrdev(uint32_t major, const char* name, const FileOps* ops) {
  if (!name || !*name || !ops || major >= kCharMajorMax) return -EINVAL;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  bool dynamic = major == 0;
  if (dynamic) {
    int m = proc_devices_alloc_major(DevKind::kChar);
    if (m < 0) return m;
    major = static_cast<uint32_t>(m);
  }
  if (r.majors.count(major)) return -EBUSY;
  // Done before the registry entry, so a failure leaves the registry unchanged.
  if (int rc = proc_devices_add(DevKind::kChar, major, name); rc != 0) return rc;
  r.majors[major] = CharMajor{name, ops};
  // As the kernel: a requested major gives 0, a dynamic one gives the major chosen.
  return dynamic ? static_cast<int>(major) : 0;
}

void unregister_chrdev(uint32_t major, const char* /*name*/) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  // The misc major is shared by the misc devices and cannot be removed this way. Nodes of another
  // major stay, but opening them gives -ENXIO.
  if (major == kMiscMajor || r.majors.erase(major) == 0) return;
  proc_devices_remove(DevKind::kChar, major);
}

int device_create(uint32_t major, uint32_t minor, const char* nodename) {
  if (!valid_node_name(nodename) || major >= kCharMajorMax || minor >= (1u << MINORBITS))
    return -EINVAL;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  uint32_t dev = MKDEV(major, minor);
  // The major need not be registered yet. Number and name must both be unused, the name across the
  // nodes of all majors.
  if (r.nodes.count(dev) || name_in_use(r, nodename)) return -EEXIST;
  auto node = std::make_unique<Node>();
  node->dev = dev;
  node->name = nodename;
  return add_node(r, std::move(node));
}

void device_destroy(uint32_t major, uint32_t minor) {
  std::vector<std::unique_ptr<Node>> gone;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.nodes.find(MKDEV(major, minor));
    // Misc nodes go only through misc_deregister, which also restores a dynamic minor.
    if (it == r.nodes.end() || it->second->misc) return;
    gone.push_back(std::move(it->second));
    r.nodes.erase(it);
  }
  stop_nodes(gone);
}

int misc_register(MiscDevice* m) {
  if (!m || !m->fops || !valid_node_name(m->name)) return -EINVAL;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  // The first misc device brings in the shared major; it stays when the devices go.
  if (!r.majors.count(kMiscMajor)) {
    if (int rc = proc_devices_add(DevKind::kChar, kMiscMajor, "misc"); rc != 0) return rc;
    r.majors[kMiscMajor] = CharMajor{"misc", nullptr};
  }
  if (name_in_use(r, m->name)) return -EEXIST;
  bool dynamic = m->minor == MISC_DYNAMIC_MINOR;
  int minor = m->minor;
  if (dynamic) {
    // Takes the highest free minor: with 127 and 126 in use, the result is 125.
    for (minor = kMiscDynamicFirst; minor >= 0; --minor)
      if (!r.nodes.count(MKDEV(kMiscMajor, minor))) break;
    if (minor < 0) return -EBUSY;
  } else if (minor < 0 || minor >= (1 << MINORBITS)) {
    return -EINVAL;
  } else if (r.nodes.count(MKDEV(kMiscMajor, minor))) {
    return -EBUSY;
  }
  auto node = std::make_unique<Node>();
  node->dev = MKDEV(kMiscMajor, minor);
  node->name = m->name;
  node->misc = m;
  node->dynamic_minor = dynamic;
  if (int rc = add_node(r, std::move(node)); rc != 0) return rc;
  // Written only on success, so a failed dynamic registration still carries MISC_DYNAMIC_MINOR and
  // can be tried again.
  m->minor = minor;
  return 0;
}

void misc_deregister(MiscDevice* m) {
  std::vector<std::unique_ptr<Node>> gone;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (auto it = r.nodes.begin(); it != r.nodes.end(); ++it) {
      if (it->second->misc != m) continue;
      // Puts the marker back, so that registering the device again picks a free minor instead of
      // insisting on the old one.
      if (it->second->dynamic_minor) m->minor = MISC_DYNAMIC_MINOR;
      gone.push_back(std::move(it->second));
      r.nodes.erase(it);
      break;
    }
  }
  stop_nodes(gone);
}

}  // namespace kh

int kh_internal_devices_drop_owned(const void* owner) {
  using namespace kh;
  if (!owner) return 0;
  std::vector<std::unique_ptr<Node>> gone;
  std::vector<std::string> majors;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    // Nodes are handled before majors, because a plain node finds its operations, and so its
    // owner, through its major's entry.
    for (auto it = r.nodes.begin(); it != r.nodes.end();) {
      Node& n = *it->second;
      auto major = r.majors.find(MAJOR(n.dev));
      const FileOps* ops = n.misc ? n.misc->fops
                           : major != r.majors.end() ? major->second.ops
                                                     : nullptr;
      if (ops && kh_internal_module_owner(code_of(ops)) == owner) {
        gone.push_back(std::move(it->second));
        it = r.nodes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = r.majors.begin(); it != r.majors.end();) {
      // The misc major has null operations and is therefore never taken for a module's own.
      if (it->second.ops && kh_internal_module_owner(code_of(it->second.ops)) == owner) {
        majors.push_back(it->second.name);
        proc_devices_remove(DevKind::kChar, it->first);
        it = r.majors.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& n : gone) {
    printk(KERN_WARNING, "khost: removing leftover device %s", VX_ESC(n->name.c_str()));
  }
  for (auto& name : majors) {
    printk(KERN_WARNING, "khost: removing leftover major %s", VX_ESC(name.c_str()));
  }
  // Counted before stop_nodes, which empties the vector.
  int count = static_cast<int>(gone.size() + majors.size());
  stop_nodes(gone);
  return count;
}

void kh_internal_devices_stop_all() {
  using namespace kh;
  std::vector<std::unique_ptr<Node>> gone;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (auto& [dev, n] : r.nodes) gone.push_back(std::move(n));
    r.nodes.clear();
    r.majors.clear();
  }
  stop_nodes(gone);
  // The majors were cleared without removing their proc entries one by one, so that list is reset
  // as a whole.
  kh_internal_proc_devices_reset();
}

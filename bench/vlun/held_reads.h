// Reads of a healthy vlun's data file while another vlun holds 1000 requests (every path of its
// LUN failing): their latency and rate beside the same reads with nothing held, in one run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vxbench {

// Runs a program against khost's root; its standard output, or "" when it did not exit 0.
using RunFn = std::function<std::string(const std::vector<std::string>& args)>;

// The table, on khost serving <root>/vdev with the default SAN attached: fio on `healthy` with
// nothing held, then with 1000 asynchronous reads held on `held` (LUN `lun`, "<array>:<id>");
// the hold then ends (the fault goes and the paths come back). `client` is the program that sets
// the driver's configuration.
void held_reads_table(const std::string& root, const std::string& held, const std::string& healthy,
                      const std::string& lun, const std::string& client, const RunFn& run);

}  // namespace vxbench

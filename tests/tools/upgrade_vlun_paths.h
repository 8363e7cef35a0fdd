// The vluns an upgrade would lose: the new build learns a vlun from its paths, and one without a
// working path (its LUN unmapped, every path failed) is one whose held requests the old build
// would end with an I/O error as it lets go of its paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upgradepaths {

struct Vlun {
    uint32_t id = 0;
    std::string name;  // the vlun's disk name, "" when the driver gives none
    std::string wwn;
};

// The vluns of the working build none of whose disks has a usable path (enabled and working, or
// still being probed). False when the driver did not answer; *why then says what failed. The
// control device must be open.
bool WithoutWorkingPath(std::vector<Vlun> *out, std::string *why);

// "varnexa (vlun 0, wwn ...)" for each, separated by ", ".
std::string Describe(const std::vector<Vlun> &vluns);

}  // namespace upgradepaths

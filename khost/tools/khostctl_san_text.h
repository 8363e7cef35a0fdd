// The text khostctl prints for `san show`: the arrays, what each array received from the host
// (its host information, alarms and code-stream tests) and the alarms raised on it, then the path
// devices. Shared with the tests, which read it against the simulated SAN's own answer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace khostctl {

// The text of the "san" member of a `san show` reply.
std::string san_text(const nlohmann::json& san);

}  // namespace khostctl

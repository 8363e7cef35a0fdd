// Arguments and texts as the upgrade tool takes them: well-formed UTF-8 only, since every text it
// hands on (khost's control requests are JSON) or records must be text.
#pragma once

#include <cstddef>
#include <string>

namespace utf8text {

// Whether s is well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF); when
// it is not, *at is the offset of the first byte that is not.
bool Valid(const std::string &s, size_t *at);

// s with every byte outside printable ASCII written as \xNN (and a backslash as \\), so that a
// message can name any argument.
std::string Shown(const std::string &s);

}  // namespace utf8text

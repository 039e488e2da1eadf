#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// What `PROGRAM --version` prints, the same for every program: its name and
// the version, then the copyright and the licence.
std::string VersionText(std::string_view program);

}  // namespace quorvane

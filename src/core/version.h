#pragma once

#include <string_view>

namespace zelvane {

inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 0;
// Major, minor and revision joined by ".", as set files and the about box show it.
inline constexpr std::string_view kProgramVersion = "2.0.0";

}  // namespace zelvane

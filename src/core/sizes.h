// Sizes as every window and message shows them.
#pragma once

#include <cstdint>
#include <string>

namespace zelvane {

// "17 octets", "840 Ko", "12,3 Mo", "4,7 Go" (units of 1,024).
std::string ShownSize(std::uint64_t bytes);

}  // namespace zelvane

// Sizes as every window and message shows them.
#pragma once

#include <cstdint>
#include <string>

namespace zelvane {

// "17 octets", "840 Ko", "12,3 Mo", "4,7 Go" (units of 1,024).
std::string ShownSize(std::uint64_t bytes);

// "12 fichiers", "1 fichier", "aucun fichier"; thousands apart ("1 010 fichiers").
std::string FilesText(std::uint64_t files);

}  // namespace zelvane

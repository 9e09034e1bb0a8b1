// Feeds arbitrary bytes to the set-file reader. Besides crashes it checks that
// a set read whole and written again reads back as the same set.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/setfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zelvane::CipherKeys keys;
  const auto sameVersion = [](std::string_view v) { return v == "2.0.0"; };
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto load = zelvane::ParseSetFile(bytes, keys, sameVersion);
  if (load.status != zelvane::SetFileLoad::Status::Ok) return 0;
  const auto encoded = zelvane::EncodeSetFile(load.set, keys);
  if (!encoded.bytes) return 0;  // a path with a CR, or a password the file cannot hold
  const auto again = zelvane::ParseSetFile(*encoded.bytes, keys, sameVersion);
  if (again.status != zelvane::SetFileLoad::Status::Ok || !(again.set == load.set)) std::abort();
  return 0;
}

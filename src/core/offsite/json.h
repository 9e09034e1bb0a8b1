// A small reader for the JSON that rclone writes (lsjson listings, JSON log
// lines): values kept as a tree, numbers as double. Nothing is thrown; a
// text that is not JSON gives nothing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::offsite {

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json, std::less<>> object;

  // The member `key` of an object; nullptr when absent or not an object.
  const Json* Find(std::string_view key) const;
  // Member values of the expected kind, or `fallback`.
  double Number(std::string_view key, double fallback = 0) const;
  std::string String(std::string_view key) const;
};

std::optional<Json> ParseJson(std::string_view text);

}  // namespace zelvane::offsite

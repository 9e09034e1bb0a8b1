// The error object that the controls raise when a caller misuses a property:
// a number, the source (the control's name) and a French description.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelvane {

class ControlError : public std::runtime_error {
 public:
  ControlError(std::uint32_t number, std::string source, const std::string& description)
      : std::runtime_error(description), number_(number), source_(std::move(source)) {}

  std::uint32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  std::string description() const { return what(); }

 private:
  std::uint32_t number_;
  std::string source_;
};

// Object-error base, and the numbers the counter raises.
inline constexpr std::uint32_t kObjectErrorBase = 0x80040000u;
inline constexpr std::uint32_t kErrBadLimit = kObjectErrorBase + 513;  // Min or Max refused
inline constexpr std::uint32_t kErrBadValue = kObjectErrorBase + 514;  // Value out of [Min, Max]
inline constexpr std::uint32_t kErrOverflow = 6;                       // beyond a 16-bit number

}  // namespace zelvane

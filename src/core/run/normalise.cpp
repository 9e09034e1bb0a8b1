#include "core/run/normalise.h"

#include <string_view>

#include "core/zip/reasons.h"

namespace zelvane {

std::string NormaliseMessage(std::string text) {
  for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 2)) text.insert(p, 1, '\r');
  if (!text.empty()) text.pop_back();
  return text;
}

ProgressText DecodeProgress(const std::string& text) {
  constexpr std::string_view kAdding = "  adding: ";
  if (text.compare(0, kAdding.size(), kAdding) == 0)
    return {ProgressText::Kind::kEntry, zip::Shown(std::string_view(text).substr(kAdding.size()))};
  if (text.compare(0, 2, " (") == 0) return {ProgressText::Kind::kRatio, {}};
  if (text.compare(0, kNoteMark.size(), kNoteMark) == 0) return {ProgressText::Kind::kNote, text.substr(kNoteMark.size())};
  return {};
}

}  // namespace zelvane

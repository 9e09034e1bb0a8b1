/*
 * Turns byte and file counts into French display text, with a decimal comma and singular or plural
 * nouns.
 */
#include "core/sizes.h"

#include <cstdio>

namespace zelvane {

std::string ShownSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes < 2 ? " octet" : " octets");
  const char* units[] = {"Ko", "Mo", "Go", "To"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // The bound on unit keeps the index inside units, so larger values stay in "To".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 100.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '.') *p = ',';
  return text;
}

std::string FilesText(std::uint64_t files) {
  if (files == 0) return "aucun fichier";
  std::string digits = std::to_string(files);
  // Works from the right so insertions leave later positions unshifted: 1234567 is split at 4,
  // then at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, "\u00a0");
  return digits + (files > 1 ? " fichiers" : " fichier");
}

}  // namespace zelvane

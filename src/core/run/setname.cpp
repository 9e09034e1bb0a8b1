/*
 * Explains in French why a set name cannot be stored on FAT, exFAT or NTFS disks, or returns ""
 * when nothing stands against it. Characters are examined first, then the end of the name, then
 * reserved device names, and the first problem met is the one reported.
 */
#include "core/run/setname.h"

#include <array>

#include "core/zip/reasons.h"

namespace zelvane {
namespace {

constexpr std::string_view kForbidden = "\\/:*?\"<>|";
constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};

// Changes ASCII letters only, whatever the locale, so the bytes of accented UTF-8 letters are
// compared as they are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Whether Windows takes `stem` (the name before its first dot, spaces at its
// end aside, as Windows drops them) for a device.
bool ReservedStem(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : kDevices)
    if (SameLetters(stem, device)) return true;
  // "com1" and "LPT9" go on to the prefix test; "COM0" and "COM10" are not reserved. The length
  // test must come first, as it guards stem[3].
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  for (const std::string_view device : kNumberedDevices)
    if (SameLetters(stem.substr(0, 3), device)) return true;
  return false;
}

}  // namespace

std::string SetNameProblem(std::string_view name) {
  const std::string start = "Le nom du set « " + zip::Shown(name) + " » ";
  const std::string cannot = ", que les disques FAT, exFAT et NTFS ne peuvent pas contenir.";
  for (const char c : name) {
    if (kForbidden.find(c) != std::string_view::npos)
      return start + "contient le caractère « " + std::string(1, c) + " »" + cannot;
    // Without the cast, bytes of "é" are negative where char is signed and would pass for control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return start + "contient un caractère de contrôle (" + zip::Shown(std::string_view(&c, 1)) + ")" + cannot;
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return start + "se termine par " + (name.back() == '.' ? "un point" : "un espace") +
           ", que les disques FAT, exFAT et NTFS ne peuvent pas garder à la fin d'un nom.";
  // With no dot, find gives npos and the stem is the whole name; "nul.data.x" gives "nul".
  const std::string_view stem = name.substr(0, name.find('.'));
  if (ReservedStem(stem)) {
    const std::string reserved = "un nom de périphérique réservé, qu'aucun fichier ne peut porter sur les disques FAT, "
                                 "exFAT et NTFS.";
    // Equal sizes mean nothing follows the stem: "NUL" is the device name, "nul.data" only begins
    // with it.
    if (stem.size() == name.size()) return start + "est " + reserved;
    return start + "commence par « " + zip::Shown(stem) + " », " + reserved;
  }
  return {};
}

}  // namespace zelvane

/*
 * Converts file names between bytes and QString while keeping the bytes that are not UTF-8.
 * Reading tries a whole UTF-8 sequence at each position and otherwise stores one byte as a lone
 * low surrogate; writing and the validity test tell such a unit from the second half of a real
 * pair. NotUtf8Refusal uses that test on each part of a path.
 */
#include "controls/filenames.h"

#include <QStringList>

namespace zelvane {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + the byte (0x80 to 0xFF)

bool IsEscape(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Length of the valid UTF-8 sequence at `i`, 0 when the byte there starts none
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
std::size_t Utf8Length(std::string_view s, std::size_t i, char32_t* code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t n;
  char32_t c;
  if (b0 < 0x80) {
    *code = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is refused before its missing bytes are read.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: C3 A9 gives 3 * 64 + 41 = 233, which is U+00E9.
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Refusing encoded surrogates keeps the escapes unambiguous: ED B3 A9 would otherwise decode to
  // U+DCE9, the unit that stands for the byte E9.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return n;
}

}  // namespace

QString FromFileName(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t code = 0;
    const std::size_t n = Utf8Length(bytes, i, &code);
    if (n == 0) {
      out += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
      // One byte only, so that valid text right after a bad byte is still decoded.
      ++i;
    } else {
      out += QString::fromUcs4(&code, 1);
      i += n;
    }
  }
  return out;
}

std::string ToFileName(const QString& name) {
  std::string out;
  out.reserve(static_cast<std::size_t>(name.size()));
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i].unicode();
    if (IsEscape(unit)) {
      out += static_cast<char>(unit - kEscapeBase);
      continue;
    }
    qsizetype length = 1;
    // A pair is taken whole, so its second half is not read as an escape: U+1F480 is D83D DC80,
    // and DC80 alone would mean the byte 80.
    if (IsHighSurrogate(unit) && i + 1 < name.size() && IsLowSurrogate(name[i + 1].unicode())) length = 2;
    out += name.mid(i, length).toStdString();
    i += length - 1;
  }
  return out;
}

namespace {

// Whether the unit at `i` keeps a byte: an escape that is not the second
// half of a surrogate pair.
bool KeepsByte(const QString& name, qsizetype i) {
  return IsEscape(name[i].unicode()) && (i == 0 || !IsHighSurrogate(name[i - 1].unicode()));
}

}  // namespace

bool IsValidNameText(const QString& name) {
  for (qsizetype i = 0; i < name.size(); ++i)
    if (KeepsByte(name, i)) return false;
  return true;
}

QString ShownName(const QString& name) {
  if (IsValidNameText(name)) return name;
  QString shown = name;
  for (qsizetype i = 0; i < name.size(); ++i)
    if (KeepsByte(name, i)) shown[i] = QChar::ReplacementCharacter;
  return shown;
}

QString NotUtf8Refusal(const QString& path) {
  // A leading "/" gives an empty first part, which counts as valid.
  for (const QString& name : path.split(u'/')) {
    if (IsValidNameText(name)) continue;
    return QStringLiteral("Le nom « %1 » n'est pas un nom UTF-8 valide : un set de sauvegarde ne peut pas le "
                          "contenir.\r\nRenommez-le, ou choisissez un autre élément.")
        .arg(ShownName(name));
  }
  return {};
}

QString JoinName(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace zelvane

/*
 * Turns errno values into French phrases and file names into text fit for one displayed line.
 * FrenchDestinationReason words a few errors for the disk being written and passes the rest to
 * FrenchReason. Shown walks a name one UTF-8 sequence at a time: SequenceLength tells valid
 * sequences from stray bytes, Unsafe picks out the valid characters that must still be escaped,
 * and the rest is copied unchanged. No state is kept between calls.
 */
#include "core/zip/reasons.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelvane::zip {

std::string FrenchReason(int error) {
  switch (error) {
    case ENOENT: return "fichier introuvable";
    case EACCES:
    case EPERM: return "accès refusé";
    case ENOSPC: return "disque plein";
    case EDQUOT: return "quota disque dépassé";
    case EFBIG: return "fichier trop grand pour le disque ou pour la limite de taille des fichiers";
    case ENAMETOOLONG: return "chemin trop long";
    case ENOTDIR: return "un élément du chemin n'est pas un répertoire";
    case EISDIR: return "est un répertoire";
    case ELOOP: return "trop de liens symboliques";
    case EIO: return "erreur d'entrée-sortie du disque";
    case EROFS: return "le disque est en lecture seule";
    case EEXIST: return "le nom est déjà pris";
    case ENOMEM: return "mémoire insuffisante";
    case EMFILE:
    case ENFILE: return "trop de fichiers ouverts";
    case ENXIO:
    case ENODEV: return "périphérique absent";
    case ENOMEDIUM: return "disque absent";
    case ESTALE: return "le partage réseau ne reconnaît plus ce fichier ou dossier (il a changé sur le serveur)";
    case ENOTCONN: return "disque ou partage déconnecté";
    case EINVAL: return "nom invalide";
    // An errno without a phrase of its own keeps its number and the system's text, so the cause
    // can still be looked up.
    default: return "erreur système " + std::to_string(error) + " (" + std::strerror(error) + ")";
  }
}

std::string FrenchDestinationReason(int error) {
  switch (error) {
    case EFBIG:
      return "un fichier ne peut pas devenir aussi grand sur le disque de destination (taille limitée par le disque "
             "ou par le système)";
    case EROFS: return "le disque de destination est en lecture seule";
    case EIO: return "erreur d'entrée-sortie sur le disque de destination";
    case ESTALE: return "le partage de destination ne reconnaît plus ce fichier ou dossier (il a changé sur le serveur)";
    case ENOTCONN: return "le disque ou le partage de destination a été déconnecté";
    default: return FrenchReason(error);
  }
}

namespace {

// The length of the UTF-8 sequence that starts `text` at `at`, 0 when the
// bytes there are not one.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  // Read before any bounds check, so `at` must lie inside `text`.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 could only start overlong forms of ASCII, and 0x80 to 0xbf only continue a
  // sequence: these leads all give 0.
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
  else return 0;
  if (lead == 0xe0) low = 0xa0;        // no overlong forms
  else if (lead == 0xed) high = 0x9f;  // no surrogates
  else if (lead == 0xf0) low = 0x90;
  else if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  // The size test comes first, so byte(1) is not read past the end of a sequence cut short.
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xc0) != 0x80) return 0;
  return length;
}

// Valid characters that still must not reach a line as they are.
bool Unsafe(std::string_view c) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
  if (c.size() == 1) return at(0) < 0x20 || at(0) == 0x7f;
  if (c.size() == 2) return at(0) == 0xc2 && at(1) < 0xa0;  // C1 controls, U+0080..U+009F
  if (c.size() != 3 || at(0) != 0xe2) return false;
  // E2 80 AE gives 0x2e, that is U+202E, and E2 81 A6 gives 0x40 | 0x26 = 0x66, that is U+2066.
  const unsigned code = (static_cast<unsigned>(at(1) & 0x3f) << 6) | (at(2) & 0x3f);  // U+2000 + code
  return (code >= 0x28 && code <= 0x2e) ||  // line and paragraph separators, embeddings and overrides
         (code >= 0x66 && code <= 0x69);    // isolates
}

}  // namespace

std::string Shown(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = SequenceLength(name, i);
    // An invalid sequence gives up one byte only, and decoding resumes at the next, so a valid
    // character after a stray byte survives.
    const std::string_view c = name.substr(i, length == 0 ? 1 : length);
    if (length == 0 || Unsafe(c)) {
      for (const char byte : c) {
        char escaped[8];
        // Without the cast, a negative char would be widened and print as eight hex digits instead
        // of two.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(byte));
        out += escaped;
      }
    } else {
      out += c;
    }
    // c holds at least one byte, so the loop always advances.
    i += c.size();
  }
  return out;
}

}  // namespace zelvane::zip

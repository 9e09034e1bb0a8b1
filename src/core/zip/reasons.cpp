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
    case EFBIG: return "fichier trop grand pour la limite de taille";
    case ENAMETOOLONG: return "chemin trop long";
    case ENOTDIR: return "un élément du chemin n'est pas un répertoire";
    case EISDIR: return "est un répertoire";
    case ELOOP: return "trop de liens symboliques";
    case EIO: return "erreur d'entrée-sortie du disque";
    case EROFS: return "disque en lecture seule";
    case EEXIST: return "le nom est déjà pris";
    case ENOMEM: return "mémoire insuffisante";
    case EMFILE:
    case ENFILE: return "trop de fichiers ouverts";
    case ENXIO:
    case ENODEV: return "périphérique absent";
    case ESTALE: return "partage réseau inaccessible";
    case EINVAL: return "nom invalide";
    default: return "erreur système " + std::to_string(error) + " (" + std::strerror(error) + ")";
  }
}

std::string Shown(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zelvane::zip

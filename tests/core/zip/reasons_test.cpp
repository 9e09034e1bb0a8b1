/*
 * Passes a table of errno values to FrenchReason and FrenchDestinationReason and compares each
 * result with its full expected text, so a reworded message must be changed here too.
 */
#include "core/zip/reasons.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zelvane::zip {
namespace {

// Each reason in plain French, the destination named where it concerns the
// destination; a file that cannot grow is never called a full disk.
TEST(ReasonsTest, FailuresInPlainFrenchAndTheDestinationNamedWhereItMatters) {
  const struct {
    // Handed to both functions as an argument; the test never sets errno itself.
    int error;
    const char* anywhere;
    // Same as `anywhere` for ENOSPC, EACCES and EDQUOT; for EROFS, "le disque" becomes "le disque
    // de destination".
    const char* destination;
  } cases[] = {
      {ENOSPC, "disque plein", "disque plein"},
      {EFBIG, "fichier trop grand pour le disque ou pour la limite de taille des fichiers",
       "un fichier ne peut pas devenir aussi grand sur le disque de destination (taille limitée par le disque ou "
       "par le système)"},
      {ENOTCONN, "disque ou partage déconnecté", "le disque ou le partage de destination a été déconnecté"},
      {EROFS, "le disque est en lecture seule", "le disque de destination est en lecture seule"},
      {EIO, "erreur d'entrée-sortie du disque", "erreur d'entrée-sortie sur le disque de destination"},
      {ESTALE, "le partage réseau ne reconnaît plus ce fichier ou dossier (il a changé sur le serveur)",
       "le partage de destination ne reconnaît plus ce fichier ou dossier (il a changé sur le serveur)"},
      {EACCES, "accès refusé", "accès refusé"},
      {EDQUOT, "quota disque dépassé", "quota disque dépassé"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed error number tells
  // which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(FrenchReason(c.error), c.anywhere) << c.error;
    EXPECT_EQ(FrenchDestinationReason(c.error), c.destination) << c.error;
  }
}

}  // namespace
}  // namespace zelvane::zip

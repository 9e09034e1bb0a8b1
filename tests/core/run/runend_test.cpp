// A run's end in the user's words: each kind of failure names what failed
// (a missing destination, a full disk, a file that could not be read, …)
// with the run's first message, and a success says nothing alarming.
#include "core/run/runend.h"

#include <gtest/gtest.h>

#include "core/run/backuprun.h"

namespace zelvane {
namespace {

TEST(RunEndTest, EachEndNamesWhatFailed) {
  const struct {
    const char* what;
    RunEnd end;
    const char* text;
  } rows[] = {
      {"good", {0, false, "", false, "", 0}, "Sauvegarde terminée."},
      {"warnings", {0, true, "Conflit de VERSION.", false, "", 0},
       "Sauvegarde terminée avec des avertissements : Conflit de VERSION."},
      {"cancelled", {9, false, "", false, "", 0}, "Sauvegarde annulée."},
      {"destination missing",
       {15, true, "zip error: Could not create output file", false, "/media/anne/Disque/Sauvegardes", 0},
       "Le répertoire destination « /media/anne/Disque/Sauvegardes » est absent (disque de sauvegarde non branché ?). "
       "Aucune sauvegarde n'a été faite ; les précédentes sont intactes."},
      {"destination missing after waiting", {15, false, "", false, "/mnt/usb", 86400},
       "Le répertoire destination « /mnt/usb » est absent (disque de sauvegarde non branché ?) : attendu 24 h en vain. "
       "Aucune sauvegarde n'a été faite ; les précédentes sont intactes."},
      {"busy", {kRunBusy, false, "", false, "", 0},
       "Une autre sauvegarde de ce set est en cours : celle-ci n'a rien écrit."},
      {"set unreadable", {kRunNotStarted, false, "Erreur dans l'en-tête du fichier /s/a.zlv", true, "", 0},
       "Le set de sauvegarde ne peut pas être utilisé : Erreur dans l'en-tête du fichier /s/a.zlv"},
      {"destination unreadable", {kRunNotStarted, false, "Impossible d'accéder au répertoire destination.", false, "", 0},
       "Le répertoire destination n'est pas accessible : Impossible d'accéder au répertoire destination."},
      {"disk full", {14, false, "", false, "", 0},
       "Le disque de destination est plein ou refuse l'écriture ; les sauvegardes précédentes sont intactes."},
      {"a source missing", {18, true, "/home/anne/absent.txt : fichier introuvable", false, "", 0},
       "Des fichiers n'ont pas pu être lus (l'archive contient tous les autres) : /home/anne/absent.txt : fichier "
       "introuvable"},
      {"nothing", {12, false, "", false, "", 0},
       "Aucune donnée à sauvegarder : les sources du set ne contiennent aucun fichier."},
      {"check failed", {8, false, "", false, "", 0},
       "L'archive écrite n'a pas passé sa vérification ; les sauvegardes précédentes sont intactes."},
      {"other engine code", {3, false, "zip error: structure", false, "", 0},
       "La sauvegarde a échoué (code 3) : zip error: structure"},
  };
  for (const auto& row : rows) EXPECT_EQ(RunEndText(row.end), row.text) << row.what;
  EXPECT_TRUE(RunFailed(15));
  EXPECT_FALSE(RunFailed(0));
  EXPECT_FALSE(RunFailed(9));
}

TEST(RunEndTest, TheFirstMessageIsOneShortLine) {
  EXPECT_EQ(FirstMessage("\r\n  \nPremier souci\r\nSecond\n"), "Premier souci");
  EXPECT_EQ(FirstMessage(""), "");
  // Long: cut before a character, never inside one.
  const std::string cut = FirstMessage(std::string(199, 'a') + "é et la suite");
  EXPECT_EQ(cut, std::string(199, 'a') + "…");
}

}  // namespace
}  // namespace zelvane

#include "core/run/setname.h"

#include <gtest/gtest.h>

#include "core/cipher.h"
#include "core/run/runset.h"
#include "support/scripted_messages.h"

namespace zelvane {
namespace {

const std::string kCannot = ", que les disques FAT, exFAT et NTFS ne peuvent pas contenir.";
const std::string kReserved =
    "un nom de périphérique réservé, qu'aucun fichier ne peut porter sur les disques FAT, exFAT et NTFS.";
std::string Start(const std::string& shown) { return "Le nom du set « " + shown + " » "; }

TEST(SetNameTest, NamesThatFatExfatAndNtfsCannotHoldAreRefusedWithTheirCause) {
  const struct {
    std::string name;
    std::string problem;  // "" for a name every disk holds
  } cases[] = {
      {"Daily", ""},
      {"Sans Titre", ""},  // the unsaved set's name
      {".perso", ""},
      {"Photos 2026-12", ""},
      {"Café", ""},
      {"CON1", ""},
      {"COM0", ""},
      {"LPT10", ""},
      {"CONSOLE", ""},
      {"Mon.CON", ""},  // only the part before the first dot counts
      {"AUXILIAIRE.txt", ""},
      {" Jour", ""},
      {"Jour:1", Start("Jour:1") + "contient le caractère « : »" + kCannot},
      {"Jour?", Start("Jour?") + "contient le caractère « ? »" + kCannot},
      {"a\\b", Start("a\\b") + "contient le caractère « \\ »" + kCannot},
      {"a/b", Start("a/b") + "contient le caractère « / »" + kCannot},
      {"*", Start("*") + "contient le caractère « * »" + kCannot},
      {"\"Jour\"", Start("\"Jour\"") + "contient le caractère « \" »" + kCannot},
      {"<Jour>", Start("<Jour>") + "contient le caractère « < »" + kCannot},
      {"Jour>", Start("Jour>") + "contient le caractère « > »" + kCannot},
      {"A|B", Start("A|B") + "contient le caractère « | »" + kCannot},
      {"Jour\t1", Start("Jour\\x091") + "contient un caractère de contrôle (\\x09)" + kCannot},
      {"Jour\n", Start("Jour\\x0A") + "contient un caractère de contrôle (\\x0A)" + kCannot},
      {"\x1f", Start("\\x1F") + "contient un caractère de contrôle (\\x1F)" + kCannot},
      {"Jour\x7f", Start("Jour\\x7F") + "contient un caractère de contrôle (\\x7F)" + kCannot},
      {"Jour:1?", Start("Jour:1?") + "contient le caractère « : »" + kCannot},  // the first one
      {"Jour.", Start("Jour.") + "se termine par un point, que les disques FAT, exFAT et NTFS ne peuvent pas garder "
                                 "à la fin d'un nom."},
      {"Jour ", Start("Jour ") + "se termine par un espace, que les disques FAT, exFAT et NTFS ne peuvent pas garder "
                                 "à la fin d'un nom."},
      {"CON", Start("CON") + "est " + kReserved},
      {"prn", Start("prn") + "est " + kReserved},
      {"Aux", Start("Aux") + "est " + kReserved},
      {"nUl", Start("nUl") + "est " + kReserved},
      {"COM1", Start("COM1") + "est " + kReserved},
      {"com9", Start("com9") + "est " + kReserved},
      {"LPT1", Start("LPT1") + "est " + kReserved},
      {"Lpt9", Start("Lpt9") + "est " + kReserved},
      {"con.old", Start("con.old") + "commence par « con », " + kReserved},
      {"NUL.tar", Start("NUL.tar") + "commence par « NUL », " + kReserved},
      {"COM3.2026.01", Start("COM3.2026.01") + "commence par « COM3 », " + kReserved},
      {"CON .old", Start("CON .old") + "commence par « CON  », " + kReserved},
  };
  for (const auto& c : cases) EXPECT_EQ(SetNameProblem(c.name), c.problem) << c.name;
}

// The run's check refuses such a name before anything else is looked at,
// whether the set comes from its file or from the editor's window.
TEST(SetNameTest, ARunRefusesTheNameOfTheSetFileOrOfTheEditorsSet) {
  const std::string tail = " Renommez le fichier du set. Aucune sauvegarde n'a été modifiée.";
  const std::string bytes = "Set de sauvegarde Zelvane\r\n2.0.0\r\n/dest\r\n0\r\n3\r\n0\r\n0\r\nX/a.txt\r\n";
  const struct {
    std::string fileName;
    std::string message;  // "" when the set may run
  } cases[] = {
      {"Jour.zlv", ""},
      {"Sans Titre.zlv", ""},
      {".perso.zlv", ""},
      {"Jour:1.zlv", Start("Jour:1") + "contient le caractère « : »" + kCannot + tail},
      {"Jour?.zlv", Start("Jour?") + "contient le caractère « ? »" + kCannot + tail},
      {"Jour..zlv", Start("Jour.") + "se termine par un point, que les disques FAT, exFAT et NTFS ne peuvent pas "
                                     "garder à la fin d'un nom." + tail},
      {"Lpt1.zlv", Start("Lpt1") + "est " + kReserved + tail},
  };
  for (const auto& c : cases) {
    test::RecordingSink ui;
    const RunSetCheck read = CheckSetFileForRun(bytes, "/sets/" + c.fileName, CipherKeys{}, ui);
    EXPECT_EQ(read.message, c.message) << c.fileName;
    EXPECT_EQ(read.set.has_value(), c.message.empty()) << c.fileName;
    EditorSet editor;
    editor.destination = "/dest";
    editor.setFileName = c.fileName;
    editor.rows = {{"/a.txt", false, 'X'}};
    const RunSetCheck shown = CheckEditorSet(editor);
    EXPECT_EQ(shown.message, c.message) << c.fileName;
    EXPECT_EQ(shown.set.has_value(), c.message.empty()) << c.fileName;
    if (shown.set) EXPECT_EQ(shown.set->setName, c.fileName.substr(0, c.fileName.size() - 4));
  }
}

}  // namespace
}  // namespace zelvane

#include "core/run/normalise.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

// The last character goes whatever it is: "a\nb\n" becomes "a\r\nb\r\n", then loses its final LF,
// while "no end" loses its "d". A CR already before an LF is not merged, so "\r\n" inside a text
// gives CR CR LF.
TEST(NormaliseMessageTest, LineFeedsBecomeCrLfAndTheLastCharacterGoes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"zip warning: name not matched: /a\n", "zip warning: name not matched: /a\r"},
      {"word\n", "word\r"},  // + the panel's CR LF: word CR CR LF
      {"two\r\nlines\n", "two\r\r\nlines\r"},
      {"a\nb\n", "a\r\nb\r"},
      {"no end", "no en"},
      {"", ""},
      {"\n", "\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseMessage(c.in), c.out) << c.in;
}

TEST(DecodeProgressTest, EntryNamesComeOutSafeToShow) {
  const struct {
    const char* what;
    // Literals such as "\x9b" "31m" are written in two pieces because a hex escape takes in every
    // hex digit that follows it.
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain", "home/anne/lettre.doc", "home/anne/lettre.doc"},
      {"accents kept", "home/anne/été à Noël.txt", "home/anne/été à Noël.txt"},
      {"line feed", "a\nOpération terminée.\n", "a\\x0AOpération terminée.\\x0A"},
      {"carriage return", "a\rOpération terminée.", "a\\x0DOpération terminée."},
      {"escape code", "\x1b[31mrouge\x1b[0m", "\\x1B[31mrouge\\x1B[0m"},
      {"tab", "a\tb", "a\\x09b"},
      {"delete", "a\x7f", "a\\x7F"},
      {"Latin-1 bytes", "r\xe9sum\xe9.txt", "r\\xE9sum\\xE9.txt"},
      {"C1 control (CSI)", "a\xc2\x9b" "31m", "a\\xC2\\x9B31m"},
      {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"line separator", "a\xe2\x80\xa8" "b", "a\\xE2\\x80\\xA8b"},
      {"right-to-left override", "facture\xe2\x80\xaetxt.exe", "facture\\xE2\\x80\\xAEtxt.exe"},
      {"first strong isolate", "a\xe2\x81\xa8", "a\\xE2\\x81\\xA8"},
      {"en dash kept", "a\xe2\x80\x93" "b", "a\xe2\x80\x93" "b"},
      {"sequence cut short", "a\xc3", "a\\xC3"},
      {"overlong slash", "a\xc0\xaf", "a\\xC0\\xAF"},
      {"surrogate", "a\xed\xa0\x80", "a\\xED\\xA0\\x80"},
      {"four-byte character kept", "a\xf0\x9f\x93\x81", "a\xf0\x9f\x93\x81"},
      {"past U+10FFFF", "a\xf4\x90\x80\x80", "a\\xF4\\x90\\x80\\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const ProgressText text = DecodeProgress("  adding: " + c.name);
    EXPECT_EQ(text.kind, ProgressText::Kind::kEntry) << c.what;
    EXPECT_EQ(text.entry, c.shown) << c.what;
  }
}

// The match is exact: a capital A or a missing colon turns an "adding" line into a message.
TEST(DecodeProgressTest, RatiosAndMessagesAreToldApart) {
  const struct {
    const char* text;
    ProgressText::Kind kind;
  } cases[] = {
      {" (deflated 42%)", ProgressText::Kind::kRatio},
      {" (stored 0%)", ProgressText::Kind::kRatio},
      {"zip warning: name not matched: /data/x\n", ProgressText::Kind::kMessage},
      {"  Adding: capital A is no progress line\n", ProgressText::Kind::kMessage},
      {"  adding without its colon", ProgressText::Kind::kMessage},
      {"", ProgressText::Kind::kMessage},
  };
  for (const auto& c : cases) {
    const ProgressText text = DecodeProgress(c.text);
    EXPECT_EQ(text.kind, c.kind) << c.text;
    EXPECT_TRUE(text.entry.empty()) << c.text;
  }
}

// What a notification says of the engine's lines: French words, the names
// and French reasons kept.
TEST(FrenchEngineMessageTest, TheEnginesLinesInOurWords) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"zip warning: could not open for reading: /s/a.txt (fichier introuvable)",
       "Impossible de lire /s/a.txt (fichier introuvable)"},
      {"zip warning: name not matched: /s/*.doc", "Introuvable : /s/*.doc"},
      {"zip warning: file vanished before it was read: /s/j (le fichier a été supprimé avant sa lecture)",
       "Fichier disparu avant sa lecture : /s/j (le fichier a été supprimé avant sa lecture)"},
      {"zip warning: could not read all of /s/b (erreur d'entrée-sortie); only the bytes read before are stored",
       "Lecture incomplète de /s/b (erreur d'entrée-sortie) ; seuls les octets lus avant sont gardés"},
      {"zip warning: file changed while zipping /s/c (le fichier a changé)",
       "Fichier modifié pendant sa lecture : /s/c (le fichier a changé)"},
      {"zip warning: Not all files were readable", "Des fichiers n'ont pas pu être lus"},
      {"zip I/O error: No space left on device (disque plein)", "Erreur d'écriture (disque plein)"},
      {"zip error: Output file write failure (write error on zip file)", "L'archive n'a pas pu être écrite"},
      {"zip error: Could not create output file (/d/x.zip exists already; nothing was replaced)",
       "Impossible de créer l'archive (/d/x.zip existe déjà ; rien n'a été remplacé)"},
      {"zip warning: something new: /s/d", "Avertissement : something new: /s/d"},
      {"Avertissement : version 1.5.0", "Avertissement : version 1.5.0"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FrenchEngineMessage(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zelvane

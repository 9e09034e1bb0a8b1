/*
 * Turns the engine's raw text into what the user sees: line breaks for a panel, a kind for each
 * progress text, and French wording for messages. The three functions share no state and do not
 * call one another; each takes a text and returns a new one. The translation works in stages, from
 * exact lines to known beginnings, then endings, then a general prefix. That order matters,
 * because each stage works on what the earlier ones left in English.
 */
#include "core/run/normalise.h"

#include <string_view>
#include <utility>

#include "core/zip/reasons.h"

namespace zelvane {

std::string NormaliseMessage(std::string text) {
  // After the insertion the LF sits at p + 1, so the search resumes at p + 2; from p + 1 it would
  // find the same LF for ever. "a\nb\n" grows from 4 to 6 characters here.
  for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 2)) text.insert(p, 1, '\r');
  // Whatever character is last is removed, so the message is expected to end with its LF. The test
  // is needed because pop_back on an empty string is undefined.
  if (!text.empty()) text.pop_back();
  return text;
}

ProgressText DecodeProgress(const std::string& text) {
  constexpr std::string_view kAdding = "  adding: ";
  // compare accepts a text shorter than the mark and reports a difference, so no length test is
  // needed. This mark starts with two spaces and the ratio with a space and a parenthesis, so they
  // cannot be confused.
  if (text.compare(0, kAdding.size(), kAdding) == 0)
    return {ProgressText::Kind::kEntry, zip::Shown(std::string_view(text).substr(kAdding.size()))};
  if (text.compare(0, 2, " (") == 0) return {ProgressText::Kind::kRatio, {}};
  if (text.compare(0, kNoteMark.size(), kNoteMark) == 0) return {ProgressText::Kind::kNote, text.substr(kNoteMark.size())};
  // The default kind is a message, and `entry` stays empty: the caller still has the text itself.
  return {};
}

std::string FrenchEngineMessage(const std::string& line) {
  // Whole lines first, then the start of lines that go on with a name.
  static constexpr std::pair<std::string_view, std::string_view> kWhole[] = {
      {"zip warning: Not all files were readable", "Des fichiers n'ont pas pu être lus"},
      {"zip error: Out of memory", "Mémoire insuffisante"},
      {"zip error: Interrupted (aborting)", "Sauvegarde interrompue"},
      {"zip error: Output file write failure (write error on zip file)", "L'archive n'a pas pu être écrite"},
      {"zip error: Invalid command arguments (no archive name)", "Paramètres invalides : pas de nom d'archive"},
      {"zip error: Invalid command arguments (password request cancelled; nothing written)",
       "Mot de passe non donné : rien n'a été écrit"},
      {"zip error: Invalid command arguments (encryption needs a password; nothing written)",
       "Le chiffrement demande un mot de passe : rien n'a été écrit"},
      {"zip error: Invalid command arguments (AES-256 encryption is not available; nothing written)",
       "Le chiffrement AES-256 n'est pas disponible : rien n'a été écrit"},
      {"zip error: Out of memory (while reading the archive back)", "Mémoire insuffisante pour relire l'archive"},
  };
  static constexpr std::pair<std::string_view, std::string_view> kStart[] = {
      {"zip warning: could not open for reading: ", "Impossible de lire "},
      {"zip warning: name not matched: ", "Introuvable : "},
      {"zip warning: skipped: ", "Laissé de côté : "},
      {"zip warning: file vanished before it was read: ", "Fichier disparu avant sa lecture : "},
      {"zip warning: could not read all of ", "Lecture incomplète de "},
      {"zip warning: file changed while zipping ", "Fichier modifié pendant sa lecture : "},
      {"zip warning: not backed up: ", "Non sauvegardé : "},
      {"zip warning: name reserved, not saved: ", "Nom réservé, non sauvegardé : "},
      {"zip warning: files cache not written: ", "Cache des fichiers non écrit : "},
      {"zip warning: earlier archive not reused, it may be damaged: ",
       "Archive précédente non reprise, peut-être endommagée : "},
      {"zip warning: earlier copy damaged, compressed again: ", "Copie précédente endommagée, compressée à nouveau : "},
      {"zip error: Could not create output file (", "Impossible de créer l'archive ("},
      {"zip error: Nothing to do! (", "Rien à sauvegarder ("},
      {"zip error: Zip file invalid (read-back check failed: ", "L'archive écrite est invalide (relecture : "},
      {"zip error: Internal logic error (", "Erreur interne ("},
      {"zip error: Out of memory (", "Mémoire insuffisante ("},
      {"zip error: Invalid command arguments (", "Paramètres invalides ("},
  };
  // Exact lines go first because some of them also fit a beginning in kStart. "zip error: Out of
  // memory (while reading the archive back)" would otherwise keep its English words in the
  // parentheses.
  for (const auto& [english, french] : kWhole)
    if (line == english) return std::string(french);
  std::string out = line;
  for (const auto& [english, french] : kStart)
    if (line.compare(0, english.size(), english) == 0) {
      // Only the beginning is replaced, and the name and closing parenthesis are carried over:
      // "zip warning: skipped: /a" becomes "Laissé de côté : /a".
      out = std::string(french) + line.substr(english.size());
      break;
    }
  // English endings after a name.
  static constexpr std::pair<std::string_view, std::string_view> kEnd[] = {
      {"; only the bytes read before are stored", " ; seuls les octets lus avant sont gardés"},
      {" exists already; nothing was replaced)", " existe déjà ; rien n'a été remplacé)"},
  };
  // Works on `out`, so it completes a line whose beginning has just been translated: "(/b/x.zip
  // exists already; nothing was replaced)" ends as "(/b/x.zip existe déjà ; rien n'a été
  // remplacé)".
  for (const auto& [english, french] : kEnd)
    if (const auto at = out.find(english); at != std::string::npos) out.replace(at, english.size(), french);
  // The system's words for an I/O error are English: the French reason in
  // parentheses says it.
  constexpr std::string_view kIo = "zip I/O error: ";
  if (out.compare(0, kIo.size(), kIo) == 0) {
    // Everything before the first " (" is dropped. "zip I/O error: No space left on device (disque
    // plein)" gives "Erreur d'écriture (disque plein)", and without parentheses only the first two
    // words remain.
    const auto open = out.find(" (");
    return "Erreur d'écriture" + (open == std::string::npos ? std::string() : out.substr(open));
  }
  // Lines translated above no longer start with these prefixes, so only messages absent from the
  // tables arrive here. They get a French label and keep their English text.
  constexpr std::string_view kWarning = "zip warning: ", kError = "zip error: ";
  if (out.compare(0, kWarning.size(), kWarning) == 0) return "Avertissement : " + out.substr(kWarning.size());
  if (out.compare(0, kError.size(), kError) == 0) return "Erreur : " + out.substr(kError.size());
  return out;
}

}  // namespace zelvane

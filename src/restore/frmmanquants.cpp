/*
 * Fills an AcrossDialog with the files that the archives hold below a folder and the disk lacks.
 * The constructor sets the heading, the columns and the button, then calls Relist, which hands
 * List a task that finds the files and turns each into a row of four texts.
 */
#include "restore/frmmanquants.h"

#include <QVBoxLayout>

#include "core/zip/reasons.h"
#include "restore/elidedlabel.h"

namespace zelvane {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Shown(const std::string& name) { return QString::fromUtf8(zip::Shown(name).c_str()); }

// Missing by definition: a file that appeared meanwhile is left as it is.
restore::Answer KeepWhatIsThere(const restore::Conflict&, bool& forAll) {
  // One answer covers the conflicts that follow too.
  forAll = true;
  return restore::Answer::kSkip;
}

}  // namespace

frmManquants::frmManquants(std::vector<restore::ArchiveFile> archives, const std::string& folder,
                           const std::string& setPassword, QWidget* parent)
    : AcrossDialog(std::move(archives), setPassword, KeepWhatIsThere, true, parent), folder_(folder) {
  setObjectName("frmManquants");
  setWindowTitle(QStringLiteral("Fichiers manquants"));
  auto* lblDossier = new ElidedLabel(this);
  lblDossier->setObjectName("lblDossier");
  lblDossier->SetFullText(
      QStringLiteral("Fichiers que les archives du set contiennent dans « %1 » et qui ne sont plus sur le disque "
                     "(chacun dans sa version la plus récente) :")
          .arg(Shown(folder_)));
  top()->addWidget(lblDossier);
  Build({QStringLiteral("Fichier"), QStringLiteral("Archive"), QStringLiteral("Date de l'archive"),
         QStringLiteral("Taille")},
        QStringLiteral("&Restaurer les fichiers manquants"), true);
  // Called from a constructor, this runs the Relist below, even if a derived class has its own.
  Relist();
}

void frmManquants::Relist() {
  // Copies for the task, which so doesn't touch the dialog's members.
  const std::vector<restore::ArchiveFile> archives = archives_;
  const std::string folder = folder_;
  // What to cut from a path to show it relative to the folder: 8 for "/home/a", so "/home/a/b.txt"
  // shows as "b.txt". "/" already ends with its slash, hence 1.
  const std::size_t prefix = folder == "/" ? 1 : folder.size() + 1;
  List(
      [archives, folder, prefix](const std::atomic<bool>& cancel) {
        const restore::MissingFiles missing = restore::ListMissingFiles(archives, folder, &cancel);
        Rows rows;
        rows.unread = missing.unread;
        rows.cancelled = missing.cancelled;
        for (const restore::MissingFile& f : missing.files)
          rows.rows.push_back({f,
                               {Shown(f.diskPath.size() > prefix ? f.diskPath.substr(prefix) : f.diskPath),
                                QString::fromUtf8(f.newest.archive.name.c_str()),
                                Q(restore::ShownDate(f.newest.archive.modified)),
                                Q(restore::ShownSize(f.newest.entry.size))}});
        // One argument fills both %2: "1 fichier manquant", "3 fichiers manquants".
        const std::size_t n = rows.rows.size();
        rows.found = QStringLiteral("%1 fichier%2 manquant%2").arg(n).arg(n > 1 ? "s" : "");
        return rows;
      },
      QStringLiteral("Aucun fichier manquant : tout ce que les archives contiennent dans ce dossier est sur le "
                     "disque."));
}

}  // namespace zelvane

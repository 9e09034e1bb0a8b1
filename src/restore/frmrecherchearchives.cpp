/*
 * Searches the names in all the given archives for a text and lists each version found with the
 * archives that hold it. The constructor puts the search field above the list that AcrossDialog
 * provides; the button, Enter in the field and a search given at opening all lead to Relist.
 * Relist copies what it needs and hands List a task that runs the search and builds the rows.
 */
#include "restore/frmrecherchearchives.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/accessible.h"
#include "core/zip/reasons.h"

namespace zelvane {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Shown(const std::string& name) { return QString::fromUtf8(zip::Shown(name).c_str()); }

}  // namespace

frmRechercheArchives::frmRechercheArchives(std::vector<restore::ArchiveFile> archives, const QString& search,
                                           const std::string& setPassword, RestoreWorker::Ask ask, QWidget* parent)
    : AcrossDialog(std::move(archives), setPassword, std::move(ask), false, parent) {
  setObjectName("frmRechercheArchives");
  setWindowTitle(QStringLiteral("Rechercher dans toutes les sauvegardes"));
  auto* line = new QHBoxLayout;
  auto* lblRecherche = new QLabel(QStringLiteral("Nom &contenant :"), this);
  txtRecherche_ = new QLineEdit(search, this);
  txtRecherche_->setObjectName("txtRecherche");
  txtRecherche_->setClearButtonEnabled(true);
  txtRecherche_->setToolTip(QStringLiteral("Sans tenir compte des majuscules ni des accents"));
  // The label's access key then moves the focus to the field.
  lblRecherche->setBuddy(txtRecherche_);
  cmdRechercher_ = new QPushButton(QStringLiteral("R&echercher"), this);
  cmdRechercher_->setObjectName("cmdRechercher");
  // In a dialog a button is auto-default unless told otherwise, and Enter could then press it from
  // elsewhere.
  cmdRechercher_->setAutoDefault(false);
  line->addWidget(lblRecherche);
  line->addWidget(txtRecherche_, 1);
  line->addWidget(cmdRechercher_);
  top()->addLayout(line);
  Build({QStringLiteral("Fichier"), QStringLiteral("Taille"), QStringLiteral("Archives (date)")},
        QStringLiteral("&Restaurer"), false);
  DescribeControls(this, {
                             {"txtRecherche", "Nom contenant", "Le texte cherché dans les noms de fichiers de toutes les archives"},
                             {"cmdRechercher", "Rechercher", "Cherche dans toutes les archives du set"},
                         });
  txtRecherche_->installEventFilter(this);  // Enter there searches; it neither restores nor closes
  connect(cmdRechercher_, &QPushButton::clicked, this, &frmRechercheArchives::Relist);
  // Opened with a blank search, the dialog waits for a text.
  if (!search.trimmed().isEmpty()) Relist();
}

bool frmRechercheArchives::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtRecherche_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Enter is swallowed even while a search runs; passed on, it could reach the dialog's
      // default button.
      if (!Busy()) Relist();
      return true;
    }
  }
  return AcrossDialog::eventFilter(watched, event);
}

void frmRechercheArchives::Relist() {
  const std::string text = txtRecherche_->text().trimmed().toStdString();
  // A blank search leaves the present list as it is.
  if (text.empty()) return;
  const std::vector<restore::ArchiveFile> archives = archives_;
  // Not const, unlike the others: the task's copy takes its type from this one and is written over
  // after the search, which is also why the lambda is mutable.
  std::string password = setPassword_;
  List(
      [archives, text, password](const std::atomic<bool>& cancel) mutable {
        const restore::FoundFiles found = restore::SearchAllArchives(archives, text, password, &cancel);
        std::fill(password.begin(), password.end(), '\0');
        Rows rows;
        rows.unread = found.unread;
        rows.cancelled = found.cancelled;
        // One row per version, not per file: a file that three archives hold alike and a fourth
        // holds otherwise gives two rows, the first naming three archives.
        for (const restore::FoundFile& f : found.files)
          for (const restore::SameCopies& v : f.versions) {
            QString where;
            for (const restore::Holder& h : v.holders)
              where += (where.isEmpty() ? QString() : QStringLiteral(", ")) +
                       QStringLiteral("%1 (%2)").arg(QString::fromUtf8(h.archive.name.c_str()),
                                                     Q(restore::ShownDate(h.archive.modified)));
            // The row keeps the first holder and how many there are; front() needs each version to
            // have at least one.
            rows.rows.push_back({{f.entryName, f.diskPath, v.holders.front(), v.holders.size()},
                                 {Shown(f.diskPath), Q(restore::ShownSize(v.size)), where}});
          }
        // Files and rows are counted apart: two files, one of them in two versions, give "2
        // fichiers trouvés, 3 versions".
        const std::size_t n = found.files.size(), versions = rows.rows.size();
        rows.found = QStringLiteral("%1 fichier%2 trouvé%2, %3 version%4 : choisir celles à restaurer.")
                         .arg(n).arg(n > 1 ? "s" : "").arg(versions).arg(versions > 1 ? "s" : "");
        return rows;
      },
      QStringLiteral("Aucun fichier des archives n'a « %1 » dans son nom.").arg(txtRecherche_->text().trimmed()));
}

}  // namespace zelvane

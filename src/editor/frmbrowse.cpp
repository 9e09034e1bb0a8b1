/*
 * Shows a modal folder picker whose answer is left in tag_ rather than in the dialog's result:
 * both buttons end in hide(), which accepts nothing. The tree holds the current choice, and OK
 * stores its path in tag_ once NotUtf8Refusal has nothing against it. NewFolder creates a
 * directory under the tree's current path and opens it there, ready for OK. Refusals and failures
 * show a message and leave the dialog open.
 */
#include "editor/frmbrowse.h"

#include <QKeyEvent>
#include <QPushButton>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "controls/accessible.h"
#include "controls/filenames.h"
#include "controls/mvkrepertoire.h"
#include "controls/twips.h"
#include "editor/dialogkeys.h"
#include "core/zip/reasons.h"
#include "platform/dialogs.h"

namespace zelvane {

frmBrowse::frmBrowse(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("frmBrowse");
  setWindowTitle("Choisir un répertoire");
  setModal(true);
  auto px = [this](int x, int y, int w, int h) {
    return QRect(TwipsToPixelsX(this, x), TwipsToPixelsY(this, y), TwipsToPixelsX(this, w), TwipsToPixelsY(this, h));
  };
  setFixedSize(TwipsToPixelsX(this, 4485), TwipsToPixelsY(this, 3900));
  tree_ = new mvkRepertoire(this);
  tree_->setObjectName("mvkRep");
  tree_->setGeometry(px(0, 0, 4455, 3135));
  // "Nouveau dossier" on the left, OK and Annuler moved right to make room.
  auto* create = new QPushButton(QStringLiteral("&Nouveau dossier"), this);
  create->setObjectName("cmdNouveau");
  create->setAutoDefault(false);
  create->setGeometry(px(120, 3360, 1455, 375));
  connect(create, &QPushButton::clicked, this, &frmBrowse::NewFolder);
  const char* captions[] = {"&OK", "&Annuler"};
  const int lefts[] = {1755, 3030};
  for (int i = 0; i < 2; ++i) {
    auto* button = new QPushButton(captions[i], this);
    button->setObjectName(QString("cmdCmd(%1)").arg(i));
    button->setAutoDefault(false);  // Enter chooses nothing
    button->setGeometry(px(lefts[i], 3360, 1095, 375));
    // i is captured by value, since the loop variable is gone when the click comes; 0 is OK, 1 is
    // Annuler.
    connect(button, &QPushButton::clicked, this, [this, i] { cmdCmd_Click(i); });
  }
  DescribeControls(this, {
                             {"cmdNouveau", "Nouveau dossier", "Crée un dossier dans le dossier sélectionné"},
                             {"cmdCmd(0)", "OK", "Choisit le dossier sélectionné"},
                             {"cmdCmd(1)", "Annuler", "Ferme sans choisir de dossier"},
                         });
}

// OK answers the tree's Path (empty when it reported nothing); both buttons
// end the modal display. A path that a set file cannot hold is refused.
void frmBrowse::cmdCmd_Click(int index) {
  // Annuler skips this block and leaves tag_ as it was.
  if (index == 0) {
    if (const QString refusal = NotUtf8Refusal(tree_->Path()); !refusal.isEmpty()) {
      CurrentDialogs().Show(refusal.toStdString(), MsgIcon::Error, MsgButtons::Ok);
      return;
    }
    tag_ = tree_->Path();
  }
  hide();
}

// A folder made in the one selected, under a name the user gives, then selected.
void frmBrowse::NewFolder() {
  const QString parent = tree_->Path();
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a folder deleted since it was
  // listed gets the same warning as no choice.
  if (parent.isEmpty() || !std::filesystem::is_directory(ToFileName(parent), error)) {
    CurrentDialogs().Show("Choisissez d'abord le dossier où créer le nouveau dossier.", MsgIcon::Warning,
                          MsgButtons::Ok);
    return;
  }
  QString name = QStringLiteral("Nouveau dossier");
  if (!CurrentDialogs().AskText(QStringLiteral("Nom du nouveau dossier dans « %1 » :").arg(parent), name)) return;
  name = name.trimmed();
  if (name.isEmpty()) return;
  // Tested after trimming, so that " .. " is caught too; a slash would put the folder elsewhere
  // than directly in parent.
  if (name.contains('/') || name == QStringLiteral(".") || name == QStringLiteral("..")) {
    CurrentDialogs().Show("« " + name.toStdString() + " » ne peut pas être un nom de dossier.", MsgIcon::Error,
                          MsgButtons::Ok);
    return;
  }
  // The root already ends in a slash: "/" and "a" give "/a", while "/home" and "a" give "/home/a".
  const QString path = (parent.endsWith('/') ? parent : parent + '/') + name;
  // The umask takes its bits off 0777, 022 leaving 0755; a name already in use, even by a file,
  // fails with EEXIST.
  if (::mkdir(ToFileName(path).c_str(), 0777) != 0) {
    // Saved at once, because building the message may make calls that change errno.
    const int why = errno;
    CurrentDialogs().Show("Le dossier « " + path.toStdString() + " » n'a pas pu être créé (" +
                              (why == EEXIST ? std::string("ce nom existe déjà") : zip::FrenchReason(why)) + ").",
                          MsgIcon::Error, MsgButtons::Ok);
    return;
  }
  tree_->OpenAFolder(path);
}

// Neither Enter nor Escape stands for a button here.
void frmBrowse::keyPressEvent(QKeyEvent* event) {
  if (!SwallowEnterAndEscape(event)) QDialog::keyPressEvent(event);
}

}  // namespace zelvane

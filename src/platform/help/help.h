// The help window: the program's French help pages, bundled with it, shown in
// a browser with "Sommaire", "Précédent" and "Suivant" buttons.
#pragma once

#include <QUrl>
#include <QWidget>

class QKeyEvent;
class QPushButton;
class QTextBrowser;
class QToolButton;

namespace zelvane {

// The first page of the bundled help ("qrc:/help/index.html"). The pages and
// their style sheet lie together under ":/help/".
QUrl HelpHomePage();

// "Aide sur Zelvane": a top-level window that browses the bundled pages.
class frmAide : public QWidget {
  Q_OBJECT

 public:
  explicit frmAide(QWidget* owner = nullptr);

  QTextBrowser* Browser() const { return txtAide_; }
  // Shows the first page again (the "Sommaire" button).
  void Home();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTextBrowser* txtAide_;
  QToolButton* cmdSommaire_;
  QToolButton* cmdPrecedent_;
  QToolButton* cmdSuivant_;
  QPushButton* cmdFermer_;
};

// Opens the help window on its first page, owned by `parent` (may be null).
// A help window that is already open is brought to the front instead, back on
// its first page; there is never more than one.
void ShowHelp(QWidget* parent);

}  // namespace zelvane

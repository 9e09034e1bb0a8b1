/*
 * Shows the bundled help pages in a window with its own navigation bar. ShowHelp() is the way in:
 * it keeps track of one window, and either brings it back to the first page or replaces it when it
 * is closed or belongs to another parent. The window leaves page history to QTextBrowser, whose
 * signals enable and disable the back and forward buttons. The pages are Qt resources that must be
 * registered before a page is loaded, so both the constructor and HelpHomePage() see to that
 * first.
 */
#include "platform/help/help.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

// The pages are compiled into this static library; a program that links it
// must register them before the first use.
static void InitHelpResources() {
  // The static local runs the registration once, however often the function is called. The
  // function stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
  static const bool done = [] {
    Q_INIT_RESOURCE(help);
    return true;
  }();
  (void)done;
}

namespace zelvane {
namespace {

// QPointer turns null by itself when the window is destroyed, so ShowHelp() never meets a dangling
// pointer.
QPointer<frmAide> g_window;

// The style's standard icon serves when the desktop's icon theme has none of that name.
QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget) {
  return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

}  // namespace

QUrl HelpHomePage() {
  InitHelpResources();
  return QUrl(QStringLiteral("qrc:/help/index.html"));
}

frmAide::frmAide(QWidget* owner) : QWidget(owner, Qt::Window) {
  InitHelpResources();
  setObjectName("frmAide");
  setWindowTitle(QStringLiteral("Aide sur Zelvane"));
  resize(760, 620);

  const auto tool = [this](const char* name, const QString& text, const QIcon& icon, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(text);
    b->setIcon(icon);
    b->setToolTip(tip);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    return b;
  };
  cmdSommaire_ = tool("cmdSommaire", QStringLiteral("Sommaire"), ThemeIcon("go-home", QStyle::SP_DirHomeIcon, this),
                      QStringLiteral("Revenir au sommaire de l'aide (Alt+Origine)"));
  cmdPrecedent_ = tool("cmdPrecedent", QStringLiteral("Précédent"),
                       ThemeIcon("go-previous", QStyle::SP_ArrowBack, this),
                       QStringLiteral("Revenir à la page précédente (Alt+Gauche)"));
  cmdSuivant_ = tool("cmdSuivant", QStringLiteral("Suivant"), ThemeIcon("go-next", QStyle::SP_ArrowForward, this),
                     QStringLiteral("Aller à la page suivante (Alt+Droite)"));
  // There is no history yet; the browser's backwardAvailable and forwardAvailable signals take
  // over from here.
  cmdPrecedent_->setEnabled(false);
  cmdSuivant_->setEnabled(false);
  cmdSommaire_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
  cmdPrecedent_->setShortcut(QKeySequence::Back);
  cmdSuivant_->setShortcut(QKeySequence::Forward);

  cmdFermer_ = new QPushButton(QStringLiteral("Fermer"), this);
  cmdFermer_->setObjectName("cmdFermer");
  cmdFermer_->setAutoDefault(false);

  txtAide_ = new QTextBrowser(this);
  txtAide_->setObjectName("txtAide");
  // Links to the outside open in the desktop's browser, while links between the bundled pages stay
  // in this window.
  txtAide_->setOpenExternalLinks(true);
  txtAide_->document()->setDocumentMargin(10);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(cmdSommaire_);
  bar->addWidget(cmdPrecedent_);
  bar->addWidget(cmdSuivant_);
  bar->addStretch(1);
  bar->addWidget(cmdFermer_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  layout->addLayout(bar);
  layout->addWidget(txtAide_, 1);

  connect(cmdSommaire_, &QToolButton::clicked, this, &frmAide::Home);
  connect(cmdPrecedent_, &QToolButton::clicked, txtAide_, &QTextBrowser::backward);
  connect(cmdSuivant_, &QToolButton::clicked, txtAide_, &QTextBrowser::forward);
  connect(txtAide_, &QTextBrowser::backwardAvailable, cmdPrecedent_, &QToolButton::setEnabled);
  connect(txtAide_, &QTextBrowser::forwardAvailable, cmdSuivant_, &QToolButton::setEnabled);
  connect(cmdFermer_, &QPushButton::clicked, this, &QWidget::close);

  // Loaded last, once the connections exist, so that the buttons follow the history from the first
  // page on.
  txtAide_->setSource(HelpHomePage());
}

void frmAide::Home() {
  // A place within the first page, such as "index.html#x", is a different URL and is loaded anew.
  // When the source is already the home page, resetting the scroll bar is enough.
  if (txtAide_->source() != HelpHomePage()) txtAide_->setSource(HelpHomePage());
  txtAide_->verticalScrollBar()->setValue(0);
}

// Only a bare Escape closes; with a modifier held, the key goes to the base class like the others.
void frmAide::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, like "Fermer"; the browser leaves it to us.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ShowHelp(QWidget* parent) {
  // A window that was closed waits for its deletion: it is not reused.
  if (g_window.isNull() || !g_window->isVisible() || g_window->parentWidget() != parent) {
    // The old window may still exist, either closed and awaiting deletion or open under another
    // parent. Calling deleteLater() more than once is harmless, and the pointer is free for the
    // new window at once.
    if (!g_window.isNull()) {
      g_window->close();
      g_window->deleteLater();
    }
    g_window = new frmAide(parent);
    // Set here and not in the constructor, so a frmAide created elsewhere does not delete itself
    // on closing.
    g_window->setAttribute(Qt::WA_DeleteOnClose);
  } else {
    g_window->Home();
  }
  g_window->show();
  // A minimized window still counts as visible and show() does not restore it, hence the extra
  // call.
  if (g_window->isMinimized()) g_window->showNormal();
  g_window->raise();
  g_window->activateWindow();
}

}  // namespace zelvane

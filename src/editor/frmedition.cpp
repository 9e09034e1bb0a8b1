/*
 * Edits one backup set in a window and opens, saves and runs it. The controls themselves hold the
 * set: OpenFich and New fill them, ShownSet and Run read them back. Two values steer the commands:
 * currentSetPath_, empty while the set has no file, and pcChange, raised by edits and cleared
 * after a load, a save or a reset. Commands that replace, run or close the set pass through
 * AskSave first, and it may save through SaveFich. Restoring, scheduling, adding sources and help
 * are left to callbacks, which do nothing when unset.
 */
#include "editor/frmedition.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QStyle>
#include <algorithm>
#include <vector>

#include "controls/accessible.h"
#include "controls/filenames.h"
#include "controls/mvkbrowser.h"
#include "controls/mvkcompteur.h"
#include "controls/twips.h"
#include "core/cp1252.h"
#include "core/paths.h"
#include "core/run/prepare.h"
#include "core/run/setname.h"
#include "editor/frmcopiehorssite.h"
#include "editor/frmexclusions.h"
#include "editor/frmpwdgive.h"
#include "platform/dialogs.h"
#include "platform/exclusionsettings.h"
#include "platform/offsitesettings.h"
#include "platform/settings.h"
#include "run/frmexecution.h"

namespace zelvane {
namespace {

// Pairs of caption and pattern separated by bars, in the form the file dialogs of CurrentDialogs()
// take.
constexpr const char* kFilter = "Zelvane (*.zlv)|*.zlv|Tous (*.*)|*.*";
// The position is the value: ShownSet and Run pass the index on as the compression level and
// OpenFich selects by it. Another order would change what existing set files mean.
const QStringList kLevels = {"Maximale", "Normale", "Rapide", "Aucune"};

std::string Std(const QString& text) { return text.toStdString(); }
QString ToQ(const std::string& text) { return QString::fromStdString(text); }

void Error(const QString& text) { CurrentDialogs().Show(Std(text), MsgIcon::Error, MsgButtons::Ok); }

QAction* MenuEntry(QMenu* menu, const QString& name, const QString& caption) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  return action;
}

QAction* Separator(QMenu* menu, const QString& name) {
  QAction* action = menu->addSeparator();
  action->setObjectName(name);
  return action;
}

}  // namespace

// The order matters: LoadMRU works on the menu entries that BuildMenus creates, and pcChange is
// cleared last, so that a new window does not ask to save a set nobody has edited.
frmEdition::frmEdition(QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmEdition");
  setWindowTitle(QStringLiteral("Zelvane"));
  BuildMenus();
  BuildToolBar();
  BuildControls();
  // At least the designed width of 6945 twips, and more when the font makes the controls wider.
  resize(std::max(TwipsToPixelsX(this, 6945), sizeHint().width()), sizeHint().height());

  // Loading the window.
  LoadMRU(mru_);
  comCompression_->setCurrentIndex(0);
  // Must equal the text at index 0, because OnCompressionClicked compares the next choice with it.
  lastCompression_ = QStringLiteral("Maximale");
  pcChange = false;
}

void frmEdition::BuildMenus() {
  QMenu* fichier = menuBar()->addMenu(QStringLiteral("&Fichier"));
  const QStringList captions = {"&Nouveau", "&Ouvrir", "&Enregistrer", "Enregistrer &sous", "E&xécuter"};
  for (int i = 0; i < 5; ++i) mnuFichier_[i] = MenuEntry(fichier, QStringLiteral("mnuFichier(%1)").arg(i), captions[i]);
  connect(mnuFichier_[0], &QAction::triggered, this, &frmEdition::New);
  connect(mnuFichier_[1], &QAction::triggered, this, &frmEdition::Open);
  connect(mnuFichier_[2], &QAction::triggered, this, &frmEdition::Save);
  connect(mnuFichier_[3], &QAction::triggered, this, &frmEdition::SaveAs);
  connect(mnuFichier_[4], &QAction::triggered, this, &frmEdition::Run);
  mnuRestaurer_ = MenuEntry(fichier, "mnuRestaurer", "&Restaurer...");  // a set or not
  connect(mnuRestaurer_, &QAction::triggered, this, &frmEdition::Restore);
  mnuPlanifier_ = MenuEntry(fichier, "mnuPlanifier", "&Planifier...");
  // This entry and the two after it need a saved set, and a new window has none.
  // UpdateSavedEntries sets them again after each load, save or reset, and when the menu opens.
  mnuPlanifier_->setEnabled(false);
  connect(mnuPlanifier_, &QAction::triggered, this, &frmEdition::Planifier);
  mnuCopieHorsSite_ = MenuEntry(fichier, "mnuCopieHorsSite", "&Copie hors site...");
  mnuCopieHorsSite_->setEnabled(false);
  connect(mnuCopieHorsSite_, &QAction::triggered, this, &frmEdition::CopieHorsSite);
  mnuExclusions_ = MenuEntry(fichier, "mnuExclusions", "Excl&usions...");
  mnuExclusions_->setEnabled(false);
  connect(mnuExclusions_, &QAction::triggered, this, &frmEdition::OpenExclusions);
  // pcChange is set from many places: the entry follows it when the menu opens.
  connect(fichier, &QMenu::aboutToShow, this, &frmEdition::UpdateSavedEntries);
  // Slot 0 is the separator above the recent files and slots 1 to 4 are the files, so the number
  // in an entry's name is the one OpenRecent receives.
  mru_.mnuMRU[0] = Separator(fichier, "mnuMRU(0)");
  for (int i = 1; i <= 4; ++i) {
    mru_.mnuMRU[i] = MenuEntry(fichier, QStringLiteral("mnuMRU(%1)").arg(i), QString());
    // `i` is captured by value; by reference, the entries would read a loop variable that no
    // longer exists.
    connect(mru_.mnuMRU[i], &QAction::triggered, this, [this, i] { OpenRecent(i); });
  }
  // The separator is hidden with the entries, so that an empty list leaves no stray line in the
  // menu.
  for (QAction* entry : mru_.mnuMRU) entry->setVisible(false);
  Separator(fichier, "mnuQuitter(0)");
  // Goes through close(), hence closeEvent and its question about unsaved changes.
  connect(MenuEntry(fichier, "mnuQuitter(1)", "&Quitter"), &QAction::triggered, this, &QWidget::close);

  QMenu* donnees = menuBar()->addMenu(QStringLiteral("&Données"));
  connect(MenuEntry(donnees, "mnuDonnees(0)", "&Ajouter"), &QAction::triggered, this, &frmEdition::AddSources);
  connect(MenuEntry(donnees, "mnuDonnees(1)", "&Supprimer"), &QAction::triggered, this, &frmEdition::RemoveSources);

  QMenu* aide = menuBar()->addMenu(QStringLiteral("&?"));
  connect(MenuEntry(aide, "mnuAide(0)", "&Aide sur Zelvane"), &QAction::triggered, this, &frmEdition::Help);
  connect(MenuEntry(aide, "mnuAide(1)", "A&ssociation de fichiers..."), &QAction::triggered, this,
          &frmEdition::FileAssociation);
  Separator(aide, "mnuAide(2)");
  connect(MenuEntry(aide, "mnuAide(3)", "A &propos de..."), &QAction::triggered, this, &frmEdition::About);
}

// The theme's play icon; without one, a triangle in the colour of the
// toolbar's text, so that a dark palette keeps it readable (the style's own
// is drawn dark whatever the palette).
QIcon frmEdition::PlayIcon() const {
  // The fallback is drawn on a transparent 16 by 16 square: the points (4,2), (14,8) and (4,14)
  // make a triangle that points right, centred on height 8. Its colour is fixed when it is
  // painted, which is why changeEvent asks for a new icon.
  if (QIcon::hasThemeIcon(QStringLiteral("media-playback-start"))) return QIcon::fromTheme(QStringLiteral("media-playback-start"));
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::ButtonText));
  painter.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)}));
  return QIcon(pixmap);
}

void frmEdition::changeEvent(QEvent* event) {
  // The run button is found by its object name, "tooBar(6)", its place in BuildToolBar's table. A
  // button added before it there changes that number, and this name has to follow. The event still
  // goes to the base class.
  if (event->type() == QEvent::PaletteChange && tooBar_ != nullptr)
    if (QAction* run = tooBar_->findChild<QAction*>(QStringLiteral("tooBar(6)"))) run->setIcon(PlayIcon());
  QMainWindow::changeEvent(event);
}

void frmEdition::BuildToolBar() {
  tooBar_ = addToolBar(QStringLiteral("tooBar"));
  tooBar_->setObjectName("tooBar");
  tooBar_->setMovable(false);
  tooBar_->setIconSize(QSize(16, 16));
  QStyle* style = QApplication::style();
  // Takes the theme's icon by name, or the style's standard one when the theme lacks it.
  const auto icon = [style](const char* theme, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(theme), style->standardIcon(fallback));
  };
  // One row per button, in display order. A row's place gives its name, from tooBar(1) to
  // tooBar(6), and its member pointer is the method that the button shares with the menus.
  const struct {
    QIcon icon;
    const char* tip;
    void (frmEdition::*command)();
    const char* description;
  } buttons[] = {
      {icon("document-new", QStyle::SP_FileIcon), "Nouveau", &frmEdition::New, "Commence un nouveau set"},
      {icon("document-open", QStyle::SP_DialogOpenButton), "Ouvrir", &frmEdition::Open, "Ouvre un fichier de set"},
      {icon("document-save", QStyle::SP_DialogSaveButton), "Enregistrer", &frmEdition::Save,
       "Enregistre le set dans son fichier"},
      {icon("list-add", QStyle::SP_FileDialogNewFolder), "Ajouter une ligne de donnée", &frmEdition::AddSources,
       "Ouvre la fenêtre « Ajout de données » pour ajouter des fichiers ou un répertoire"},
      {icon("list-remove", QStyle::SP_TrashIcon), "Supprimer une ligne de donnée", &frmEdition::RemoveSources,
       "Retire du set les lignes sélectionnées de « Fichiers source »"},
      {PlayIcon(), "Exécuter", &frmEdition::Run,
       "Sauvegarde maintenant le set tel qu'il est affiché"},
  };
  int number = 1;
  for (const auto& b : buttons) {
    QAction* action = tooBar_->addAction(b.icon, QString::fromUtf8(b.tip));
    action->setToolTip(QString::fromUtf8(b.tip));
    action->setObjectName(QStringLiteral("tooBar(%1)").arg(number++));
    connect(action, &QAction::triggered, this, b.command);
    // The accessible texts go on the button that the toolbar made, since a QAction has no such
    // properties.
    if (QWidget* button = tooBar_->widgetForAction(action)) {
      button->setAccessibleName(QString::fromUtf8(b.tip));
      button->setAccessibleDescription(QString::fromUtf8(b.description));
    }
  }
}

// Places the controls by hand from designed positions, corrected for the real font. Calls to
// `place` must run from top to bottom, because each row starts from the bottom of those before it.
// Signals are connected after the starting values are set.
void frmEdition::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName("central");
  setCentralWidget(central);
  // Places in twips from the top of the window's client area, below the
  // toolbar; a control never starts before the end of the text on its left,
  // whose font may be larger than the designed one.
  const int top = TwipsToPixelsY(this, 420);
  // Rows flow down: a row (controls designed within 150 twips of each other)
  // never starts before the bottom of the row above.
  int shift = 0, rowBottom = 0, rowY = -1000, nextBottom = 0;
  // If 15 twips make a pixel, `top` is 28 and the first label, at 600, lands at 12. Should its
  // text need 20 pixels, its bottom is 32; the next row, designed at 840 and so at 28, gets a
  // shift of 32 + 2 - 28 = 6 and starts at 34. The shift is worked out anew for each row, so it
  // falls back to 0 where the design leaves enough room. The compression label at 4440 and its box
  // at 4395 are 45 twips apart, hence one row.
  const auto place = [&, this, top](QWidget* w, int left, int y, int width, int height, QWidget* after = nullptr) {
    if (std::abs(y - rowY) > 150) {  // a new row
      rowBottom = nextBottom;
      rowY = y;
      const int designed = TwipsToPixelsY(this, y) - top;
      shift = std::max(0, rowBottom + 2 - designed);
      if (rowBottom == 0) shift = 0;
    }
    int x = TwipsToPixelsX(this, left);
    // Starts at least 6 pixels after the control on the left, which must already have its final
    // width: fitText has to run before the neighbour is placed.
    if (after != nullptr) x = std::max(x, after->geometry().right() + 6);
    // Tall controls, here the source list, keep their designed height; the others grow to their
    // size hint so that large text is not cut.
    const int h = height > 1000 ? TwipsToPixelsY(this, height)
                                : std::max(TwipsToPixelsY(this, height), w->sizeHint().height());
    const int yPx = TwipsToPixelsY(this, y) - top + shift;
    w->setGeometry(x, yPx, TwipsToPixelsX(this, width), h);
    nextBottom = std::max(nextBottom, yPx + h);
  };
  // Widens a control to fit its text and does not shrink it below the designed width.
  const auto fitText = [](QWidget* w) { w->resize(std::max(w->width(), w->sizeHint().width()), w->height()); };
  const auto label = [&](int index, const char* text, int left, int y, int width) {
    auto* l = new QLabel(QString::fromUtf8(text), central);
    l->setObjectName(QStringLiteral("lblEtiq(%1)").arg(index));
    place(l, left, y, width, 255);
    fitText(l);
    return l;
  };
  QLabel* destination = label(0, "Répertoire destination", 120, 600, 1695);
  mvkBrowse_ = new mvkBrowser(central);
  mvkBrowse_->setObjectName("mvkBrowse");
  mvkBrowse_->SetText(ToQ(HomeFolder()));
  place(mvkBrowse_, 240, 840, 6375, 285);
  QLabel* sources = label(1, "Fichiers source", 120, 1320, 1215);
  lisSelect_ = new QTreeWidget(central);
  lisSelect_->setObjectName("lisSelect");
  lisSelect_->setHeaderLabels({QStringLiteral("Fichier"), QStringLiteral("Unused")});
  lisSelect_->setRootIsDecorated(false);
  lisSelect_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lisSelect_->setColumnWidth(0, TwipsToPixelsX(this, 5000));
  // The hidden second column is in use despite its header: it holds the row's kind letter, which
  // ShownSet, OpenExclusions and Run read.
  lisSelect_->setColumnHidden(1, true);
  lisSelect_->setIconSize(QSize(16, 16));
  // Lets eventFilter see Insert and Delete before the list does.
  lisSelect_->installEventFilter(this);
  place(lisSelect_, 240, 1560, 6375, 2655);
  QLabel* compression = label(2, "Compression", 120, 4440, 975);
  comCompression_ = new QComboBox(central);
  comCompression_->setObjectName("comCompression");
  comCompression_->addItems(kLevels);
  place(comCompression_, 1200, 4395, 1575, 315, compression);
  chkCrypt_ = new QCheckBox(QStringLiteral("Crypter les fichiers"), central);
  chkCrypt_->setObjectName("chkCrypt");
  place(chkCrypt_, 120, 4920, 1695, 255);
  fitText(chkCrypt_);
  cmdPwd_ = new QPushButton(QStringLiteral("Changer le mot de passe"), central);
  cmdPwd_->setObjectName("cmdPwd");
  place(cmdPwd_, 1800, 4875, 1935, 375, chkCrypt_);
  fitText(cmdPwd_);
  // Hidden after it has been placed, so its room is reserved. It appears when encryption is on.
  cmdPwd_->hide();
  chkIncludeEmptyFolder_ = new QCheckBox(QStringLiteral("Inclure les répertoires vides"), central);
  chkIncludeEmptyFolder_->setObjectName("chkIncludeEmptyFolder");
  place(chkIncludeEmptyFolder_, 120, 5400, 2895, 255);
  fitText(chkIncludeEmptyFolder_);
  QLabel* kept = label(3, "Nombre de sauvegardes à conserver", 120, 5880, 3015);
  mvkCompte_ = new mvkCompteur(central);
  mvkCompte_->setObjectName("mvkCompte");
  mvkCompte_->SetMin(1);
  mvkCompte_->SetMax(9);
  mvkCompte_->SetValue(3);
  place(mvkCompte_, 3360, 5865, 855, 285, kept);
  // When the set last ran and runs next: two lines each, so that a long date
  // and result wrap instead of being cut.
  const auto whenLine = [&](const char* name, int y) {
    auto* l = new QLabel(central);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    place(l, 120, y, 6735, 255);
    // `place` counted one line of text, so the label is made at least two lines high and
    // nextBottom is raised to match. Since bottom() is the last pixel inside, 1 is added: a label
    // at 300 with a height of 40 has a bottom() of 339 and ends at 340.
    l->resize(l->width(), std::max(l->height(), 2 * l->fontMetrics().lineSpacing()));
    nextBottom = std::max(nextBottom, l->geometry().bottom() + 1);
    return l;
  };
  lblDerniere_ = whenLine("lblDerniereSauvegarde", 6300);
  lblProchaine_ = whenLine("lblProchaineSauvegarde", 6720);
  // Given the two labels, quand_ is told by OpenFich, SaveFich and New which set to show, and
  // refreshed after a run or a visit to the scheduling.
  quand_ = new RunTimes(lblDerniere_, lblProchaine_, this);
  // The client area holds every control, whatever the desktop's font.
  int right = 0, bottom = 0;
  // Direct children are enough, as the inner parts of a composite control lie within it. A hidden
  // control counts too, so showing the password button later does not need a larger window.
  for (const QWidget* child : central->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    right = std::max(right, child->geometry().right());
    bottom = std::max(bottom, child->geometry().bottom());
  }
  central->setMinimumSize(right + TwipsToPixelsX(this, 240), bottom + TwipsToPixelsY(this, 240));

  // These connections come after the SetText and SetValue calls above, so the starting values do
  // not mark the set as changed.
  connect(mvkBrowse_, &mvkBrowser::Change, this, [this] { pcChange = true; });
  connect(mvkCompte_, &mvkCompteur::Change, this, [this] { pcChange = true; });
  // `clicked` answers the user and not setCheckState, so loading a file does not come through
  // here.
  connect(chkIncludeEmptyFolder_, &QCheckBox::clicked, this, [this] {
    chkIncludeEmptyFolder_->setTristate(false);  // the undetermined state only comes from a file
    pcChange = true;
  });
  // `activated` reports the user's choices, even of the level already shown; setCurrentIndex does
  // not raise it.
  connect(comCompression_, qOverload<int>(&QComboBox::activated), this, &frmEdition::OnCompressionClicked);
  // Unlike the two above, `toggled` also fires when code changes the box, which is why
  // OnCryptClicked looks at loading_.
  connect(chkCrypt_, &QCheckBox::toggled, this, &frmEdition::OnCryptClicked);
  connect(cmdPwd_, &QPushButton::clicked, this, &frmEdition::OnChangePassword);

  // Each caption labels its control (assistive technologies read the one for the other).
  destination->setBuddy(mvkBrowse_);
  sources->setBuddy(lisSelect_);
  compression->setBuddy(comCompression_);
  kept->setBuddy(mvkCompte_);
  DescribeControls(this, {
      {"mvkBrowse", "Répertoire destination", "Le répertoire où les archives du set sont écrites"},
      {"mvkBrowse/Text1", "Répertoire destination", "Le chemin du répertoire où les archives du set sont écrites"},
      {"mvkBrowse/cmdOpen", "Choisir le répertoire destination",
       "Ouvre une fenêtre pour choisir le répertoire destination"},
      {"lisSelect", "Fichiers source",
       "Les fichiers et les répertoires que le set sauvegarde ; Inser ajoute des lignes, Suppr retire les lignes "
       "sélectionnées"},
      {"comCompression", "Compression", "Le niveau de compression des archives : Maximale, Normale, Rapide ou Aucune"},
      {"chkCrypt", "Crypter les fichiers", "Chiffre les fichiers des archives avec le mot de passe du set"},
      {"cmdPwd", "Changer le mot de passe", "Donne un autre mot de passe au set"},
      {"chkIncludeEmptyFolder", "Inclure les répertoires vides",
       "Garde dans les archives les répertoires qui ne contiennent aucun fichier"},
      {"mvkCompte", "Nombre de sauvegardes à conserver", "Combien d'archives du set sont gardées, de 1 à 9"},
      {"mvkCompte/Text1", "Nombre de sauvegardes à conserver", "Combien d'archives du set sont gardées, de 1 à 9"},
      {"mvkCompte/cmdAction(0)", "Une sauvegarde de moins", "Diminue de un le nombre de sauvegardes à conserver"},
      {"mvkCompte/cmdAction(1)", "Une sauvegarde de plus", "Augmente de un le nombre de sauvegardes à conserver"},
      {"lblDerniereSauvegarde", "Dernière sauvegarde", "Quand le set a été sauvegardé pour la dernière fois, et comment"},
      {"lblProchaineSauvegarde", "Prochaine sauvegarde", "Quand la sauvegarde planifiée du set aura lieu"},
  });
}

// ---- change tracking ----

// Only the user's choices come here, so a level chosen after a file that named
// none counts as a change too.
void frmEdition::OnCompressionClicked() {
  // Picking the level already shown is not a change. The comparison is with the last choice, not
  // with the file: going from Normale to Rapide and back leaves the set marked as changed.
  if (comCompression_->currentText() != lastCompression_) {
    lastCompression_ = comCompression_->currentText();
    pcChange = true;
  }
}

// `password` is written only when the dialog's Tag is "OK". On false the caller's string is
// untouched, so a cancelled question keeps what was there.
bool frmEdition::AskPassword(QString& password) {
  frmPwdGive dialog(LoadCipherKeys(), this);
  dialog.exec();
  if (dialog.Tag() != QStringLiteral("OK")) return false;
  password = dialog.Password();
  return true;
}

void frmEdition::OnCryptClicked() {
  // While OpenFich fills the window, the password comes from the file: without this test, loading
  // an encrypted set would ask for one.
  if (loading_) return;
  if (!chkCrypt_->isChecked()) {
    // Turning encryption off forgets the password, so turning it on again asks for a new one.
    pcPwd.clear();
    cmdPwd_->hide();
    pcChange = true;
    return;
  }
  QString password;
  if (AskPassword(password)) {
    pcPwd = password;
    cmdPwd_->show();
    pcChange = true;
  } else {
    chkCrypt_->setChecked(false);  // runs this handler again for the clear state
  }
}

// The box stays checked throughout, and a cancelled question leaves both the old password and the
// change flag alone.
void frmEdition::OnChangePassword() {
  QString password;
  if (AskPassword(password)) {
    pcPwd = password;
    pcChange = true;
  }
}

// ---- the set and its file ----

BackupSet frmEdition::ShownSet() const {
  // Built from the controls at each call, so it includes unsaved edits. SaveFich writes this
  // value.
  BackupSet set;
  set.destination = Std(mvkBrowse_->Text());
  // The index can be -1 when no level is shown, and it is passed on as such.
  set.compression = comCompression_->currentIndex();
  set.kept = mvkCompte_->Value();
  set.encrypt = chkCrypt_->isChecked();
  // A password is passed on only with encryption on.
  set.password = set.encrypt ? Std(pcPwd) : std::string();
  // Three states make three values: 0 for unchecked, 1 for checked and 2 for the undetermined
  // state. OpenFich maps them back the same way, so a 2 that the user leaves alone survives a
  // save.
  switch (chkIncludeEmptyFolder_->checkState()) {
    case Qt::Checked: set.includeEmptyFolders = 1; break;
    case Qt::PartiallyChecked: set.includeEmptyFolders = 2; break;
    default: set.includeEmptyFolders = 0; break;
  }
  for (int i = 0; i < lisSelect_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = lisSelect_->topLevelItem(i);
    const QString kind = row->text(1);
    // The letter comes from the hidden column; a row without one is taken as 'B'.
    set.sources.push_back({kind.isEmpty() ? 'B' : static_cast<char>(kind[0].toLatin1()), Std(row->text(0))});
  }
  return set;
}

// Adds the row without touching pcChange, so a caller that adds rows for the user has to mark the
// change itself.
void frmEdition::AppendSource(char kind, const QString& path) { AppendSourceRow(lisSelect_, imaSelect_, kind, path); }

QString frmEdition::Destination() const { return mvkBrowse_->Text(); }

// A set in Photos.zlv gives Photos; one without a file gives "Sans Titre", the name Run announces
// for it.
QString frmEdition::ArchivePrefix() const {
  // The set's file name as bytes: one that is not UTF-8 names its archives too.
  return FromFileName(
      StripExtension(GetNamePart(ToFileName(currentSetPath_.isEmpty() ? QStringLiteral("Sans Titre.zlv") : currentSetPath_))));
}

void frmEdition::Restore() {
  // Restoring from the set needs both its file and a destination, and a destination of spaces
  // alone counts as none. Otherwise the other callback takes over, so the command works in an
  // empty window too.
  if (!currentSetPath_.isEmpty() && !mvkBrowse_->Text().trimmed().isEmpty()) {
    if (onRestore) onRestore(*this);
  } else if (onRestoreWithoutSet) {
    onRestoreWithoutSet(*this);
  }
}

void frmEdition::Planifier() {
  // The menu entry is normally disabled when CanSchedule() is false, but the condition is tested
  // again here. The shown times are refreshed in either case.
  if (CanSchedule() && onSchedule) onSchedule(*this);
  quand_->Refresh();
}

void frmEdition::CopieHorsSite() {
  if (currentSetPath_.isEmpty()) return;
  // The number of archives comes from the window, not from the file, so an unsaved change to it
  // shows in the dialog. The path goes through GetLongPath, as elsewhere for per-set settings, so
  // that they share one key.
  CopieHorsSiteCommand(GetLongPath(ToFileName(currentSetPath_)), ToFileName(ArchivePrefix()), mvkCompte_->Value(),
                       this);
}

// The rows as the window shows them, unsaved changes included: what the
// preview walks.
void frmEdition::OpenExclusions() {
  // Exclusions are kept under the set's path, so a set without a file has nowhere to put them.
  if (currentSetPath_.isEmpty()) return;
  frmExclusions::Rows rows;
  for (int i = 0; i < lisSelect_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = lisSelect_->topLevelItem(i);
    // 'X' in the hidden column wins; otherwise the row's image index tells a folder tree, 'A',
    // from the rest, 'B'. A different letter in the column is not passed on, unlike in ShownSet.
    const char kind = row->text(1) == QStringLiteral("X")                                  ? 'X'
                      : row->data(0, kImageIndexRole).toInt() == ImageStore::kFolderTree ? 'A'
                                                                                          : 'B';
    rows.emplace_back(kind, Std(row->text(0)));
  }
  frmExclusions dialog(GetLongPath(ToFileName(currentSetPath_)), std::move(rows), this);
  dialog.exec();
}

// Must run after currentSetPath_ changes, since two of the entries depend on it directly.
void frmEdition::UpdateSavedEntries() {
  mnuPlanifier_->setEnabled(CanSchedule());
  mnuCopieHorsSite_->setEnabled(!currentSetPath_.isEmpty());
  mnuExclusions_->setEnabled(!currentSetPath_.isEmpty());
}

// Keeps what follows the last slash: for /home/sets/Photos.zlv the title is made from Photos.zlv.
void frmEdition::SetCaptionFromPath() {
  setWindowTitle(ShownName(currentSetPath_.section(u'/', -1)));
}

void frmEdition::OpenFich(const QString& pcFich, bool ErrMsg) {
  // Reads the whole file into `load` before any control changes. The callback lets TestVersion
  // judge the file's version, with the dialogs at hand for its messages.
  const auto load = LoadSetFile(ToFileName(pcFich), LoadCipherKeys(), [](std::string_view version) {
    return TestVersion(version, CurrentDialogs());
  });
  // Reported whatever ErrMsg says; the flag silences the other failures alone.
  if (load.status == SetFileLoad::Status::BadHeader) {
    Error(QStringLiteral("Erreur dans l'en-tête du fichier."));
    return;
  }
  // A set is taken whole or not at all: a file that fails leaves the window
  // as it was, so that no mix of two sets can be saved under either name.
  if (load.status != SetFileLoad::Status::Ok) {
    if (ErrMsg) Error(QStringLiteral("Impossible d'ouvrir ") + ShownName(pcFich) + QStringLiteral("."));
    return;
  }
  const BackupSet& set = load.set;
  mvkBrowse_->SetText(ToQ(set.destination));
  comCompression_->setCurrentIndex(set.compression);
  // Taken from the box rather than from the set, so that it is empty when no level is shown and
  // the user's first choice counts as a change.
  lastCompression_ = comCompression_->currentText();
  mvkCompte_->SetValue(set.kept);
  // Holds OnCryptClicked back while the box is set. Its work, the password and the button's
  // visibility, is done here from the file's values.
  loading_ = true;
  chkCrypt_->setChecked(set.encrypt);
  pcPwd = ToQ(set.password);
  cmdPwd_->setVisible(set.encrypt);
  loading_ = false;
  // The third state is allowed for a file that holds 2. For 0 and 1 it is switched off, so that a
  // click moves between checked and unchecked.
  chkIncludeEmptyFolder_->setTristate(set.includeEmptyFolders == 2);
  chkIncludeEmptyFolder_->setCheckState(set.includeEmptyFolders == 2   ? Qt::PartiallyChecked
                                        : set.includeEmptyFolders == 1 ? Qt::Checked
                                                                       : Qt::Unchecked);
  // The old rows go before the new ones are appended, or the two sets would be mixed.
  lisSelect_->clear();
  for (const auto& entry : set.sources) AppendSource(entry.kind, ToQ(entry.path));
  currentSetPath_ = pcFich;
  SetCaptionFromPath();
  // Cleared after the controls are filled, because the destination and number controls raise it
  // through their Change signals.
  pcChange = false;
  AddMRU(mru_, pcFich);
  // This and ShowSet below read the path and the state set just above, so they come last.
  UpdateSavedEntries();
  quand_->ShowSet(ToFileName(currentSetPath_));
}

// Returns true only once the file is written, and AskSave relies on that to decide whether a
// command may go on. Before the write, a failed check or a cancelled question leaves
// currentSetPath_ and pcChange unchanged, so the user can correct the set and try again.
bool frmEdition::SaveFich(bool askName) {
  if (mvkBrowse_->Text().isEmpty()) {
    Error(QStringLiteral("Spécifiez un répertoire destination."));
    mvkBrowse_->setFocus();
    return false;
  }
  if (lisSelect_->topLevelItemCount() == 0) {
    Error(QStringLiteral("Spécifiez un ou des fichiers source."));
    return false;
  }
  QString target = currentSetPath_;
  // A set with a file is written back to it without a question, unless the caller asks for a name.
  if (target.isEmpty() || askName) {
    target = CurrentDialogs().GetSaveFileName(this, QStringLiteral("Enregistrer un set de sauvegarde"),
                                              QString::fromUtf8(kFilter), FileDialogFolder(currentSetPath_));
    if (target.isEmpty()) return false;
    // A name typed without ".zlv" gets it, as the set's other files have; the
    // dialog asked about the name typed, so a set there already is asked about here.
    if (!target.endsWith(QStringLiteral(".zlv"), Qt::CaseInsensitive)) {
      // "Photos" becomes Photos.zlv and "Photos.txt" becomes Photos.txt.zlv, while "Photos.ZLV" is
      // left alone because the comparison ignores case.
      target += QStringLiteral(".zlv");
      struct stat st {};
      // lstat looks at the entry itself and does not follow it, so a symbolic link whose target is
      // gone still counts as an existing name.
      if (::lstat(ToFileName(target).c_str(), &st) == 0 &&
          CurrentDialogs().Show("Le fichier « " + ShownName(target.section(u'/', -1)).toStdString() +
                                    " » existe déjà.\r\nVoulez-vous le remplacer ?",
                                MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return false;
    }
    // Reached when a name was chosen in the dialog; the folder is remembered even if the write
    // then fails.
    RememberFileDialogFolder(target);
  }
  // Its name names its archives in the destination: one that a FAT, exFAT or
  // NTFS disk cannot hold is refused before anything is written.
  if (const std::string problem = SetNameProblem(StripExtension(GetNamePart(ToFileName(target))));
      !problem.empty()) {
    // This check also covers a plain save to the file already open, not just a new name.
    Error(ToQ(problem + " Enregistrez le set sous un autre nom."));
    return false;
  }
  const auto saved = SaveSetFile(ToFileName(target), ShownSet(), LoadCipherKeys());
  if (!saved.ok) {
    Error(ToQ(saved.message));
    return false;
  }
  // Saved under another name, the set keeps what it leaves out (unless that
  // file already has exclusions of its own).
  if (!currentSetPath_.isEmpty() && target != currentSetPath_) {
    // Exclusions are stored by full path, apart from the set file, so a new name would start with
    // none.
    const std::string from = GetLongPath(ToFileName(currentSetPath_)), to = GetLongPath(ToFileName(target));
    // Default settings at the new path count as having none. If that path already has its own,
    // they stay and the old set's are not copied.
    if (LoadExclusions(to) == ExclusionSettings{}) SaveExclusions(to, LoadExclusions(from));
  }
  // Kept because the next line overwrites it and the schedule question needs the old path.
  const QString previous = currentSetPath_;
  currentSetPath_ = target;
  SetCaptionFromPath();
  pcChange = false;
  AddMRU(mru_, target);
  UpdateSavedEntries();
  // Asked after the write succeeded, so a schedule is not moved to a file that could not be saved.
  // For an ordinary save both paths are the same and the method returns at once.
  if (!previous.isEmpty()) OfferScheduleToFollow(ToFileName(previous), ToFileName(target));
  // Comes after the question, so that the next run shown takes a moved schedule into account.
  quand_->ShowSet(ToFileName(currentSetPath_));
  return true;
}

void frmEdition::OfferScheduleToFollow(const std::string& from, const std::string& to) {
  const std::string oldKey = ScheduledSetPath(GetLongPath(from)), newKey = ScheduledSetPath(GetLongPath(to));
  // Compared as keys, so two spellings that lead to the same set do not raise the question.
  if (oldKey == newKey) return;
  const Schedule schedule = ReadSchedule(oldKey, quand_->UnitFolder());
  // No question when the old file has no schedule.
  if (schedule.kind == Schedule::Kind::None) return;
  const std::string question =
      "Le set « " + Std(ShownName(FromFileName(oldKey))) + " » est planifié (" + DescribeSchedule(schedule) +
      ").\r\nLa planification doit-elle suivre le set enregistré sous « " + Std(ShownName(FromFileName(newKey))) +
      " » ?\r\n\r\nOui : les sauvegardes planifiées utiliseront le nouveau fichier.\r\nNon : elles continuent "
      "d'utiliser l'ancien fichier, qui reste en place.";
  if (CurrentDialogs().Show(question, MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes) return;
  const ScheduleStatus moved = MoveSchedule(oldKey, newKey, quand_->Manager(), quand_->UnitFolder());
  // A failed move is reported but does not undo the save, which is already complete.
  if (!moved.ok()) Error(ToQ("La planification n'a pas pu suivre le set : " + moved.error));
}

// True means that the calling command may go on. "Oui" passes on SaveFich's result, so a cancelled
// file dialog or a failed write stops the command instead of losing the changes. "Non" goes on
// with pcChange still set; any other answer stops.
bool frmEdition::AskSave() {
  if (!pcChange) return true;
  switch (CurrentDialogs().Show("Les données de ce set de sauvegarde ont changé.\r\nVoulez-vous les sauvegarder ?",
                                MsgIcon::Question, MsgButtons::YesNoCancel)) {
    case MsgAnswer::Yes: return SaveFich(false);
    case MsgAnswer::No: return true;
    default: return false;
  }
}

// ---- commands ----

void frmEdition::New() {
  // The values that follow are the ones a new window starts with: the home folder, the first
  // compression level, three archives.
  if (!AskSave()) return;
  mvkBrowse_->SetText(ToQ(HomeFolder()));
  lisSelect_->clear();
  comCompression_->setCurrentIndex(0);
  lastCompression_ = comCompression_->currentText();
  // If the box was checked, this runs OnCryptClicked, which raises pcChange. The flag must
  // therefore be cleared after the controls are reset.
  chkCrypt_->setChecked(false);
  pcPwd.clear();
  cmdPwd_->hide();
  chkIncludeEmptyFolder_->setTristate(false);
  chkIncludeEmptyFolder_->setChecked(false);
  mvkCompte_->SetValue(3);
  setWindowTitle(QStringLiteral("Zelvane"));
  // With the path empty, the next save asks for a name and the entries that need a file are
  // disabled by UpdateSavedEntries.
  currentSetPath_.clear();
  pcChange = false;
  UpdateSavedEntries();
  quand_->ShowSet({});
}

void frmEdition::Open() {
  // Asked before the file dialog, so that unsaved changes are settled before another set is
  // chosen.
  if (!AskSave()) return;
  const QString path =
      CurrentDialogs().GetOpenFileName(this, QStringLiteral("Ouvrir un set de sauvegarde"), QString::fromUtf8(kFilter),
                                       FileDialogFolder(currentSetPath_));
  // An empty path means that the dialog was cancelled; the current set stays in the window.
  if (path.isEmpty()) return;
  RememberFileDialogFolder(path);
  OpenFich(ToQ(GetLongPath(Std(path))), true);
}

// `i` goes from 1 to 4, as in the menu.
void frmEdition::OpenRecent(int i) {
  if (!AskSave()) return;
  OpenFich(MRUPath(mru_, i), true);
}

void frmEdition::Run() {
  // "Non" here still runs the set, with its unsaved changes.
  if (!AskSave()) return;
  if (mvkBrowse_->Text().isEmpty()) {
    Error(QStringLiteral("Spécifiez un répertoire destination."));
    mvkBrowse_->setFocus();
    return;
  }
  if (lisSelect_->topLevelItemCount() == 0) {
    Error(QStringLiteral("Spécifiez un ou des fichiers source."));
    return;
  }
  // Read after AskSave, which may just have given the set a name.
  const bool unnamed = currentSetPath_.isEmpty();
  if (unnamed) {
    if (CurrentDialogs().Show("Ce set de sauvegarde n'a pas de nom.\r\nPar défaut, Zelvane va produire un fichier zip "
                              "de nom 'Sans Titre'.\r\nContinuer ?",
                              MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
      return;
    // A temporary name for the run, taken away again below. No path out of the method lies between
    // the two.
    currentSetPath_ = QStringLiteral("Sans Titre.zlv");
  }
  // The run takes the set as the window shows it, unsaved changes included.
  EditorSet set;
  set.destination = Std(mvkBrowse_->Text());
  set.setFileName = GetNamePart(ToFileName(currentSetPath_));
  // Left unset for an unnamed set: "Sans Titre.zlv" names its archive but is not a file that
  // exists for it.
  if (!unnamed) set.setPath = ToFileName(currentSetPath_);
  // The control was limited to 1 to 9, so the narrower type loses nothing.
  set.kept = static_cast<std::int16_t>(mvkCompte_->Value());
  set.compressionIndex = comCompression_->currentIndex();
  set.encrypt = chkCrypt_->isChecked();
  set.password = Std(pcPwd);
  // The undetermined state counts as 1 for a run, whereas ShownSet keeps it apart as 2 for the
  // file.
  set.includeEmptyFolders = chkIncludeEmptyFolder_->checkState() == Qt::Unchecked ? 0 : 1;
  for (int i = 0; i < lisSelect_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = lisSelect_->topLevelItem(i);
    // Whether a row is a folder tree comes from its image index, and its letter is reduced to 'X'
    // or 'B'.
    set.rows.push_back({Std(row->text(0)), row->data(0, kImageIndexRole).toInt() == ImageStore::kFolderTree,
                        row->text(1) == QStringLiteral("X") ? 'X' : 'B'});
  }
  // A saved set's own exclusions; an unnamed one leaves out caches and trash alone.
  const ExclusionSettings exclusions =
      unnamed ? ExclusionSettings{} : LoadExclusions(GetLongPath(ToFileName(currentSetPath_)));
  // The set and its exclusions are copied into the function, so the run does not depend on the
  // controls once it is prepared. The exclusions are given to the run before PrepareFromEditor, so
  // that they are in place while it is prepared.
  frmExecution window(
      [set, exclusions](BackupRun& run, ZipSetup& zip, RunReporter& reporter, std::string& password) {
        run.SetExclusions(exclusions);
        return PrepareFromEditor(set, run, zip, reporter, password);
      },
      this);
  // A saved set's archives go to its off-site copy too.
  if (!unnamed) window.SetRemoteOf(GetLongPath(ToFileName(currentSetPath_)));
  // exec() returns when the run's window closes, and until then the editor takes no input.
  window.setWindowModality(Qt::ApplicationModal);
  window.exec();
  // Without this, the next save would take "Sans Titre.zlv" for a name the user chose and write
  // there without asking.
  if (unnamed) currentSetPath_.clear();
  // The run that just ended may have changed the last-run line.
  quand_->Refresh();
}

void frmEdition::AddSources() {
  if (onAddSources) onAddSources(*this);
}

void frmEdition::RemoveSources() {
  QTreeWidgetItem* root = lisSelect_->invisibleRootItem();
  // The selection is noted before the rows are taken out, because an item outside the list no
  // longer reports itself as selected.
  std::vector<bool> selected(static_cast<std::size_t>(root->childCount()));
  int first = -1;
  for (int i = 0; i < root->childCount(); ++i)
    if ((selected[static_cast<std::size_t>(i)] = root->child(i)->isSelected()) && first < 0) first = i;
  // With nothing selected, the list and the change flag stay as they are.
  if (first < 0) return;
  // The rows are all taken out and those kept put back: one change of the
  // view, where deleting the rows one by one costs a change per row.
  lisSelect_->setUpdatesEnabled(false);
  // takeChildren hands the rows over to this method, so each must be deleted or put back, as the
  // loop does. With five rows of which 1 and 3 are selected, `first` is 1 and rows 0, 2 and 4 are
  // kept; the kept row at index 1, the old row 2, becomes current. If the last row alone goes, the
  // index is held to the new last row.
  const QList<QTreeWidgetItem*> rows = root->takeChildren();
  QList<QTreeWidgetItem*> kept;
  kept.reserve(rows.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (selected[static_cast<std::size_t>(i)]) delete rows[i];
    else kept << rows[i];
  }
  lisSelect_->addTopLevelItems(kept);
  // The row that follows the first removed one becomes current.
  if (!kept.isEmpty()) lisSelect_->setCurrentItem(kept[std::min<qsizetype>(first, kept.size() - 1)], 0,
                                                   QItemSelectionModel::NoUpdate);
  // Drawing was held off since before the rows were taken, so the view does not show the empty
  // list in between.
  lisSelect_->setUpdatesEnabled(true);
  pcChange = true;
}

void frmEdition::Help() {
  if (onHelp) onHelp(this);
}

void frmEdition::FileAssociation() {
  if (onFileAssociation) onFileAssociation();
}

void frmEdition::About() {
  if (onAbout) onAbout(this);
}

// Returning true stops the key here, so the list does not also act on it. Other keys, and events
// of other objects, follow the usual path.
bool frmEdition::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lisSelect_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete) {
      RemoveSources();
      return true;
    }
    if (key == Qt::Key_Insert) {
      AddSources();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void frmEdition::closeEvent(QCloseEvent* event) {
  // Each way of closing the window comes here, the menu's "Quitter" included. Ignoring the event
  // keeps the window open when the user cancels or the save fails.
  if (AskSave()) event->accept();
  else event->ignore();
}

}  // namespace zelvane

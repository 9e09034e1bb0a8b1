#include "editor/frmaddfiles.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include <climits>
#include <vector>

#include "controls/accessible.h"
#include "controls/cvsplitter.h"
#include "controls/filenames.h"
#include "controls/mvkfichier.h"
#include "controls/mvkrepertoire.h"
#include "controls/twips.h"
#include "core/paths.h"
#include "core/setfile.h"
#include "editor/dialogkeys.h"
#include "editor/frmedition.h"
#include "platform/dialogs.h"
#include "platform/settings.h"

namespace zelvane {
namespace {

const QString kSection = QStringLiteral("Adding");

// The inner size of the window, in twips: the controls' extent and a margin
// below the buttons.
constexpr int kInnerWidth = 8775;
constexpr int kInnerHeight = 6810;
// The row of the hidden items' box, between the panes and the buttons.
constexpr int kHiddenRow = 330;

void DrawButton(QPainter& p, const QRect& r, bool pressed, bool details) {
  p.fillRect(r, pressed ? QColor(0xd8, 0xd8, 0xd8) : QColor(0xf0, 0xf0, 0xf0));
  const QColor light(Qt::white), dark(0x80, 0x80, 0x80), darker(0x40, 0x40, 0x40);
  p.setPen(pressed ? darker : light);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(pressed ? light : darker);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  // The glyph: small squares and lines, in two columns for the list, one row
  // of wide lines with a column mark for the details.
  const int shift = pressed ? 1 : 0;
  const int x0 = r.left() + 5 + shift, y0 = r.top() + 5 + shift;
  p.setPen(Qt::black);
  for (int i = 0; i < 3; ++i) {
    const int y = y0 + i * 4;
    if (details) {
      p.fillRect(x0, y, 2, 2, QColor(0, 0, 0x80));
      p.drawLine(x0 + 3, y, x0 + 7, y);
      p.drawLine(x0 + 9, y, x0 + 12, y);
    } else {
      p.fillRect(x0, y, 2, 2, QColor(0, 0, 0x80));
      p.drawLine(x0 + 3, y, x0 + 5, y);
      p.fillRect(x0 + 7, y, 2, 2, QColor(0, 0, 0x80));
      p.drawLine(x0 + 10, y, x0 + 12, y);
    }
  }
}

}  // namespace

QPixmap ViewPicture(int resource) {
  QPixmap picture(46, 22);
  picture.fill(QColor(0xf0, 0xf0, 0xf0));
  QPainter p(&picture);
  DrawButton(p, QRect(0, 0, 22, 21), resource == 11, false);
  DrawButton(p, QRect(23, 0, 22, 21), resource == 12, true);
  return picture;
}

frmAddFiles::frmAddFiles(frmEdition& editor)
    : QDialog(&editor, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      editor_(editor) {
  setObjectName(QStringLiteral("frmAddFiles"));
  setWindowTitle(QStringLiteral("Ajout de données"));
  BuildControls();

  // The view, with its picture.
  bool ok = false;
  int view = GetSetting(kSection, QStringLiteral("View"), QStringLiteral("3")).toInt(&ok);
  if (!ok || (view != mvkFichier::lvwList && view != mvkFichier::lvwReport)) view = mvkFichier::lvwReport;
  mvkFich_->SetView(view);
  ShowViewPicture(view);

  // Hidden items, out of the way until asked.
  const bool hidden = GetSetting(kSection, QStringLiteral("Hidden"), QStringLiteral("0")) == QStringLiteral("1");
  chkElementsCaches_->setChecked(hidden);
  mvkRep_->SetShowHidden(hidden);
  mvkFich_->SetShowHidden(hidden);
  connect(chkElementsCaches_, &QCheckBox::toggled, this, &frmAddFiles::ShowHidden);
  auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
  connect(toggle, &QShortcut::activated, chkElementsCaches_, &QCheckBox::toggle);

  // The folder last shown; the tree reports it and the list follows.
  connect(mvkRep_, &mvkRepertoire::OnPathChange, this, &frmAddFiles::OnPathChange);
  mvkRep_->OpenAFolderOrHome(GetSetting(kSection, QStringLiteral("Folder"), FromFileName(HomeFolder())));

  // The splitter between the tree and the list.
  // The room kept below the panes is taken from the designed tree before the
  // first layout stretches it.
  const int top = mvkRep_->y();
  const int below = height() - mvkRep_->y() - mvkRep_->height();
  splitter_ = new cVSplitter({}, this);
  splitter_->SetControls(this, mvkRep_, mvkFich_, Frame1_);
  splitter_->SetHeightOffset(below);
  splitter_->SetTop(top);
  splitter_->SetTrackSplit(true);
  Frame1_->setVisible(true);
}

frmAddFiles::~frmAddFiles() = default;

void frmAddFiles::BuildControls() {
  auto px = [this](double twips) { return TwipsToPixelsX(this, twips); };
  auto py = [this](double twips) { return TwipsToPixelsY(this, twips); };
  auto place = [&](QWidget* w, const char* name, double x, double y, double cx, double cy) {
    w->setObjectName(QString::fromUtf8(name));
    w->setGeometry(px(x), py(y), px(cx), py(cy));
  };
  setFixedSize(px(kInnerWidth), py(kInnerHeight));

  fraChoix_ = new QGroupBox(QStringLiteral("Type de sélection"), this);
  place(fraChoix_, "fraChoix", 0, 0, 7500, 870);
  optChoix_[0] = new QRadioButton(QStringLiteral("Sélection d'un ou plusieurs fichiers individuellement"), fraChoix_);
  place(optChoix_[0], "optChoix(0)", 200, 240, 4185, 195);
  optChoix_[1] = new QRadioButton(QStringLiteral("Sélection d'un répertoire"), fraChoix_);
  place(optChoix_[1], "optChoix(1)", 200, 570, 2085, 195);
  lblMasque_ = new QLabel(QStringLiteral("Masque:"), fraChoix_);
  place(lblMasque_, "lblMasque", 2760, 570, 645, 195);
  txtMask_ = new QLineEdit(QStringLiteral("*.*"), fraChoix_);
  place(txtMask_, "txtMask", 3540, 510, 1035, 300);
  txtMask_->setAlignment(Qt::AlignCenter);
  txtMask_->setEnabled(false);
  chkSsRep_ = new QCheckBox(QStringLiteral("Inclure les sous-répertoires"), fraChoix_);
  place(chkSsRep_, "chkSsRep", 4800, 525, 2370, 300);
  chkSsRep_->setChecked(true);
  chkSsRep_->setEnabled(false);
  optChoix_[0]->setChecked(true);

  // The desktop's font is wider than the one the layout was drawn for: each
  // caption gets the room it needs, and the controls after it on its line move
  // right as much as needed. The mask's box keeps its designed width (its
  // hint is for a long text) but gets the height its font needs.
  auto fit = [this](QWidget* w) {
    if (w != txtMask_ && w->sizeHint().width() > w->width()) w->resize(w->sizeHint().width(), w->height());
    if (w->sizeHint().height() > w->height()) w->setGeometry(w->x(), w->y() - (w->sizeHint().height() - w->height()) / 2,
                                                            w->width(), w->sizeHint().height());
  };
  fit(optChoix_[0]);
  int right = 0;
  for (QWidget* w : {static_cast<QWidget*>(optChoix_[1]), static_cast<QWidget*>(lblMasque_),
                     static_cast<QWidget*>(txtMask_), static_cast<QWidget*>(chkSsRep_)}) {
    fit(w);
    if (w->x() < right) w->move(right, w->y());
    right = w->x() + w->width() + px(90);
  }
  int frameRight = 0;
  for (QWidget* w : fraChoix_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    frameRight = std::max(frameRight, w->x() + w->width() + px(90));
  if (frameRight > fraChoix_->width()) fraChoix_->resize(frameRight, fraChoix_->height());

  imaView_ = new QLabel(this);
  place(imaView_, "imaView", 7560, 480, 690, 330);
  imaView_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  imaView_->setCursor(Qt::PointingHandCursor);
  imaView_->setToolTip(QStringLiteral("Liste ou détails"));
  imaView_->installEventFilter(this);
  if (fraChoix_->geometry().right() >= imaView_->x()) imaView_->move(fraChoix_->geometry().right() + px(60), imaView_->y());

  mvkRep_ = new mvkRepertoire(this);
  place(mvkRep_, "mvkRep", 0, 960, 3255, 4935);

  Frame1_ = new QFrame(this);
  place(Frame1_, "Frame1", 3600, 1440, 975, 1335);
  Frame1_->setFrameShape(QFrame::NoFrame);
  Frame1_->setBackgroundRole(QPalette::Base);
  Frame1_->setAutoFillBackground(true);
  Frame1_->setVisible(false);

  mvkFich_ = new mvkFichier(this);
  place(mvkFich_, "mvkFich", 3360, 960, 5415, 4935);
  mvkFich_->SetLabelWrap(true);
  mvkFich_->SetMultiSelect(true);
  mvkFich_->SetColNameWidth(2300.031f);
  mvkFich_->SetColSizeWidth(899.717f);
  mvkFich_->SetColTypeWidth(2000.126f);
  mvkFich_->SetColDateWidth(1000.063f);
  mvkFich_->SetSorted(true);
  connect(mvkFich_, &mvkFichier::ColumnClick, this, &frmAddFiles::OnColumnClick);

  chkElementsCaches_ = new QCheckBox(QStringLiteral("Afficher les éléments cachés"), this);
  place(chkElementsCaches_, "chkElementsCaches", 60, 5955, 3195, 300);
  chkElementsCaches_->setToolTip(QStringLiteral("Ctrl+H"));
  if (chkElementsCaches_->sizeHint().width() > chkElementsCaches_->width())
    chkElementsCaches_->resize(chkElementsCaches_->sizeHint().width(), chkElementsCaches_->height());

  cmdOK_ = new QPushButton(QStringLiteral("&OK"), this);
  place(cmdOK_, "cmdOK", 2160, 6000 + kHiddenRow, 1575, 375);
  cmdAnnuler_ = new QPushButton(QStringLiteral("&Annuler"), this);
  place(cmdAnnuler_, "cmdAnnuler", 5040, 6000 + kHiddenRow, 1575, 375);
  // Neither button answers Enter.
  cmdOK_->setAutoDefault(false);
  cmdAnnuler_->setAutoDefault(false);
  // A top row grown with its font widens the window, and the file list with
  // it: nothing is cut at the right.
  const int wanted = imaView_->geometry().right() + 1 + px(120);
  if (wanted > width()) {
    mvkFich_->resize(mvkFich_->width() + wanted - width(), mvkFich_->height());
    setFixedSize(wanted, height());
  }
  ClearFrameTitle();

  connect(optChoix_[0], &QRadioButton::clicked, this, &frmAddFiles::OnChoice);
  connect(optChoix_[1], &QRadioButton::clicked, this, &frmAddFiles::OnChoice);
  connect(cmdOK_, &QPushButton::clicked, this, &frmAddFiles::OnOK);
  connect(cmdAnnuler_, &QPushButton::clicked, this, &QDialog::reject);

  DescribeControls(this, {
      {"fraChoix", "Type de sélection", "Ajouter des fichiers choisis un à un, ou un répertoire avec un masque"},
      {"optChoix(0)", "Sélection d'un ou plusieurs fichiers individuellement",
       "Ajoute une ligne par fichier sélectionné dans la liste des fichiers"},
      {"optChoix(1)", "Sélection d'un répertoire",
       "Ajoute une ligne pour le répertoire choisi dans l'arborescence, avec le masque"},
      {"lblMasque", "Masque", "Le masque des fichiers du répertoire à prendre"},
      {"txtMask", "Masque", "Les fichiers du répertoire à prendre : * remplace des caractères, ? un seul"},
      {"chkSsRep", "Inclure les sous-répertoires", "Prend aussi les fichiers des répertoires contenus"},
      {"imaView", "Affichage de la liste", "Bascule la liste des fichiers entre liste et détails"},
      {"mvkRep", "Arborescence des répertoires", "Choisit le répertoire dont les fichiers sont listés"},
      {"mvkRep/treRep", "Arborescence des répertoires", "Choisit le répertoire dont les fichiers sont listés"},
      {"mvkFich", "Fichiers du répertoire", "Les fichiers du répertoire choisi ; Ctrl+clic en sélectionne plusieurs"},
      {"chkElementsCaches", "Afficher les éléments cachés",
       "Montre les fichiers et répertoires dont le nom commence par un point (Ctrl+H) ; ils sont sauvegardés "
       "dans tous les cas"},
      {"cmdOK", "OK", "Ajoute les lignes choisies au set et ferme la fenêtre"},
      {"cmdAnnuler", "Annuler", "Ferme la fenêtre sans rien ajouter"},
  });
  lblMasque_->setBuddy(txtMask_);
  // Both views of the file list.
  for (QWidget* view : mvkFich_->findChildren<QWidget*>(QStringLiteral("LisFich"))) {
    view->setAccessibleName(QStringLiteral("Fichiers du répertoire"));
    view->setAccessibleDescription(
        QStringLiteral("Les fichiers du répertoire choisi ; Ctrl+clic en sélectionne plusieurs"));
  }
}

// The frame's title in the desktop's font may reach below the designed first
// row: each row of the frame starts below what is above it, the frame grows
// to hold them, and the panes and buttons move down as much, the window too.
void frmAddFiles::ClearFrameTitle() {
  fraChoix_->ensurePolished();
  const QRect inside = fraChoix_->contentsRect();
  const std::vector<std::vector<QWidget*>> rows = {{optChoix_[0]}, {optChoix_[1], lblMasque_, txtMask_, chkSsRep_}};
  int free = inside.top();  // the first line free below the title or the row above
  for (const auto& row : rows) {
    int top = INT_MAX, bottom = 0;
    for (const QWidget* w : row) top = std::min(top, w->y());
    const int shift = std::max(0, free - top);
    for (QWidget* w : row) {
      w->move(w->x(), w->y() + shift);
      bottom = std::max(bottom, w->geometry().bottom());
    }
    free = bottom + 3;
  }
  const int grow = std::max(0, free - 1 + (fraChoix_->height() - inside.bottom()) - fraChoix_->height());
  if (grow == 0) return;
  fraChoix_->resize(fraChoix_->width(), fraChoix_->height() + grow);
  for (QWidget* w : std::initializer_list<QWidget*>{mvkRep_, Frame1_, mvkFich_, chkElementsCaches_, cmdOK_, cmdAnnuler_})
    w->move(w->x(), w->y() + grow);
  setFixedSize(width(), height() + grow);
}

// The list always shows the tree's folder, with nothing selected.
void frmAddFiles::OnPathChange(const QString& newPath) {
  mvkFich_->SetPath(newPath);
  mvkFich_->ClearSelected();
}

// A click on the sorting column flips the order; on another column, the list
// sorts by it in the same order.
void frmAddFiles::OnColumnClick(int column) {
  if (column == mvkFich_->SortKey() + 1) {
    mvkFich_->SetSortOrder(mvkFich_->SortOrder() == 0 ? 1 : 0);
  } else {
    mvkFich_->SetSortKey(column - 1);
  }
}

void frmAddFiles::OnChoice() {
  const bool folderMode = optChoix_[1]->isChecked();
  txtMask_->setEnabled(folderMode);
  chkSsRep_->setEnabled(folderMode);
}

void frmAddFiles::SwitchView() {
  const int view = mvkFich_->View() == mvkFichier::lvwReport ? mvkFichier::lvwList : mvkFichier::lvwReport;
  mvkFich_->SetView(view);
  ShowViewPicture(view);

  // Hidden items, out of the way until asked.
  const bool hidden = GetSetting(kSection, QStringLiteral("Hidden"), QStringLiteral("0")) == QStringLiteral("1");
  chkElementsCaches_->setChecked(hidden);
  mvkRep_->SetShowHidden(hidden);
  mvkFich_->SetShowHidden(hidden);
  connect(chkElementsCaches_, &QCheckBox::toggled, this, &frmAddFiles::ShowHidden);
  auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
  connect(toggle, &QShortcut::activated, chkElementsCaches_, &QCheckBox::toggle);
  SaveSetting(kSection, QStringLiteral("View"), QString::number(view));
}

// Both panes follow the box, and the choice is remembered at once.
void frmAddFiles::ShowHidden(bool on) {
  mvkRep_->SetShowHidden(on);
  mvkFich_->SetShowHidden(on);
  SaveSetting(kSection, QStringLiteral("Hidden"), on ? QStringLiteral("1") : QStringLiteral("0"));
}

void frmAddFiles::ShowViewPicture(int view) {
  viewResource_ = view + 9;
  imaView_->setPixmap(ViewPicture(viewResource_));
}

void frmAddFiles::OnOK() {
  if (optChoix_[0]->isChecked()) {
    QList<int> chosen;
    for (int row = 0; row < mvkFich_->ListItemCount(); ++row)
      if (mvkFich_->ItemSelected(row)) chosen << row;
    if (chosen.isEmpty()) {
      const MsgAnswer answer = CurrentDialogs().Show(
          "Vous avez choisi la sélection individuelle de fichiers, sans effectuer de sélection.\r\n"
          "Revenir à la sélection ?",
          MsgIcon::Question, MsgButtons::YesNo);
      if (answer != MsgAnswer::No) return;
      reject();
      return;
    }
    QStringList paths;
    for (int row : chosen) paths << JoinName(mvkFich_->Path(), mvkFich_->ItemText(row));
    // A name the set file cannot hold adds nothing; the selection stays.
    for (const QString& path : paths) {
      if (const QString refusal = NotUtf8Refusal(path); !refusal.isEmpty()) {
        CurrentDialogs().Show(refusal.toStdString(), MsgIcon::Error, MsgButtons::Ok);
        return;
      }
    }
    for (const QString& path : paths) editor_.AppendSource('X', path);
  } else {
    const QString mask = txtMask_->text();
    std::string refusal;
    if (mask.isEmpty()) {
      refusal = "Spécifier un masque de sélection.";
    } else if (mask.contains(u'/')) {
      refusal = "Le masque ne peut pas contenir de « / » : il s'applique aux fichiers du répertoire choisi.";
    } else if (mvkRep_->Path().isEmpty()) {
      refusal = "Choisissez d'abord un répertoire dans l'arborescence.";
    } else if (const QString notUtf8 = NotUtf8Refusal(mvkRep_->Path()); !notUtf8.isEmpty()) {
      CurrentDialogs().Show(notUtf8.toStdString(), MsgIcon::Error, MsgButtons::Ok);
      return;
    }
    if (!refusal.empty()) {
      CurrentDialogs().Show(refusal, MsgIcon::Error, MsgButtons::Ok);
      if (!mvkRep_->Path().isEmpty() || mask.isEmpty() || mask.contains(u'/')) txtMask_->setFocus();
      return;
    }
    const QString path = JoinName(mvkRep_->Path(), mask);
    editor_.AppendSource(chkSsRep_->isChecked() ? 'A' : 'B', path);
  }
  editor_.pcChange = true;
  accept();
}

// Every way out remembers the folder the tree shows, or, when its path is not
// UTF-8 (the settings file could not hold it), its nearest folder that is.
void frmAddFiles::done(int result) {
  QString folder = mvkRep_->Path();
  while (!IsValidNameText(folder)) folder = folder.section(u'/', 0, -2);
  SaveSetting(kSection, QStringLiteral("Folder"), folder.isEmpty() ? QStringLiteral("/") : folder);
  QDialog::done(result);
}

// Enter and Escape do nothing special here; Escape still cancels a drag of
// the splitter, which sees it first.
void frmAddFiles::keyPressEvent(QKeyEvent* event) {
  if (!SwallowEnterAndEscape(event)) QDialog::keyPressEvent(event);
}

bool frmAddFiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imaView_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    SwitchView();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zelvane

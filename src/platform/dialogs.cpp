/*
 * Shows message boxes, file dialogs, prompts and reports, each blocking until it is answered.
 * Callers reach them through CurrentDialogs, which returns the object installed by SetDialogs or
 * else one built-in instance. The file dialogs remember nothing themselves: a caller gets the
 * starting folder from FileDialogFolder and hands the chosen path to RememberFileDialogFolder, and
 * the two share one settings key.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <optional>
#include <vector>

#include "core/setfile.h"
#include "platform/settings.h"

namespace zelvane {
namespace {

// Not owned: whoever installs an object keeps it alive until SetDialogs is called again.
Dialogs* g_override = nullptr;

// The folder last chosen in an open or save dialog.
const QString kDialogsSection = QStringLiteral("Dialogs");
const QString kLastFolderKey = QStringLiteral("LastFolder");

QMessageBox::Icon ToQt(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// The picture a message box shows for `icon`.
std::optional<QStyle::StandardPixmap> StylePixmap(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Information: return QStyle::SP_MessageBoxInformation;
    case MsgIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case MsgIcon::Error: return QStyle::SP_MessageBoxCritical;
    case MsgIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case MsgIcon::None: break;
  }
  return std::nullopt;
}

}  // namespace

// Works from a table of captions, roles and answers: the buttons are made from it in order, and
// the one clicked is looked up by its index. "\r" is removed because texts come with "\r\n"
// breaks, so "a\r\nb" is shown as "a\nb".
MsgAnswer Dialogs::Show(const std::string& text, MsgIcon icon, MsgButtons buttons) {
  QMessageBox box(ToQt(icon), QStringLiteral("Zelvane"), QString::fromStdString(text).remove('\r'),
                  QMessageBox::NoButton, QApplication::activeWindow());
  struct Choice {
    const char* caption;
    QMessageBox::ButtonRole role;
    MsgAnswer answer;
  };
  std::vector<Choice> choices;
  switch (buttons) {
    // Access keys as Qt's own French boxes have them: "N" answers "Non".
    case MsgButtons::Ok: choices = {{"&OK", QMessageBox::AcceptRole, MsgAnswer::Ok}}; break;
    case MsgButtons::OkCancel:
      choices = {{"&OK", QMessageBox::AcceptRole, MsgAnswer::Ok}, {"&Annuler", QMessageBox::RejectRole, MsgAnswer::Cancel}};
      break;
    case MsgButtons::YesNo:
      choices = {{"&Oui", QMessageBox::YesRole, MsgAnswer::Yes}, {"&Non", QMessageBox::NoRole, MsgAnswer::No}};
      break;
    case MsgButtons::YesNoCancel:
      choices = {{"&Oui", QMessageBox::YesRole, MsgAnswer::Yes},
                 {"&Non", QMessageBox::NoRole, MsgAnswer::No},
                 {"&Annuler", QMessageBox::RejectRole, MsgAnswer::Cancel}};
      break;
  }
  std::vector<QAbstractButton*> made;
  // made[i] must stay the button of choices[i], since the answer is found through that shared
  // index.
  for (const auto& choice : choices) made.push_back(box.addButton(QString::fromUtf8(choice.caption), choice.role));
  // The first choice is the default, so Enter answers Ok or Yes. The cast holds because addButton
  // with a caption creates a QPushButton.
  box.setDefaultButton(static_cast<QPushButton*>(made.front()));
  // Escape and the close box answer like "Annuler", or like the only button there is.
  box.setEscapeButton(buttons == MsgButtons::YesNo ? nullptr : made.back());
  // For YesNo no escape button was named, which leaves Qt's own search; it settles on the single
  // button with NoRole, "Non".
  box.exec();
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return choices[i].answer;
  // Reached when no button of the table was clicked; the last choice is the most cautious one
  // offered: Cancel, No, or the lone Ok.
  return choices.back().answer;
}

// Reads the parts in pairs of name and patterns. "Sets (*.zlv)|*.zlv|Tous (*.*)|*.*" gives "Sets
// (*.zlv);;Tous (*)": the name is cut at its first " (" and the patterns are put back in Qt's
// form, with spaces for ";". A last part without a partner is dropped, and an empty filter gives
// an empty result.
QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QStringLiteral("*.*"), QStringLiteral("*")).replace(';', ' ');
    out << parts[i].section(" (", 0, 0) + " (" + patterns + ")";
  }
  return out.join(QStringLiteral(";;"));
}

QString Dialogs::GetOpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& folder) {
  return QFileDialog::getOpenFileName(parent, title, folder, QtFileFilter(filter), nullptr, QFileDialog::ReadOnly);
}

QString Dialogs::GetSaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& folder) {
  // The name is taken as typed: no extension is added.
  return QFileDialog::getSaveFileName(parent, title, folder, QtFileFilter(filter));
}

QString FileDialogFolder(const QString& setPath) {
  // Relative paths are refused because QFileInfo would resolve them against the working directory.
  const auto existing = [](const QString& folder) {
    return !folder.isEmpty() && QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir();
  };
  if (!setPath.isEmpty()) {
    const QString folder = QFileInfo(setPath).absolutePath();
    // setPath itself is tested too: absolutePath() turns a bare "x.zlv" into the working
    // directory, which would pass existing() though the set names no folder.
    if (QDir::isAbsolutePath(setPath) && existing(folder)) return folder;
  }
  const QString last = GetSetting(kDialogsSection, kLastFolderKey);
  // The remembered folder may have been removed since it was stored, so it is checked at each use.
  if (existing(last)) return last;
  return QString::fromStdString(HomeFolder());
}

void RememberFileDialogFolder(const QString& chosenPath) {
  // An empty path means the dialog was cancelled; the folder remembered earlier stays.
  if (chosenPath.isEmpty()) return;
  SaveSetting(kDialogsSection, kLastFolderKey, QFileInfo(chosenPath).absolutePath());
}

int Dialogs::Choose(const QString& text, const QStringList& buttons, const QString& checkBox, bool& checked,
                    int defaultButton) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Zelvane"), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);  // names may hold "<" or "&"
  std::vector<QAbstractButton*> made;
  for (const QString& caption : buttons) made.push_back(box.addButton(caption, QMessageBox::AcceptRole));
  // An index outside the buttons sets no default and leaves the choice to Qt.
  if (defaultButton >= 0 && defaultButton < static_cast<int>(made.size()))
    box.setDefaultButton(static_cast<QPushButton*>(made[static_cast<std::size_t>(defaultButton)]));
  QCheckBox* check = nullptr;
  if (!checkBox.isEmpty()) {
    check = new QCheckBox(checkBox, &box);
    check->setChecked(checked);
    box.setCheckBox(check);
  }
  box.exec();
  // Written back whichever way the box ended, even when -1 is returned; without a check box the
  // caller's value is untouched.
  if (check != nullptr) checked = check->isChecked();
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return static_cast<int>(i);
  return -1;
}

void Dialogs::ShowReport(const QString& text, const std::vector<ReportList>& lists, MsgIcon icon) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName(QStringLiteral("dlgRapport"));
  dialog.setWindowTitle(QStringLiteral("Zelvane"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* top = new QHBoxLayout;
  // MsgIcon::None has no picture, and the text then takes the whole row.
  if (const auto kind = StylePixmap(icon)) {
    auto* picture = new QLabel(&dialog);
    const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
    picture->setPixmap(dialog.style()->standardIcon(*kind, nullptr, &dialog).pixmap(side, side));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
  }
  auto* message = new QLabel(text, &dialog);
  message->setObjectName(QStringLiteral("lblRapport"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(message, 1);
  layout->addLayout(top);
  const QRect screen = (dialog.screen() != nullptr ? dialog.screen() : QGuiApplication::primaryScreen())->availableGeometry();
  for (const ReportList& list : lists) {
    // An empty list is left out together with its heading. The height below relies on this, as it
    // measures row 0.
    if (list.lines.isEmpty()) continue;
    auto* heading = new QLabel(list.heading, &dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    auto* lines = new QListWidget(&dialog);
    lines->addItems(list.lines);
    for (int i = 0; i < lines->count(); ++i) lines->item(i)->setToolTip(list.lines[i]);
    lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lines->setSelectionMode(QAbstractItemView::ExtendedSelection);  // copied with Ctrl+C
    // As tall as its lines, up to a few; the rest scrolls.
    const int rows = std::min<int>(static_cast<int>(list.lines.size()), 8);
    // 3 lines give 3 rows and 200 lines give 8. Both frame edges and the horizontal scroll bar are
    // added so that they do not eat into the last row.
    lines->setMaximumHeight(lines->sizeHintForRow(0) * rows + 2 * lines->frameWidth() +
                            lines->horizontalScrollBar()->sizeHint().height());
    heading->setBuddy(lines);
    layout->addWidget(heading);
    layout->addWidget(lines, 1);
  }
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  // Wide enough for its lines when the screen allows, never beyond it.
  dialog.setMaximumSize(screen.size());
  // The width is raised to at least 640, then both sides are cut to nine tenths of the available
  // screen: at most 1728 by 972 on 1920 by 1080. The cut comes last so that a small screen wins
  // over the 640.
  const QSize wanted = dialog.sizeHint().expandedTo(QSize(640, 0));
  dialog.resize(wanted.boundedTo(screen.size() * 9 / 10));
  dialog.exec();
}

// `password` is written only on OK, so a cancelled prompt leaves the caller's value alone. An
// empty entry confirmed with OK still answers true.
bool Dialogs::AskPassword(const QString& text, QString& password) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(QStringLiteral("Zelvane"));
  dialog.setLabelText(text);
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setOkButtonText(QStringLiteral("&OK"));
  dialog.setCancelButtonText(QStringLiteral("&Annuler"));
  if (dialog.exec() != QDialog::Accepted) return false;
  password = dialog.textValue();
  return true;
}

bool Dialogs::AskText(const QString& text, QString& value) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(QStringLiteral("Zelvane"));
  dialog.setLabelText(text);
  dialog.setTextValue(value);
  dialog.setOkButtonText(QStringLiteral("&OK"));
  dialog.setCancelButtonText(QStringLiteral("&Annuler"));
  if (dialog.exec() != QDialog::Accepted) return false;
  // Assigned only after OK; on cancel the proposed text stays in `value`.
  value = dialog.textValue();
  return true;
}

// The override is looked up at each call, so a reference kept across SetDialogs may point to the
// wrong object.
Dialogs& CurrentDialogs() {
  static Dialogs real;
  return g_override != nullptr ? *g_override : real;
}

void SetDialogs(Dialogs* dialogs) { g_override = dialogs; }

}  // namespace zelvane

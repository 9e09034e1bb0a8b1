/*
 * Builds a small modal window with two masked boxes and turns a press of OK into a verdict on
 * them. OnOk calls CheckPwd, which compares the boxes, then tests for an empty entry, then each
 * character, and last the whole password against the cipher keys. A refusal is shown through
 * CurrentDialogs, and the answer decides between clearing both boxes and closing. Nothing is saved
 * here: the caller reads Tag and then Password from the closed window.
 */
#include "editor/frmpwdgive.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>

#include "controls/accessible.h"
#include "controls/twips.h"
#include "core/cp1252.h"
#include "core/setfile.h"
#include "platform/dialogs.h"
#include "platform/settings.h"

namespace zelvane {
namespace {

// Shows every character of a masked box as "*".
class StarMaskStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

// Dialogs::Show drops the "\r" of these texts and keeps "\n" as the line break.
const char* const frmPwdGive::kMismatch = "Mot de passe et sa confirmation différents.\r\nRecommencer ?";
const char* const frmPwdGive::kEmpty = "Saisir un mot de passe.";
const char* const frmPwdGive::kNotStorable =
    "Ce mot de passe ne peut pas être enregistré dans un set de sauvegarde.\r\n"
    "Recommencer avec un autre mot de passe ?";

std::string frmPwdGive::CharacterNotStorable(const QString& character) {
  return "Le caractère « " + character.toStdString() +
         " » ne peut pas être enregistré dans un set de sauvegarde.\r\n"
         "Recommencer avec un autre mot de passe ?";
}

frmPwdGive::frmPwdGive(QWidget* owner) : frmPwdGive(LoadCipherKeys(), owner) {}

// CustomizeWindowHint with only the title hint leaves out the close button, so the window is left
// by its two buttons or Escape.
frmPwdGive::frmPwdGive(const CipherKeys& keys, QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), keys_(keys) {
  setObjectName("frmPwdGive");
  setWindowTitle("Mot de passe");
  setModal(true);
  // Places are in twips, 1440 to the inch: at 96 dots per inch 15 twips make one pixel, so the
  // window of 3450 by 2445 comes to 230 by 163.
  auto px = [this](int x, int y, int w, int h) {
    return QRect(TwipsToPixelsX(this, x), TwipsToPixelsY(this, y), TwipsToPixelsX(this, w), TwipsToPixelsY(this, h));
  };
  setFixedSize(TwipsToPixelsX(this, 3450), TwipsToPixelsY(this, 2445));

  auto* style = new StarMaskStyle;
  // QWidget::setStyle does not take ownership; as a child of the window, the one style serves both
  // boxes and is freed with it.
  style->setParent(this);
  QFont boxFont = font();
  boxFont.setPointSize(12);
  boxFont.setBold(true);
  auto makeBox = [&](const char* name, const QRect& place) {
    auto* box = new QLineEdit(this);
    box->setObjectName(name);
    box->setStyle(style);
    box->setEchoMode(QLineEdit::Password);
    box->setAlignment(Qt::AlignCenter);
    box->setMaxLength(10);
    box->setFont(boxFont);
    box->setGeometry(place);
    return box;
  };
  auto makeLabel = [&](const char* name, const char* text, const QRect& place) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(place.adjusted(-20, -2, 20, 2));  // room for wider desktop fonts
  };
  makeLabel("lblEti(0)", "Saisir un mot de passe...", px(600, 120, 2295, 195));
  txtPwd_ = makeBox("txtPwd", px(960, 360, 1575, 375));
  auto* image = new QLabel(this);
  image->setObjectName("Image1");
  image->setPixmap(QIcon::fromTheme("dialog-password", style->standardIcon(QStyle::SP_MessageBoxInformation))
                       .pixmap(32, 32));
  image->setGeometry(px(120, 720, 480, 480));
  makeLabel("lblEti(1)", "...et sa confirmation", px(600, 1080, 2295, 195));
  txtConfirm_ = makeBox("txtConfirm", px(960, 1320, 1575, 375));

  cmdOK_ = new QPushButton("&OK", this);
  cmdOK_->setObjectName("cmdOK");
  cmdOK_->setDefault(true);
  cmdOK_->setGeometry(px(600, 1920, 975, 375));
  cmdCancel_ = new QPushButton("&Annuler", this);
  cmdCancel_->setObjectName("cmdCancel");
  // Push buttons in a dialog are auto-default and take over the default role when focused; with
  // this off, OK keeps it.
  cmdCancel_->setAutoDefault(false);
  cmdCancel_->setGeometry(px(1800, 1920, 975, 375));
  DescribeControls(this, {
                             {"txtPwd", "Mot de passe", "Le mot de passe du set, dix caractères au plus"},
                             {"txtConfirm", "Confirmation du mot de passe", "Le même mot de passe, une seconde fois"},
                             {"cmdOK", "OK", "Accepte le mot de passe quand les deux saisies sont égales"},
                             {"cmdCancel", "Annuler", "Ferme sans changer le mot de passe"},
                         });
  connect(cmdOK_, &QPushButton::clicked, this, &frmPwdGive::OnOk);
  connect(cmdCancel_, &QPushButton::clicked, this, &QDialog::reject);  // Escape too, through reject()
  txtPwd_->setFocus();
}

// Giving up leaves the typed text in the box, so a caller has to test Tag before using this.
QString frmPwdGive::Password() const { return txtPwd_->text(); }

// The order picks the message: "abc" against an empty box is a mismatch, and only two empty boxes
// reach kEmpty. Any answer but OK counts as giving up. The boxes are left as they are; OnOk clears
// them.
int frmPwdGive::CheckPwd() {
  auto ask = [](const std::string& text) {
    return CurrentDialogs().Show(text, MsgIcon::Error, MsgButtons::OkCancel) == MsgAnswer::Ok ? kRetry : kGiveUp;
  };
  if (txtPwd_->text() != txtConfirm_->text()) return ask(kMismatch);
  if (txtPwd_->text().isEmpty()) return ask(kEmpty);
  // The enciphered form goes on one line of a Windows-1252 file: the user
  // sees only stars, so the character that cannot go there is named.
  const QString typed = txtPwd_->text();
  // Steps by whole characters, not UTF-16 units: in "a😀" (size 3) the second step takes both units
  // at index 1, so the message names the emoji and not half of it.
  for (qsizetype i = 0; i < typed.size();) {
    const qsizetype length = typed[i].isHighSurrogate() && i + 1 < typed.size() ? 2 : 1;
    const QString character = typed.mid(i, length);
    if (!Utf8ToCp1252(character.toStdString())) return ask(CharacterNotStorable(character));
    i += length;
  }
  // Each character has passed by now, so a refusal here concerns the whole password under keys_
  // and no character can be named.
  if (!PasswordStorable(typed.toStdString(), keys_)) return ask(kNotStorable);
  return kAccepted;
}

void frmPwdGive::OnOk() {
  switch (CheckPwd()) {
    case kRetry:
      txtPwd_->clear();
      txtConfirm_->clear();
      txtPwd_->setFocus();
      break;
    case kGiveUp:
      reject();
      break;
    default:
      // Set before accept(), so that whatever reacts to the closing already finds the tag; on the
      // other paths it stays empty.
      tag_ = "OK";
      accept();
      break;
  }
}

}  // namespace zelvane

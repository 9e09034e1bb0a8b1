#include "app/frmabout.h"

#include <pwd.h>
#include <unistd.h>

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <functional>

#include "controls/accessible.h"
#include "controls/twips.h"
#include "core/version.h"
#include "platform/registry/cregistry.h"
#include "platform/settings.h"
#include "platform/shellexec.h"

namespace zelvane {
namespace {

// A label that reports a click of the left button.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
      : QLabel(text, parent), onClick_(std::move(onClick)) {
    // The palette's colour of links, which a dark palette makes light.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Link));
    setPalette(p);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onClick_;
};

// Shows `value` in `label`, cut with "…" when it does not fit the label's
// width; the whole value is then its tool tip.
void ShowElided(QLabel* label, const QString& value) {
  const QString shown = label->fontMetrics().elidedText(value, Qt::ElideRight, label->width());
  label->setText(shown);
  label->setToolTip(shown == value ? QString() : value);
}

// The account's full name: the first field of the password database's comment.
std::string AccountFullName() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_gecos == nullptr) return {};
  const std::string gecos = entry->pw_gecos;
  return gecos.substr(0, gecos.find(','));
}

}  // namespace

std::string GetRegisteredUser() {
  cRegistry registry;
  registry.ClassKey(reg::HKEY_USERS);
  registry.SectionKey(kUserInfoKey);
  if (registry.KeyExists()) {
    registry.ValueKey("DefName");
    const RegValue name = registry.Value();
    if (const auto* text = std::get_if<std::string>(&name)) return *text;
  }
  return AccountFullName();
}

frmAbout::frmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("frmAbout");
  setWindowTitle("A propos de");
  setModal(true);
  setFixedSize(TwipsToPixelsX(this, 5730), TwipsToPixelsY(this, 3825));
  auto px = [this](int x, int y, int w, int h) {
    return QRect(TwipsToPixelsX(this, x), TwipsToPixelsY(this, y), TwipsToPixelsX(this, w), TwipsToPixelsY(this, h));
  };
  // The desktop's font is wider than the one the layout was drawn for: a
  // one-line label grows to the right, up to `rightTwips`, to show its text.
  auto fit = [this](QLabel* l, int rightTwips) {
    const int room = TwipsToPixelsX(this, rightTwips) - l->x();
    l->resize(std::max(l->width(), std::min(l->sizeHint().width(), room)), l->height());
  };
  auto label = [this](const char* name, const QString& text, const QRect& place, bool bold) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    l->setGeometry(place);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (bold) {
      QFont f = l->font();
      f.setBold(true);
      l->setFont(f);
    }
    return l;
  };

  label("lblTitle", QString::fromUtf8(kProductName), px(690, 240, 4845, 480), true);
  label("lblVersion", "Version " + QString::fromUtf8(kProgramVersion.data(), kProgramVersion.size()),
        px(690, 780, 4965, 225), true);
  label("lblDescription", QString::fromUtf8(kFileDescription), px(690, 1125, 4845, 780), true)->setWordWrap(true);
  ShowElided(label("lblUser", QString(), px(120, 2040, 5565, 315), false), QString::fromStdString(GetRegisteredUser()));

  // An etched rule: a dark line over a light line of width 2, in the
  // palette's shades, so that it shows on a dark palette too.
  const int ruleY = TwipsToPixelsY(this, 2640);
  const struct {
    const char* name;
    QPalette::ColorRole role;
    int top;
    int height;
  } lines[] = {{"Line1(0)", QPalette::Mid, ruleY, 1}, {"Line1(1)", QPalette::Light, ruleY + 1, 2}};
  for (const auto& line : lines) {
    auto* rule = new QFrame(this);
    rule->setObjectName(line.name);
    rule->setAutoFillBackground(true);
    QPalette p = rule->palette();
    p.setColor(QPalette::Window, palette().color(line.role));
    rule->setPalette(p);
    rule->setGeometry(TwipsToPixelsX(this, 120), line.top, width() - 2 * TwipsToPixelsX(this, 120), line.height);
  }

  fit(label("lblDisclaimer", QString::fromUtf8(kLegalCopyright), px(240, 2760, 3870, 345), false), 5610);
  label("lblWeb(0)", "Web:", px(240, 3120, 495, 255), false);
  // A link shows as much of its address as fits; a click takes the whole one.
  web_ = GetSetting(kAboutSection, kWebKey, kDefaultWeb);
  mail_ = GetSetting(kAboutSection, kMailKey, kDefaultMail);
  lblWeb1_ = new LinkLabel(web_, this, [this] { OnWebClick(); });
  lblWeb1_->setObjectName("lblWeb(1)");
  lblWeb1_->setGeometry(px(840, 3120, 2175, 255));
  fit(lblWeb1_, 4140);  // up to the OK button
  ShowElided(lblWeb1_, web_);
  label("lblMail(0)", "Mail:", px(240, 3480, 495, 255), false);
  lblMail1_ = new LinkLabel(mail_, this, [this] { OnMailClick(); });
  lblMail1_->setObjectName("lblMail(1)");
  lblMail1_->setGeometry(px(840, 3480, 1335, 255));
  fit(lblMail1_, 5610);
  ShowElided(lblMail1_, mail_);

  auto* cmdOK = new QPushButton("OK", this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);  // Enter; Escape closes the dialog too
  cmdOK->setGeometry(px(4200, 3120, 1260, 345));
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
  Describe(cmdOK, QStringLiteral("OK"), QStringLiteral("Ferme la fenêtre ; Entrée et Échap aussi"));
  cmdOK->setFocus();
}

void frmAbout::OnWebClick() {
  ShellExec(web_.toStdString(), "open", "", "", SW_SHOWDEFAULT, nullptr, false);
}

void frmAbout::OnMailClick() {
  // No space after "mailto:": with one, mail programs get "%20" before the address.
  ShellExec("mailto:" + mail_.toStdString(), "open", "", "", SW_SHOWDEFAULT, nullptr, false);
}

void frmAbout::showEvent(QShowEvent* event) {
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

// The background picture: a soft band behind the texts and the program's
// emblem (a shell over an archive box) in the top-left corner.
void frmAbout::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The band leans a little towards the palette's highlight, so that the
  // texts over it keep the contrast the palette gives them, light or dark.
  const QColor window = palette().color(QPalette::Window), highlight = palette().color(QPalette::Highlight);
  const auto mix = [](int a, int b) { return (a * 5 + b) / 6; };
  const QColor tint(mix(window.red(), highlight.red()), mix(window.green(), highlight.green()),
                    mix(window.blue(), highlight.blue()));
  QLinearGradient band(0, 0, width(), 0);
  band.setColorAt(0, tint);
  band.setColorAt(1, window);
  p.fillRect(QRect(0, 0, width(), TwipsToPixelsY(this, 1950)), band);

  const QRectF box(TwipsToPixelsX(this, 120), TwipsToPixelsY(this, 300), TwipsToPixelsX(this, 480),
                   TwipsToPixelsY(this, 480));
  QPainterPath shell;
  shell.moveTo(box.left(), box.center().y());
  shell.arcTo(box.adjusted(0, 0, 0, box.height() * 0.2), 180, -180);
  shell.closeSubpath();
  p.setPen(QPen(QColor(40, 90, 50), 1.5));
  p.setBrush(QColor(90, 150, 90));
  p.drawPath(shell);
  p.setBrush(QColor(200, 160, 90));
  p.drawRect(QRectF(box.left() + box.width() * 0.1, box.center().y(), box.width() * 0.8, box.height() * 0.45));
}

}  // namespace zelvane

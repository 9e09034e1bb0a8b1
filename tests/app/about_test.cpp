// The about box: its texts and layout, the registered user, the two links
// opened through ShellExec, and the keys that close it; ShellExec's messages.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/frmabout.h"
#include "platform/registry/cregistry.h"
#include "platform/settings.h"
#include "platform/shellexec.h"
#include "controls/twips.h"
#include "support/gui_checks.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane::test {
namespace {

// One call that reached the fixture's opener, kept for the test to compare.
struct Opened {
  std::string file;
  std::string operation;
};

// Gives each test its own registry store in a temporary folder and an opener that records calls
// instead of starting a program. TearDown undoes both, and puts back the two addresses that some
// tests change, since another test expects the defaults.
class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::SetStorePath(dir.str() + "/registry.sqlite");
    // `result` is read at each call, not when the opener is set, so a test can change the answer
    // between two clicks.
    SetShellOpener([this](const std::string& file, const std::string& operation) {
      opened.push_back({file, operation});
      return result;
    });
  }
  void TearDown() override {
    // The recording opener holds a pointer to this fixture and must be gone before the fixture is
    // destroyed.
    SetShellOpener({});
    reg::SetStorePath("");
    SaveSetting(kAboutSection, kWebKey, kDefaultWeb);
    SaveSetting(kAboutSection, kMailKey, kDefaultMail);
  }
  static QLabel* Label(QWidget& w, const char* name) { return w.findChild<QLabel*>(name); }
  // Writes the name into the test's own store. Place, value name and type are set first, as
  // Value(name) relies on them. Callers do this before they build the box.
  static void SetRegisteredUser(const std::string& name) {
    cRegistry r;
    r.ClassKey(reg::HKEY_USERS);
    r.SectionKey(kUserInfoKey);
    r.ValueKey("DefName");
    r.ValueType(reg::REG_SZ);
    r.Value(name);
  }

  TempDir dir;
  std::vector<Opened> opened;
  long result = kShellExecOk;
};

// Works out the expected name independently of the box: the part of the account's gecos field
// before the first comma. "A Name,Room 12" gives "A Name"; without a comma, find returns npos and
// substr keeps the whole field. The account may have no entry, hence the null checks.
std::string AccountName() {
  const passwd* entry = ::getpwuid(::getuid());
  const std::string gecos = entry && entry->pw_gecos ? entry->pw_gecos : "";
  return gecos.substr(0, gecos.find(','));
}

TEST_F(AboutTest, ShowsTheVersionInformationInItsLayout) {
  frmAbout about;
  EXPECT_EQ(about.windowTitle(), "A propos de");
  // The mask holds both flags, so either button alone makes this fail.
  EXPECT_FALSE(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(about.size(), QSize(TwipsToPixelsX(&about, 5730), TwipsToPixelsY(&about, 3825)));
  // Positions and sizes are in twips, 1440 to the inch, and are converted for the box's own
  // resolution before they are compared. At 96 dots per inch that is 15 twips to a pixel, so a
  // left of 690 is pixel 46.
  const struct {
    const char* name;
    QString text;
    bool bold;
    int left, top, width, height;
  } cases[] = {
      {"lblTitle", "Morvek Zelvane", true, 690, 240, 4845, 480},
      {"lblVersion", "Version 2.0.0", true, 690, 780, 4965, 225},
      {"lblDescription", "Programme de sauvegarde de données", true, 690, 1125, 4845, 780},
      {"lblDisclaimer", QString::fromUtf8(kLegalCopyright), false, 240, 2760, 3870, 345},
      {"lblWeb(0)", "Web:", false, 240, 3120, 495, 255},
      {"lblWeb(1)", kDefaultWeb, false, 840, 3120, 2175, 255},
      {"lblMail(0)", "Mail:", false, 240, 3480, 495, 255},
      {"lblMail(1)", kDefaultMail, false, 840, 3480, 1335, 255},
  };
  for (const auto& c : cases) {
    QLabel* label = Label(about, c.name);
    // Ends the test here, as the lines below dereference the label.
    ASSERT_NE(label, nullptr) << c.name;
    EXPECT_EQ(label->text(), c.text) << c.name;
    EXPECT_EQ(label->font().bold(), c.bold) << c.name;
    // In place; one-line labels may be wider than drawn, to show their whole text.
    const QRect g = label->geometry();
    EXPECT_EQ(g.topLeft(), QPoint(TwipsToPixelsX(&about, c.left), TwipsToPixelsY(&about, c.top))) << c.name;
    EXPECT_EQ(g.height(), TwipsToPixelsY(&about, c.height)) << c.name;
    EXPECT_GE(g.width(), TwipsToPixelsX(&about, c.width)) << c.name;
    // A wrapped label is left out because its text can continue on further lines instead of
    // widening it.
    if (!label->wordWrap()) {
      EXPECT_GE(g.width(), label->sizeHint().width()) << c.name;
    }
    EXPECT_LE(g.right(), about.width()) << c.name;
  }
  EXPECT_TRUE(Label(about, "lblWeb(1)")->font().underline());
  EXPECT_EQ(Label(about, "lblWeb(1)")->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(Label(about, "lblMail(1)")->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_NE(about.findChild<QWidget*>("Line1(0)"), nullptr);
  EXPECT_NE(about.findChild<QWidget*>("Line1(1)"), nullptr);
  auto* ok = about.findChild<QPushButton*>("cmdOK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_TRUE(ok->isDefault());
  // Labels may be wider than their listed width, so the address could reach under the button
  // without failing the checks above.
  EXPECT_FALSE(Label(about, "lblWeb(1)")->geometry().intersects(ok->geometry()));
}

TEST_F(AboutTest, EveryTextFitsWithARegisteredUser) {
  SetRegisteredUser("Anne-Sophie Le Goff");
  frmAbout about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_EQ(Label(about, "lblUser")->text(), "Anne-Sophie Le Goff");
  ExpectTextsFit(&about);
  SaveScreenshot(&about, "about-box.png");
}

TEST_F(AboutTest, TheUserLineComesFromTheStoreElseFromTheAccount) {
  {
    // The store is still new and has no registered name, so the account's name must appear. The
    // inner scope destroys this box before the name is written.
    frmAbout about;
    EXPECT_EQ(Label(about, "lblUser")->text().toStdString(), AccountName());
  }
  SetRegisteredUser("Anne Martin");
  EXPECT_EQ(GetRegisteredUser(), "Anne Martin");
  frmAbout about;
  EXPECT_EQ(Label(about, "lblUser")->text(), "Anne Martin");
}

TEST_F(AboutTest, LinksOpenTheSettingsAddressesAndFailSilently) {
  SaveSetting(kAboutSection, kWebKey, "https://exemple.org/zelvane");
  SaveSetting(kAboutSection, kMailKey, "support@exemple.org");
  // Collects the messages that would be shown, so that the silence can be checked at the end.
  ScriptedDialogs dialogs;
  frmAbout about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));

  // The captions beside the addresses aren't links, and clicking them must open nothing.
  QTest::mouseClick(Label(about, "lblWeb(0)"), Qt::LeftButton);
  QTest::mouseClick(Label(about, "lblMail(0)"), Qt::LeftButton);
  EXPECT_TRUE(opened.empty());

  QTest::mouseClick(Label(about, "lblWeb(1)"), Qt::LeftButton);
  // The mail click is recorded and then fails: the box must neither show a message nor close.
  result = 31;  // no mail program
  QTest::mouseClick(Label(about, "lblMail(1)"), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].file, "https://exemple.org/zelvane");
  EXPECT_EQ(opened[0].operation, "open");
  EXPECT_EQ(opened[1].file, "mailto:support@exemple.org");
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(about.isVisible());
}

// Values too long for the box are cut with "…", whole in their tool tips; a
// link's click still takes the whole address.
TEST_F(AboutTest, LongValuesAreCutOnScreenButWholeInTipsAndClicks) {
  // The address has 140 characters, the mail address 102 and the name 113, far more than the box
  // can show in one line.
  const std::string longWeb = "https://exemple.org/" + std::string(120, 'w');
  const std::string longMail = std::string(90, 'm') + "@exemple.org";
  const std::string longUser = "Marie-Amélie " + std::string(100, 'u');
  SetRegisteredUser(longUser);
  SaveSetting(kAboutSection, kWebKey, QString::fromStdString(longWeb));
  SaveSetting(kAboutSection, kMailKey, QString::fromStdString(longMail));
  frmAbout about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  const struct {
    const char* label;
    std::string value;
  } cases[] = {{"lblWeb(1)", longWeb}, {"lblMail(1)", longMail}, {"lblUser", longUser}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QLabel* label = Label(about, c.label);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    // Measured in the label's own font: ending in an ellipsis doesn't prove that the shortened
    // text fits.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_LE(label->geometry().right(), about.width());
    EXPECT_EQ(label->toolTip().toStdString(), c.value);
  }
  QTest::mouseClick(Label(about, "lblWeb(1)"), Qt::LeftButton);
  QTest::mouseClick(Label(about, "lblMail(1)"), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].file, longWeb);
  EXPECT_EQ(opened[1].file, "mailto:" + longMail);
}

// WCAG's contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    // Turns a stored channel value, from 0 to 1, into linear light; the weights below apply to
    // linear values and add up to 1, so white has luminance 1.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// On a dark palette every text keeps the contrast the palette gives: the
// title over the band, the links in the palette's link colour, the rule in
// its shades.
TEST_F(AboutTest, ADarkPaletteKeepsEveryTextReadable) {
  // The palette belongs to the whole application and would carry over to later tests, so it is
  // kept here and put back at the end, after the inner scope has destroyed the box.
  const QPalette usual = QApplication::palette();
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
  dark.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
  dark.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
  dark.setColor(QPalette::Mid, QColor(0x1a, 0x1a, 0x1a));
  QApplication::setPalette(dark);
  {
    frmAbout about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    // The band's colour is taken from the drawn picture, so the check covers what is really
    // painted behind the title. The point lies 50 twips left of the title's start at 690.
    const QImage shot = about.grab().toImage();
    const QColor text = about.palette().color(QPalette::WindowText);
    // The band under the title, just left of its text and right of the emblem.
    const QColor band = shot.pixelColor(TwipsToPixelsX(&about, 640), TwipsToPixelsY(&about, 260));
    // 7 is WCAG's enhanced level for normal text; the 4.5 asked of the links below is its minimum
    // level.
    EXPECT_GE(Contrast(text, band), 7.0) << band.name().toStdString();
    for (const char* link : {"lblWeb(1)", "lblMail(1)"}) {
      const QColor shown = about.findChild<QLabel*>(link)->palette().color(QPalette::WindowText);
      EXPECT_EQ(shown, dark.color(QPalette::Link)) << link;
      EXPECT_GE(Contrast(shown, dark.color(QPalette::Window)), 4.5) << link;
    }
    EXPECT_EQ(about.findChild<QFrame*>("Line1(1)")->palette().color(QPalette::Window), dark.color(QPalette::Light));
    EXPECT_EQ(about.findChild<QFrame*>("Line1(0)")->palette().color(QPalette::Window), dark.color(QPalette::Mid));
    test::SaveScreenshot(&about, "about-box-dark.png");
  }
  QApplication::setPalette(usual);
}

TEST_F(AboutTest, EnterAndEscapeCloseTheBox) {
  // A new box for each key, because each one closes its box and the count of finished signals must
  // be exactly 1.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    frmAbout about;
    QSignalSpy finished(&about, &QDialog::finished);
    about.open();
    // A key press needs the window active, not merely visible.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    QTest::keyClick(&about, key);
    ZTRY_COMPARE(finished.count(), 1);
    EXPECT_FALSE(about.isVisible()) << key;
    // Both Enter keys go through the default OK button and accept; Escape rejects.
    EXPECT_EQ(about.result(), key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted);
  }
}

TEST_F(AboutTest, ShellExecReportsFailuresOnlyWhenAsked) {
  // Codes above 32 mean success and show nothing, so 32 and 33 lie on either side of the limit.
  // Code 4 stands for those that get the general message.
  const struct {
    long result;
    const char* message;  // nullptr: nothing shown
  } cases[] = {
      {2, "Fichier non trouvé."},
      {33, nullptr},
      {42, nullptr},
      {32, "Une DLL requise n'a pas été trouvée."},
      {4, "Une erreur est survenue pendant l'ouverture du fichier."},
      {0, "Mémoire insuffisante."},
      {31, "Aucune application n'est associée à ce type de fichier."},
  };
  for (const auto& c : cases) {
    ScriptedDialogs dialogs;
    result = c.result;
    EXPECT_EQ(ShellExec("https://exemple.org", "open", "", "", SW_SHOWDEFAULT, nullptr, true), c.result);
    if (c.message == nullptr) {
      EXPECT_TRUE(dialogs.shown.empty()) << c.result;
    } else {
      ASSERT_EQ(dialogs.shown.size(), 1u) << c.result;
      EXPECT_EQ(dialogs.shown[0].text, c.message);
      EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
      EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
    }
    // The same failure again, without asking for a message: the code is still returned, and the
    // count must stay where the first call left it, at 1 or 0.
    EXPECT_EQ(ShellExec("https://exemple.org", "open", "", "", SW_SHOWDEFAULT, nullptr, false), c.result);
    EXPECT_EQ(dialogs.shown.size(), c.message ? 1u : 0u);
  }
}

TEST_F(AboutTest, TheDesktopOpenerAnswersTheClosestCode) {
  // Takes the fixture's recording opener away, so that the calls below reach the desktop's own.
  SetShellOpener({});
  ScriptedDialogs dialogs;
  EXPECT_EQ(ShellExec(dir.str() + "/absent.txt", "open", "", "", SW_SHOWDEFAULT, nullptr, true), 2);
  // The folder exists, so this failure comes from the operation and not from the path. It asks for
  // no message, which is why the missing file's is the only one counted below.
  EXPECT_EQ(ShellExec(dir.str(), "print", "", "", SW_SHOWDEFAULT, nullptr, false), 31);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Fichier non trouvé.");
}

}  // namespace
}  // namespace zelvane::test

// The password dialog: its verdicts, messages and answers, the length limit,
// the mask, Enter and Escape, and the refusal of passwords a set file cannot hold.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "core/cipher.h"
#include "core/setfile.h"
#include "editor/frmpwdgive.h"
#include "support/scripted_dialogs.h"
#include "support/ztry.h"

namespace zelvane {
namespace {

// Gives a test a shown, active password dialog with pointers to its two boxes and two buttons.
class PwdGiveTest : public ::testing::Test {
 protected:
  // Some tests call this again for a fresh dialog. The old one is destroyed on assignment, so the
  // pointers below must be looked up again each time.
  void SetUp() override {
    dialog_ = std::make_unique<frmPwdGive>(CipherKeys{}, nullptr);
    dialog_->show();
    dialog_->activateWindow();
    // Keyboard focus only works in an active window, and the tests rely on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    pwd_ = dialog_->findChild<QLineEdit*>("txtPwd");
    confirm_ = dialog_->findChild<QLineEdit*>("txtConfirm");
    ok_ = dialog_->findChild<QPushButton*>("cmdOK");
    cancel_ = dialog_->findChild<QPushButton*>("cmdCancel");
    ASSERT_TRUE(pwd_ && confirm_ && ok_ && cancel_);
  }

  // Types each character as a key carrying that text (any character).
  static void TypeInto(QLineEdit* box, const QString& text) {
    // Key_unknown leaves the attached text to say what was typed, so "Ω" and "✓" work too.
    // Characters go one QChar at a time.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  void Type(const QString& password, const QString& confirmation) {
    TypeInto(pwd_, password);
    TypeInto(confirm_, confirmation);
  }

  test::ScriptedDialogs dialogs_;
  std::unique_ptr<frmPwdGive> dialog_;
  QLineEdit* pwd_ = nullptr;
  QLineEdit* confirm_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// A password of two Windows-1252 characters whose enciphered form holds a
// line break; the dialog must refuse it.
QString PasswordWithLineBreakInCipher() {
  // From 0xA0 to 0xFF a Windows-1252 byte and its Unicode code point have the same number, so c
  // serves both as the byte to encipher and as the character to type. That does not hold from 0x80
  // to 0x9F, which the search leaves out.
  for (int c = 0xA0; c <= 0xFF; ++c) {
    const std::string clear = {static_cast<char>(c), 'a'};
    const std::string cipher = EncryptPwd(clear, CipherKeys{});
    if (cipher.find_first_of("\r\n") != std::string::npos) return QString(QChar(c)) + "a";
  }
  // Empty when no such password exists under these keys; the verdict test asserts against that
  // before using it.
  return {};
}

// One row of the verdict table: what is typed, the replies queued for the message, and the state
// the dialog must end in.
struct VerdictCase {
  const char* name;
  QString password, confirmation;
  std::vector<MsgAnswer> answers;
  std::string message;  // "": none shown
  bool closed;
  // "OK" after an accepted password, empty otherwise, including when the user gives up.
  const char* tag;
};

TEST_F(PwdGiveTest, OkGivesTheVerdictOfBothBoxes) {
  const QString breaking = PasswordWithLineBreakInCipher();
  ASSERT_FALSE(breaking.isEmpty());
  // Ok on a message means try again and leaves the dialog open; Cancel closes it as rejected. In
  // "motΩ✓" neither of the last two characters can be stored, and the message names the first. Ten
  // characters is the longest password the boxes take.
  const VerdictCase cases[] = {
      {"same text", "Secret-1", "Secret-1", {}, "", true, "OK"},
      {"ten characters", "0123456789", "0123456789", {}, "", true, "OK"},
      {"different, retry", "abc", "abd", {MsgAnswer::Ok}, frmPwdGive::kMismatch, false, ""},
      {"different only by case, give up", "abc", "ABC", {MsgAnswer::Cancel}, frmPwdGive::kMismatch, true, ""},
      {"empty, retry", "", "", {MsgAnswer::Ok}, frmPwdGive::kEmpty, false, ""},
      {"empty, give up", "", "", {MsgAnswer::Cancel}, frmPwdGive::kEmpty, true, ""},
      {"not Windows-1252, retry: the character is named", "motΩ✓", "motΩ✓", {MsgAnswer::Ok},
       "Le caractère « Ω » ne peut pas être enregistré dans un set de sauvegarde.\r\n"
       "Recommencer avec un autre mot de passe ?", false, ""},
      {"cipher holds a line break, give up", breaking, breaking, {MsgAnswer::Cancel}, frmPwdGive::kNotStorable, true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own dialog, since several cases close theirs. The scripted dialogs are
    // shared, so their record is cleared next.
    SetUp();
    dialogs_.shown.clear();
    for (auto answer : c.answers) dialogs_.Answer(answer);
    Type(c.password, c.confirmation);
    // Makes sure that the keys arrived as meant, so that a wrong verdict cannot come from a
    // character lost while typing.
    ASSERT_EQ(pwd_->text(), c.password);
    QTest::mouseClick(ok_, Qt::LeftButton);
    if (!c.message.empty()) {
      ASSERT_EQ(dialogs_.shown.size(), 1u);
      EXPECT_EQ(dialogs_.shown[0].text, c.message);
      EXPECT_EQ(dialogs_.shown[0].icon, MsgIcon::Error);
      EXPECT_EQ(dialogs_.shown[0].buttons, MsgButtons::OkCancel);
    } else {
      EXPECT_TRUE(dialogs_.shown.empty());
    }
    EXPECT_EQ(dialog_->isVisible(), !c.closed);
    EXPECT_EQ(dialog_->Tag(), c.tag);
    if (c.closed) {
      EXPECT_EQ(dialog_->result(), QString(c.tag) == "OK" ? QDialog::Accepted : QDialog::Rejected);
      if (QString(c.tag) == "OK") {
        EXPECT_EQ(dialog_->Password(), c.password);
      }
    } else {  // try again: both boxes emptied, typing starts in the first
      EXPECT_TRUE(pwd_->text().isEmpty());
      EXPECT_TRUE(confirm_->text().isEmpty());
      // Focus may move only once events have been handled, so this is polled.
      ZTRY_VERIFY(pwd_->hasFocus());
    }
  }
}

TEST_F(PwdGiveTest, TheCheckedMessagesAreThePrograms) {
  // The verdict table compares messages with these same constants and would not notice a change in
  // their wording, so the text is fixed here.
  EXPECT_STREQ(frmPwdGive::kMismatch, "Mot de passe et sa confirmation différents.\r\nRecommencer ?");
  EXPECT_STREQ(frmPwdGive::kEmpty, "Saisir un mot de passe.");
  EXPECT_FALSE(PasswordStorable(PasswordWithLineBreakInCipher().toStdString(), CipherKeys{}));
}

TEST_F(PwdGiveTest, AfterARetryANewPairIsAccepted) {
  // Only the first attempt has an answer queued: the second, with matching boxes, must not ask
  // anything. It also relies on the retry having emptied both boxes, or "trois" would be added to
  // "un" and "deux".
  dialogs_.Answer(MsgAnswer::Ok);
  Type("un", "deux");
  QTest::mouseClick(ok_, Qt::LeftButton);
  ASSERT_TRUE(dialog_->isVisible());
  Type("trois", "trois");
  QTest::mouseClick(ok_, Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->Tag(), "OK");
  EXPECT_EQ(dialog_->Password(), "trois");
}

TEST_F(PwdGiveTest, BoxesTakeTenCharactersShownAsStars) {
  for (QLineEdit* box : {pwd_, confirm_}) {
    // Eleven characters are typed; the eleventh, "k", is dropped.
    QTest::keyClicks(box, "abcdefghijk");
    EXPECT_EQ(box->text(), "abcdefghij");
    EXPECT_EQ(box->displayText(), QString(10, '*'));
    // Masked, because alignment() also holds the vertical flags.
    EXPECT_EQ(box->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  }
}

TEST_F(PwdGiveTest, EnterActsAsOkAndEscapeCancels) {
  Type("motdepasse", "motdepasse");
  QTest::keyClick(confirm_, Qt::Key_Return);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->Tag(), "OK");

  // Enter closed the first dialog, so Escape needs a new one.
  SetUp();
  // A matching pair, which Enter would accept: the empty tag below can then only come from Escape.
  Type("motdepasse", "motdepasse");
  QTest::keyClick(confirm_, Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->Tag(), "");
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

TEST_F(PwdGiveTest, AnnulerClosesWithoutAnswer) {
  // The pair would be accepted by OK, so this shows that the button discards it, and does so
  // without a message.
  Type("abc", "abc");
  QTest::mouseClick(cancel_, Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->Tag(), "");
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(PwdGiveTest, TheWindowIsAFixedToolWindowWithoutCloseBox) {
  EXPECT_EQ(dialog_->windowTitle(), "Mot de passe");
  EXPECT_TRUE(dialog_->windowFlags() & Qt::Tool);
  EXPECT_FALSE(dialog_->windowFlags() & Qt::WindowCloseButtonHint);
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
  EXPECT_TRUE(ok_->isDefault());
  EXPECT_EQ(ok_->text(), "&OK");
  EXPECT_EQ(cancel_->text(), "&Annuler");
}

}  // namespace
}  // namespace zelvane

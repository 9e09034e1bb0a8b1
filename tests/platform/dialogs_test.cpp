/*
 * Drives the real message boxes from inside their own modal loop. A zero-delay timer is armed
 * first, Show then blocks, and the timer's callback fires within that wait to read the box, record
 * it and answer it. What was seen comes back through a struct on the test's stack, which is
 * compared once Show has returned. The remaining tests check that a scripted double stands in for
 * the dialogs only while it lives, and how filter strings are rewritten for Qt.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/scripted_dialogs.h"

namespace zelvane {
namespace {

struct Seen {
  QString title;
  QString text;
  // No case expects NoIcon, so a box that was never recorded fails the icon check.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
};

// Waits for the message box, records it and answers it: a caption is
// clicked, a single letter is typed (its access key).
void AnswerNextBox(Seen& seen, const QString& answer) {
  // Must be called before Show, which blocks. `seen` is held by reference and has to outlive the
  // timer; `answer` is copied because this function returns before the callback runs.
  QTimer::singleShot(0, [&seen, answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      AnswerNextBox(seen, answer);  // not shown yet
      return;
    }
    // Everything is read before answering, since the answer closes the box.
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (auto* button : box->buttons()) seen.buttons << button->text();
    if (answer.size() == 1) {
      QTest::keyClick(box, answer[0].toLatin1());
      return;
    }
    // Captions are compared with their ampersand: "&Non" finds the button, "Non" would click
    // nothing and leave Show waiting.
    for (auto* button : box->buttons())
      if (button->text() == answer) QTest::mouseClick(button, Qt::LeftButton);
  });
}

TEST(DialogsTest, TheRealMessageBoxIsTitledZelvaneWithFrenchButtons) {
  const struct {
    MsgButtons buttons;
    QString click;
    MsgAnswer answer;
    QStringList captions;
    MsgIcon icon;
    QMessageBox::Icon qtIcon;
  } cases[] = {
      {MsgButtons::Ok, "&OK", MsgAnswer::Ok, {"&OK"}, MsgIcon::Information, QMessageBox::Information},
      {MsgButtons::YesNo, "&Non", MsgAnswer::No, {"&Oui", "&Non"}, MsgIcon::Question, QMessageBox::Question},
      {MsgButtons::YesNoCancel, "&Annuler", MsgAnswer::Cancel, {"&Oui", "&Non", "&Annuler"}, MsgIcon::Warning,
       QMessageBox::Warning},
      {MsgButtons::OkCancel, "&OK", MsgAnswer::Ok, {"&OK", "&Annuler"}, MsgIcon::Error, QMessageBox::Critical},
      // Access keys answer too.
      {MsgButtons::YesNoCancel, "n", MsgAnswer::No, {"&Oui", "&Non", "&Annuler"}, MsgIcon::Question,
       QMessageBox::Question},
      {MsgButtons::YesNo, "o", MsgAnswer::Yes, {"&Oui", "&Non"}, MsgIcon::Question, QMessageBox::Question},
      {MsgButtons::OkCancel, "a", MsgAnswer::Cancel, {"&OK", "&Annuler"}, MsgIcon::Warning, QMessageBox::Warning},
  };
  for (const auto& c : cases) {
    Seen seen;
    AnswerNextBox(seen, c.click);
    EXPECT_EQ(CurrentDialogs().Show("Première ligne\r\nSeconde", c.icon, c.buttons), c.answer);
    EXPECT_EQ(seen.title, "Zelvane");
    EXPECT_EQ(seen.text, "Première ligne\nSeconde");
    EXPECT_EQ(seen.icon, c.qtIcon);
    // Button order depends on the platform's style, so both lists are sorted and only the set of
    // captions is compared.
    QStringList sorted = seen.buttons;
    sorted.sort();
    QStringList expected = c.captions;
    expected.sort();
    EXPECT_EQ(sorted, expected);
  }
}

TEST(DialogsTest, AScriptedDoubleReplacesTheSeamWhileItLives) {
  {
    test::ScriptedDialogs scripted;
    scripted.Answer(MsgAnswer::Yes);
    EXPECT_EQ(CurrentDialogs().Show("Question ?", MsgIcon::Question, MsgButtons::YesNo), MsgAnswer::Yes);
    ASSERT_EQ(scripted.shown.size(), 1u);
    EXPECT_EQ(scripted.shown[0].text, "Question ?");
  }
  // The double is destroyed by now. typeid gives the dynamic type, so a class derived from Dialogs
  // would not pass.
  EXPECT_EQ(typeid(CurrentDialogs()), typeid(Dialogs));
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

TEST(DialogsTest, FileFiltersAreWrittenTheQtWay) {
  // The input alternates label and pattern. A label that already shows its pattern does not get it
  // twice, and "*.*" becomes "*", which also matches names without a dot.
  EXPECT_EQ(QtFileFilter("Zelvane (*.zlv)|*.zlv|Tous (*.*)|*.*"), "Zelvane (*.zlv);;Tous (*)");
  // A label without parentheses gets its patterns added, with the semicolons turned into spaces.
  EXPECT_EQ(QtFileFilter("Images|*.png;*.jpg"), "Images (*.png *.jpg)");
}

}  // namespace
}  // namespace zelvane

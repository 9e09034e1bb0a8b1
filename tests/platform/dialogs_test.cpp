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
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
};

// Waits for the message box, records it and clicks the button captioned `click`.
void AnswerNextBox(Seen& seen, const QString& click) {
  QTimer::singleShot(0, [&seen, click] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      AnswerNextBox(seen, click);  // not shown yet
      return;
    }
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (auto* button : box->buttons()) seen.buttons << button->text();
    for (auto* button : box->buttons())
      if (button->text() == click) QTest::mouseClick(button, Qt::LeftButton);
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
      {MsgButtons::Ok, "OK", MsgAnswer::Ok, {"OK"}, MsgIcon::Information, QMessageBox::Information},
      {MsgButtons::YesNo, "Non", MsgAnswer::No, {"Oui", "Non"}, MsgIcon::Question, QMessageBox::Question},
      {MsgButtons::YesNoCancel, "Annuler", MsgAnswer::Cancel, {"Oui", "Non", "Annuler"}, MsgIcon::Warning,
       QMessageBox::Warning},
      {MsgButtons::OkCancel, "OK", MsgAnswer::Ok, {"OK", "Annuler"}, MsgIcon::Error, QMessageBox::Critical},
  };
  for (const auto& c : cases) {
    Seen seen;
    AnswerNextBox(seen, c.click);
    EXPECT_EQ(CurrentDialogs().Show("Première ligne\r\nSeconde", c.icon, c.buttons), c.answer);
    EXPECT_EQ(seen.title, "Zelvane");
    EXPECT_EQ(seen.text, "Première ligne\nSeconde");
    EXPECT_EQ(seen.icon, c.qtIcon);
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
  EXPECT_EQ(typeid(CurrentDialogs()), typeid(Dialogs));
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

TEST(DialogsTest, FileFiltersAreWrittenTheQtWay) {
  EXPECT_EQ(QtFileFilter("Zelvane (*.zlv)|*.zlv|Tous (*.*)|*.*"), "Zelvane (*.zlv);;Tous (*)");
  EXPECT_EQ(QtFileFilter("Images|*.png;*.jpg"), "Images (*.png *.jpg)");
}

}  // namespace
}  // namespace zelvane

// Checks on what a window shows a person: every visible caption fits its
// widget. With ZELVANE_SCREENSHOT_DIR set (under xvfb-run) windows are also
// saved as pictures for a human look.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace zelvane::test {

// A caption as drawn: an access key's "&" is not ("&&" is one "&").
inline QString Drawn(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(u'&');
  return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

inline void ExpectTextsFit(QWidget* window) {
  for (auto* button : window->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
      continue;  // the text is only its tool tip
    // The caption itself, with a little room on each side.
    EXPECT_LE(button->fontMetrics().horizontalAdvance(Drawn(button->text())) + 6, button->width())
        << button->text().toStdString();
    EXPECT_LE(button->fontMetrics().height(), button->height()) << button->text().toStdString();
  }
  for (auto* label : window->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    if (label->wordWrap()) {
      EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
    } else {
      EXPECT_LE(label->sizeHint().width(), label->width() + 2) << label->text().toStdString();
      EXPECT_LE(label->fontMetrics().height(), label->height()) << label->text().toStdString();
    }
  }
}

// No two visible widgets of `container` cover each other.
inline void ExpectNoOverlap(QWidget* container) {
  const auto children = container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (int i = 0; i < children.size(); ++i)
    for (int j = i + 1; j < children.size(); ++j)
      if (children[i]->isVisible() && children[j]->isVisible()) {
        EXPECT_FALSE(children[i]->geometry().intersects(children[j]->geometry()))
            << children[i]->objectName().toStdString() << " and " << children[j]->objectName().toStdString();
      }
}

inline void SaveScreenshot(QWidget* window, const char* name) {
  const QByteArray folder = qgetenv("ZELVANE_SCREENSHOT_DIR");
  if (!folder.isEmpty()) window->grab().save(QString::fromUtf8(folder) + "/" + name);
}

}  // namespace zelvane::test

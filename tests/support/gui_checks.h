// Checks on what a window shows a person: every visible caption fits its
// widget. With ZELVANE_SCREENSHOT_DIR set (under xvfb-run) windows are also
// saved as pictures for a human look.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace zelvane::test {

inline void ExpectTextsFit(QWidget* window) {
  for (auto* button : window->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    EXPECT_LE(button->sizeHint().width(), button->width() + 4) << button->text().toStdString();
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

inline void SaveScreenshot(QWidget* window, const char* name) {
  const QByteArray folder = qgetenv("ZELVANE_SCREENSHOT_DIR");
  if (!folder.isEmpty()) window->grab().save(QString::fromUtf8(folder) + "/" + name);
}

}  // namespace zelvane::test

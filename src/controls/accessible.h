// French texts for assistive technologies: a window names and describes each
// of its controls, and the inner parts of its custom controls, in one table.
#pragma once

#include <QString>
#include <QWidget>

#include <initializer_list>

namespace zelvane {

struct AccessibleText {
  const char* path;         // object names from the window, "/" between a control and its part
  const char* name;         // UTF-8
  const char* description;  // UTF-8
};

// Gives each control found under `window` its texts; a path that names no
// control is skipped (a part the window does not have on this platform).
inline void DescribeControls(QWidget* window, std::initializer_list<AccessibleText> texts) {
  for (const AccessibleText& t : texts) {
    QWidget* w = window;
    for (const QString& part : QString::fromUtf8(t.path).split(u'/'))
      w = w == nullptr ? nullptr : w->findChild<QWidget*>(part);
    if (w == nullptr) continue;
    w->setAccessibleName(QString::fromUtf8(t.name));
    w->setAccessibleDescription(QString::fromUtf8(t.description));
  }
}

}  // namespace zelvane

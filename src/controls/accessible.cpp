/*
 * Finds widgets by slash-separated object names and sets their accessible name and description,
 * passing both on to the focus proxy.
 */
#include "controls/accessible.h"

#include <QWidget>

namespace zelvane {

void Describe(QWidget* control, const QString& name, const QString& description) {
  control->setAccessibleName(name);
  control->setAccessibleDescription(description);
  if (QWidget* inner = control->focusProxy(); inner != nullptr && inner != control) {
    inner->setAccessibleName(name);
    inner->setAccessibleDescription(description);
  }
}

void DescribeControls(QWidget* window, std::initializer_list<AccessibleText> texts) {
  for (const AccessibleText& t : texts) {
    QWidget* w = window;
    // Each part is searched at any depth below the previous match; after a miss w stays null.
    for (const QString& part : QString::fromUtf8(t.path).split(u'/'))
      w = w == nullptr ? nullptr : w->findChild<QWidget*>(part);
    if (w != nullptr) Describe(w, QString::fromUtf8(t.name), QString::fromUtf8(t.description));
  }
}

}  // namespace zelvane

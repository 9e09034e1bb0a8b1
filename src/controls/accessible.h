// French texts for assistive technologies: a window names and describes each
// of its controls, and the inner parts of its custom controls, in one table.
// A control that passes its focus to an inner one (the path box, the
// counter) has both described.
#pragma once

#include <QString>
#include <initializer_list>

class QWidget;

namespace zelvane {

struct AccessibleText {
  const char* path;         // object names from the window, "/" between a control and its part
  const char* name;         // UTF-8
  const char* description;  // UTF-8
};

void Describe(QWidget* control, const QString& name, const QString& description);
// Gives each control found under `window` its texts; a path that names no
// control is skipped (a part the window does not have on this platform).
void DescribeControls(QWidget* window, std::initializer_list<AccessibleText> texts);

}  // namespace zelvane

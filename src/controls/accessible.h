// Accessible names and descriptions, in French, for what assistive
// technologies read of a window's controls. Each window gives a table of its
// controls by object name; a control that passes its focus to an inner one
// (the path box, the counter) has both described.
#pragma once

#include <QString>
#include <initializer_list>

class QWidget;

namespace zelvane {

struct AccessibleText {
  const char* object;  // objectName of a child of the window
  const char* name;
  const char* description;
};

void Describe(QWidget* control, const QString& name, const QString& description);
// The children of `window` named in `texts`; a name that matches no child is
// a mistake of the caller's, left silent in the program and caught by the tests.
void DescribeControls(QWidget* window, std::initializer_list<AccessibleText> texts);

}  // namespace zelvane

// A widget made and given its object name in one expression, as the dialogs
// built in code write their controls.
#pragma once

#include <QString>

namespace zelvane {

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace zelvane

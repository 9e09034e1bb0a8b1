// Enter and Escape in dialogs where they stand for no button: QDialog would
// take them for the default button or for closing.
#pragma once

#include <QKeyEvent>

namespace zelvane {

// True when `event` is Enter or Escape, now accepted and to go no further.
inline bool SwallowEnterAndEscape(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return true;
    default:
      return false;
  }
}

}  // namespace zelvane

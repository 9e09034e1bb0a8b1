// Engine events delivered on the thread of a Qt object, through its event
// loop; dropped once the object is gone.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "core/zip/mvkzip.h"

namespace zelvane {

inline Dispatcher QtDispatcher(QObject* context) {
  return [guard = QPointer<QObject>(context)](std::function<void()> task) {
    if (QObject* target = guard.data()) QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
  };
}

}  // namespace zelvane

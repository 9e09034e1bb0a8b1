// Answering modal windows in widget tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>

namespace zelvane::test {

// Runs `act` on the next modal window of type T once it is up; fails the test
// when none comes.
template <typename T>
void OnModal(std::function<void(T*)> act, int attempts = 2000) {
  QTimer::singleShot(5, [act, attempts] {
    if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
      act(window);
    } else if (attempts > 0) {
      OnModal<T>(act, attempts - 1);
    } else {
      ADD_FAILURE() << "no modal window came up";
    }
  });
}

}  // namespace zelvane::test

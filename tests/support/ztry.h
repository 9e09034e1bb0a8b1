// Waiting on a condition inside GoogleTest tests. Qt's own QTRY macros report
// through QTest's own log, which GoogleTest never sees, so a timeout would pass
// silently; these fail the test instead. The event loop runs while waiting.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#define ZTRY_VERIFY_WITH_TIMEOUT(expr, timeout) \
  ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, timeout)) << "waited for: " #expr

#define ZTRY_VERIFY(expr) ZTRY_VERIFY_WITH_TIMEOUT(expr, 5000)

#define ZTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                              \
  do {                                                                                    \
    (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, timeout);     \
    ASSERT_EQ(actual, expected) << "waited for: " #actual " == " #expected;               \
  } while (false)

#define ZTRY_COMPARE(actual, expected) ZTRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)

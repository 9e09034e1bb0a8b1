/*
 * Checks the conversion between Windows-1252 and UTF-8 in both directions: all 256 bytes must
 * survive a round trip, and text that is malformed or has no single-byte form must give no result.
 */
#include "core/cp1252.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(Cp1252Test, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(Cp1252Test, MapsTheFrenchAndTheSpecialBytes) {
  EXPECT_EQ(Cp1252ToUtf8("\xe9t\xe9 \x80 \x9c\x8c"), "été € œŒ");
  // The literal is split after \xe9 because a hex escape takes all the hex digits that follow, and
  // the "e" of "es" is one.
  EXPECT_EQ(Utf8ToCp1252("Données à « sauver » …"), std::string("Donn\xe9" "es \xe0 \xab sauver \xbb \x85"));
  EXPECT_EQ(Cp1252ToUtf8("\x81\x8d\x8f\x90\x9d"), "\u0081\u008d\u008f\u0090\u009d");
}

TEST(Cp1252Test, RefusesWhatItCannotHold) {
  EXPECT_FALSE(Utf8ToCp1252("日本"));
  EXPECT_FALSE(Utf8ToCp1252("emoji 😀"));
  EXPECT_FALSE(Utf8ToCp1252("\u0080"));          // C1 control without a byte of its own
  EXPECT_FALSE(Utf8ToCp1252("bad \xc3"));        // truncated sequence
  EXPECT_FALSE(Utf8ToCp1252("bad \xc0\xaf"));    // overlong "/"
  EXPECT_FALSE(Utf8ToCp1252("bad \xe9 latin1"));  // not UTF-8
}

}  // namespace
}  // namespace zelvane

#include "core/run/normalise.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(NormaliseMessageTest, LineFeedsBecomeCrLfAndTheLastCharacterGoes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"zip warning: name not matched: /a\n", "zip warning: name not matched: /a\r"},
      {"word\n", "word\r"},  // + the panel's CR LF: word CR CR LF
      {"two\r\nlines\n", "two\r\r\nlines\r"},
      {"a\nb\n", "a\r\nb\r"},
      {"no end", "no en"},
      {"", ""},
      {"\n", "\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseMessage(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zelvane

#include "core/cipher.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += static_cast<char>(c);
  return s;
}

TEST(CipherTest, KnownValuesForBothParities) {
  const CipherKeys keys;
  EXPECT_EQ(EncryptPwd("", keys), "");
  // Odd length: the 13-character key, '8' = 56.
  EXPECT_EQ(EncryptPwd("a", keys), Bytes({97 + 56}));
  // Even length: the 12-character key, 'Q' = 81, 'u' = 117.
  EXPECT_EQ(EncryptPwd("ab", keys), Bytes({97 + 81, 98 + 117}));
  // Sums of 256 and more wrap; code 0 is produced like any other.
  EXPECT_EQ(EncryptPwd(Bytes({256 - 81, 200}), keys), Bytes({0, (200 + 117) - 256}));
}

TEST(CipherTest, KeyPositionWrapsPastTheEndOfTheKey) {
  const CipherKeys keys;
  const std::string even(14, '\0');  // 12-character key, then its first two again
  EXPECT_EQ(EncryptPwd(even, keys), "QuorTinb7305Qu");
  const std::string odd(15, '\0');  // 13-character key, then its first two again
  EXPECT_EQ(EncryptPwd(odd, keys), "8097 HuskWelo80");
}

TEST(CipherTest, EveryByteValueRoundTripsAtEveryLengthAndParity) {
  const CipherKeys keys;
  for (std::size_t length = 1; length <= 27; ++length) {
    for (int start = 0; start < 256; ++start) {
      std::string text(length, '\0');
      for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((start + 37 * i) % 256);
      const std::string cipher = EncryptPwd(text, keys);
      ASSERT_EQ(cipher.size(), length);
      ASSERT_EQ(DecryptPwd(cipher, keys), text) << "length " << length << " start " << start;
    }
  }
}

TEST(CipherTest, OtherKeysGiveAnotherTextWithoutError) {
  CipherKeys other;
  other.even = "AutreCle1234";
  other.odd = "4321 AutreCle";
  const CipherKeys defaults;
  for (const std::string pwd : {"secret", "secre"}) {
    const std::string cipher = EncryptPwd(pwd, defaults);
    EXPECT_NE(EncryptPwd(pwd, other), cipher);
    EXPECT_NE(DecryptPwd(cipher, other), pwd);
    EXPECT_EQ(DecryptPwd(cipher, other).size(), pwd.size());
  }
}

}  // namespace
}  // namespace zelvane

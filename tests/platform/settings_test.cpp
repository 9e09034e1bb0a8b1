#include "platform/settings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <filesystem>

namespace zelvane {
namespace {

TEST(SettingsTest, StoresByApplicationSectionAndKeyInTheUsersConfigFolder) {
  EXPECT_EQ(GetSetting("Adding", "View", "3"), "3");
  SaveSetting("Adding", "View", "1");
  EXPECT_EQ(GetSetting("Adding", "View", "3"), "1");
  const std::filesystem::path ini =
      std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Morvek App Zelvane.ini";
  EXPECT_TRUE(std::filesystem::exists(ini)) << ini;
}

TEST(SettingsTest, CipherKeysComeFromTheSettingsWithTheirDefaults) {
  CipherKeys keys = LoadCipherKeys();
  EXPECT_EQ(keys.even, "QuorTinb7305");
  EXPECT_EQ(keys.odd, "8097 HuskWelo");

  SaveSetting("Cipher", "EvenKey", "Clé paire 12");
  SaveSetting("Cipher", "OddKey", "");  // empty: the default serves
  keys = LoadCipherKeys();
  EXPECT_EQ(keys.even, "Cl\xe9 paire 12");  // Windows-1252 bytes
  EXPECT_EQ(keys.odd, "8097 HuskWelo");

  SaveSetting("Cipher", "EvenKey", "clé 日本");  // not Windows-1252: the default serves
  EXPECT_EQ(LoadCipherKeys().even, "QuorTinb7305");
  QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).remove("Cipher");
}

}  // namespace
}  // namespace zelvane

/*
 * Checks that user settings survive a round trip through the INI file QSettings keeps: plain
 * values by section and key, the cipher keys, and the remote, uploads and exclusions tied to one
 * set file's path. Each test saves through the program's functions and reads back through their
 * counterparts; two also open the store directly, to plant a line in an older layout or to look
 * for keys left behind. The store is shared state, so the tests that write "Cipher" or "Offsite"
 * remove that group when they finish.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include "platform/exclusionsettings.h"
#include "platform/offsitesettings.h"

#include <QSettings>
#include <cstdlib>
#include <filesystem>

namespace zelvane {
namespace {

TEST(SettingsTest, StoresByApplicationSectionAndKeyInTheUsersConfigFolder) {
  // Nothing is stored under this key yet, so the third argument comes back; the second call then
  // shows that a stored value wins over it.
  EXPECT_EQ(GetSetting("Adding", "View", "3"), "3");
  SaveSetting("Adding", "View", "1");
  EXPECT_EQ(GetSetting("Adding", "View", "3"), "1");
  // The config folder must be given by the environment: a path cannot be built from the null that
  // getenv returns for an unset variable.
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
  // "é" takes two bytes in UTF-8 and one, E9, in Windows-1252, so the 13 bytes saved come back as
  // 12.
  EXPECT_EQ(keys.even, "Cl\xe9 paire 12");  // Windows-1252 bytes
  EXPECT_EQ(keys.odd, "8097 HuskWelo");

  // A key that cannot be converted whole is dropped whole; the "clé" that could be converted is
  // not kept.
  SaveSetting("Cipher", "EvenKey", "clé 日本");  // not Windows-1252: the default serves
  EXPECT_EQ(LoadCipherKeys().even, "QuorTinb7305");
  QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).remove("Cipher");
}

TEST(SettingsTest, EachSetFileHasItsOwnRemote) {
  // Paths that a key could mangle: sections, spaces, "=", non-UTF-8 bytes.
  const std::string daily = "/home/anne/Sets/Daily.zlv";
  // E9 followed by "t" is not valid UTF-8, so this path only comes back if its bytes are escaped
  // before they become a key.
  const std::string odd = "/home/anne/Mes sets/a=b/\xe9t\xe9.zlv";
  EXPECT_FALSE(LoadRemote(daily));
  SaveRemote(daily, offsite::Remote{"nas:Sauvegardes/PC", 0});
  SaveRemote(odd, offsite::Remote{"b2:seau", 12});
  ASSERT_TRUE(LoadRemote(daily));
  EXPECT_EQ(LoadRemote(daily)->location, "nas:Sauvegardes/PC");
  EXPECT_EQ(LoadRemote(daily)->keep, 0);
  ASSERT_TRUE(LoadRemote(odd));
  EXPECT_EQ(LoadRemote(odd)->location, "b2:seau");
  EXPECT_EQ(LoadRemote(odd)->keep, 12);
  EXPECT_FALSE(LoadRemote("/home/anne/Sets"));  // a leading part of a key is no set

  // Saving no remote erases that set's entry; the other set's must still load afterwards.
  SaveRemote(daily, std::nullopt);
  EXPECT_FALSE(LoadRemote(daily));
  EXPECT_TRUE(LoadRemote(odd));
  QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).remove("Offsite");
}

// What the runs uploaded, as they recorded it; lines written before
// fingerprints were kept are read as well.
TEST(SettingsTest, UploadsRoundTripWithAndWithoutFingerprints) {
  const std::string daily = "/home/anne/Sets/Daily.zlv";
  // The remote is saved first with an empty upload list, so the copies read back below can only
  // come from SaveUploads.
  SaveRemote(daily, offsite::Remote{"nas:PC", 0, "poste_0a1b", {}});
  const std::vector<offsite::UploadedCopy> copies = {
      {"Daily_poste_0a1b_2026-12-15_233012.zip", 2000, "md5", "0a1b", std::string(64, 'f')},
      {"Daily poste 100%.zip", 12, "", "", ""}};
  // The second copy's name holds spaces and a "%", and its last three fields are empty: a line
  // split on bare spaces would not give it back.
  SaveUploads(daily, copies);
  ASSERT_TRUE(LoadRemote(daily));
  EXPECT_EQ(LoadRemote(daily)->uploaded, copies);

  QSettings store(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication);
  // The path is percent-encoded in the key because QSettings takes "/" as a group separator. The
  // planted line has four fields, name, size, hash type and hash; the fifth is absent and must
  // load as empty.
  store.setValue("Offsite/%2Fhome%2Fanne%2FSets%2FDaily.zlv|Uploaded",
                 QStringList{"Daily_poste_0a1b_2026-12-14_233012.zip 1999 md5 0c0d"});
  store.sync();
  ASSERT_TRUE(LoadRemote(daily));
  ASSERT_EQ(LoadRemote(daily)->uploaded.size(), 1u);
  EXPECT_EQ(LoadRemote(daily)->uploaded[0],
            (offsite::UploadedCopy{"Daily_poste_0a1b_2026-12-14_233012.zip", 1999, "md5", "0c0d", ""}));
  store.remove("Offsite");
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// Patterns are any bytes (commas, spaces, accents, "%", invalid UTF-8) and
// each set file keeps its own; a set without any leaves no key behind.
TEST(SettingsTest, EachSetFileHasItsOwnExclusionsKeptByteForByte) {
  const std::string daily = "/home/anne/Sets/Quotidien, été.zlv";
  // The name holds a literal "%2F", which must not be confused with an encoded slash, and the byte
  // FF, which is not valid in UTF-8.
  const std::string other = "/home/anne/Sets/x\xff%2F.zlv";
  EXPECT_EQ(LoadExclusions(daily), ExclusionSettings{});
  const ExclusionSettings mine{{"*.iso", "node_modules/", "~/Téléchargements", "a, b", "100%", "**/.git/objects",
                                "caf\xe9"},
                               true};
  SaveExclusions(daily, mine);
  SaveExclusions(other, {{"*.tmp"}, false});
  EXPECT_EQ(LoadExclusions(daily), mine);
  EXPECT_EQ(LoadExclusions(other), (ExclusionSettings{{"*.tmp"}, false}));
  EXPECT_EQ(LoadExclusions("/home/anne/Sets"), ExclusionSettings{});

  SaveExclusions(daily, {});
  EXPECT_EQ(LoadExclusions(daily), ExclusionSettings{});
  QSettings store(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(kSettingsApplication));
  // The prefix stops before the comma of the file name, so the check does not depend on how the
  // comma and the accents are encoded.
  for (const QString& key : store.allKeys())
    EXPECT_FALSE(key.startsWith("Exclusions/%2Fhome%2Fanne%2FSets%2FQuotidien")) << key.toStdString();
  EXPECT_EQ(LoadExclusions(other), (ExclusionSettings{{"*.tmp"}, false}));
}

}  // namespace
}  // namespace zelvane

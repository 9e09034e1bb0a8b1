/*
 * Checks the menu of recent sets and its copy in the user's settings. AddMRU puts a path first,
 * moves it up if it is already listed, keeps four at most and writes them to the keys MRU/1 to
 * MRU/4, from which LoadMRU fills the menu at the next start. The tests compare the captions of
 * the visible entries with the stored keys, since the two could drift apart.
 */
#include "editor/mmru.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSettings>

#include <fstream>

#include "controls/filenames.h"
#include "platform/settings.h"
#include "support/test_env.h"

namespace zelvane {
namespace {

class MruTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store().remove("MRU");
    // The QMenu owns the actions; MruMenu only points to them. They start hidden, and index 0 is
    // the separator, shown only when there is an entry below it.
    for (auto*& entry : menu.mnuMRU) {
      entry = file.addAction(QString());
      entry->setVisible(false);
    }
    menu.mnuMRU[0]->setSeparator(true);
  }
  void TearDown() override { Store().remove("MRU"); }
  // Each call opens the settings anew. QSettings objects on the same file share their data within
  // a process, so one sees at once what another wrote.
  static QSettings Store() { return QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication); }

  QStringList Captions() const {
    QStringList captions;
    for (int i = 1; i <= 4; ++i)
      if (menu.mnuMRU[i]->isVisible()) captions << menu.mnuMRU[i]->text();
    return captions;
  }
  QStringList Keys() {
    QStringList keys;
    // A missing key reads as an empty string, so the list always has four items.
    for (int i = 1; i <= 4; ++i) keys << Store().value("MRU/" + QString::number(i)).toString();
    return keys;
  }

  QMenu file;
  MruMenu menu;
};

TEST_F(MruTest, AFreshUserHasNoEntryAndNoSeparator) {
  LoadMRU(menu);
  EXPECT_TRUE(Captions().isEmpty());
  EXPECT_FALSE(menu.mnuMRU[0]->isVisible());
}

TEST_F(MruTest, FiveSetsLeaveTheLastFourMostRecentFirst) {
  // Adding a fifth path pushes out A, the oldest.
  for (const char* path : {"/s/A.zlv", "/s/B.zlv", "/s/C.zlv", "/s/D.zlv", "/old/E.zlv"}) AddMRU(menu, path);
  EXPECT_EQ(Captions(), (QStringList{"&1. E.zlv", "&2. D.zlv", "&3. C.zlv", "&4. B.zlv"}));
  EXPECT_TRUE(menu.mnuMRU[0]->isVisible());
  EXPECT_EQ(Keys(), (QStringList{"/old/E.zlv", "/s/D.zlv", "/s/C.zlv", "/s/B.zlv"}));
}

TEST_F(MruTest, ReopeningEntryThreeGivesThreeOneTwoFour) {
  for (const char* path : {"/s/4.zlv", "/s/3.zlv", "/s/2.zlv", "/s/1.zlv"}) AddMRU(menu, path);
  // Adding 4, 3, 2, 1 leaves 1, 2, 3, 4. The third moves to the front and only the two above it
  // slide down: 3, 1, 2, 4.
  AddMRU(menu, "/s/3.zlv");
  EXPECT_EQ(Keys(), (QStringList{"/s/3.zlv", "/s/1.zlv", "/s/2.zlv", "/s/4.zlv"}));
  EXPECT_EQ(Captions(), (QStringList{"&1. 3.zlv", "&2. 1.zlv", "&3. 2.zlv", "&4. 4.zlv"}));
}

TEST_F(MruTest, TheFirstEntryAgainWritesNothing) {
  AddMRU(menu, "/s/Daily.zlv");
  // The altered value acts as a tripwire: it survives only if adding the path already in first
  // place writes nothing.
  Store().setValue("MRU/1", "changed behind our back");
  AddMRU(menu, "/s/Daily.zlv");
  EXPECT_EQ(Store().value("MRU/1").toString(), "changed behind our back");
}

TEST_F(MruTest, PathsAreComparedExactly) {
  AddMRU(menu, "/Sets/Daily.zlv");
  AddMRU(menu, "/Old/Daily.zlv");
  // Both case and folder count, so three entries remain although two captions look the same.
  AddMRU(menu, "/Sets/daily.zlv");
  EXPECT_EQ(Captions(), (QStringList{"&1. daily.zlv", "&2. Daily.zlv", "&3. Daily.zlv"}));
  EXPECT_EQ(MRUPath(menu, 3), "/Sets/Daily.zlv");
}

TEST_F(MruTest, AnAmpersandInANameIsShownAsItIs) {
  AddMRU(menu, "/s/R&D.zlv");
  EXPECT_EQ(Captions(), QStringList{"&1. R&&D.zlv"});  // Qt shows "&&" as "&"
  EXPECT_EQ(MRUPath(menu, 1), "/s/R&D.zlv");
}

TEST_F(MruTest, LoadingStopsAtTheFirstMissingKey) {
  Store().setValue("MRU/1", "/s/One.zlv");
  Store().setValue("MRU/3", "/s/Three.zlv");
  LoadMRU(menu);
  EXPECT_EQ(Captions(), QStringList{"&1. One.zlv"});
  // Once key 2 is written, key 3 loads again at the next start.
  AddMRU(menu, "/s/Two.zlv");
  // The copy shares the same actions, so hiding them here imitates a fresh start for both.
  MruMenu next = menu;
  for (auto* entry : next.mnuMRU) entry->setVisible(false);
  LoadMRU(next);
  EXPECT_EQ(Captions(), (QStringList{"&1. Two.zlv", "&2. One.zlv", "&3. Three.zlv"}));
}

// Paths are bytes: a name that is not UTF-8 survives a restart, and the file
// keeps UTF-8 paths as readable text, as older versions wrote them.
TEST_F(MruTest, PathsComeBackAsTheBytesTheyWereAfterARestart) {
  const QString latin1 = FromFileName("/s/caf\xe9/D\xe9j\xe0.zlv");
  const QString text = QStringLiteral("/s/Été/L'an \"2026\" ; 100% = @x.zlv");
  const QString atSign = QStringLiteral("@ByteArray(x).zlv");
  // The last one added comes first: text is entry 1, latin1 entry 2 and atSign entry 3.
  for (const QString& path : {atSign, latin1, text}) AddMRU(menu, path);
  Store().sync();
  const std::string file = test::ReadFile(Store().fileName().toStdString());
  EXPECT_EQ(file.find("\xef\xbf\xbd"), std::string::npos) << file;  // no replacement mark
  EXPECT_NE(file.find("1=\"/s/\xc3\x89t\xc3\xa9/L'an"), std::string::npos) << file;
  // Such a path is stored as a byte array with its odd bytes escaped, which is why a text that
  // itself starts with "@ByteArray(" has to come back unchanged below.
  EXPECT_NE(file.find("2=@ByteArray(/s/caf\\xe9/D\\xe9j\\xe0.zlv)"), std::string::npos) << file;

  // The next start reads the file as it is on disk.
  Store().remove("MRU");
  // The removal has to reach the disk before the file is put back by hand, or a later write of it
  // could wipe the restored keys.
  Store().sync();
  std::ofstream(Store().fileName().toStdString(), std::ios::binary | std::ios::trunc) << file;
  MruMenu next = menu;
  for (auto* entry : next.mnuMRU) entry->setVisible(false);
  LoadMRU(next);
  EXPECT_EQ(MRUPath(next, 1), text);
  EXPECT_EQ(MRUPath(next, 2), latin1);
  EXPECT_EQ(ToFileName(MRUPath(next, 2)), "/s/caf\xe9/D\xe9j\xe0.zlv");
  EXPECT_EQ(MRUPath(next, 3), atSign);
  EXPECT_EQ(next.mnuMRU[2]->text(), QStringLiteral("&2. D\ufffdj\ufffd.zlv"));
}

TEST(MruNameTest, TakesTheTextAfterTheLastSeparator) {
  EXPECT_EQ(MRUName("/home/anne/Daily.zlv"), "Daily.zlv");
  EXPECT_EQ(MRUName("Daily.zlv"), "Daily.zlv");
  EXPECT_EQ(MRUName("/home/anne/"), "");
}

}  // namespace
}  // namespace zelvane

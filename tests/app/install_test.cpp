// cmake --install puts the programs, the icon, the launcher, the help and the
// messages service of notifications where the desktop looks for them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

TEST(InstallTest, PutsEachFileWhereTheDesktopFindsIt) {
  TempDir prefix;
  const auto install = RunCommand(Quote(ZELVANE_CMAKE) + " --install " + Quote(ZELVANE_BUILD_DIR) + " --prefix " +
                                  Quote(prefix.str()));
  ASSERT_EQ(install.status, 0) << install.output;

  for (const char* program : {"bin/zelvane", "bin/zelvane-run"}) {
    const fs::path path = prefix.path() / program;
    ASSERT_TRUE(fs::is_regular_file(path)) << program;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none) << program;
  }
  EXPECT_TRUE(fs::is_regular_file(prefix.path() / "share/icons/hicolor/scalable/apps/zelvane.svg"));
  EXPECT_TRUE(fs::is_regular_file(prefix.path() / "share/doc/zelvane/html/index.html"));

  const std::string launcher = (prefix.path() / "share/applications/zelvane.desktop").string();
  const auto valid = RunCommand("desktop-file-validate " + Quote(launcher));
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "");
  const std::string entry = ReadFile(launcher);
  EXPECT_NE(entry.find("\nIcon=zelvane\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=zelvane\n"), std::string::npos) << entry;

  // The service that a notification's action starts, and its desktop entry.
  const std::string messages = (prefix.path() / "share/applications/fr.morvek.Zelvane.Messages.desktop").string();
  const auto messagesValid = RunCommand("desktop-file-validate " + Quote(messages));
  EXPECT_EQ(messagesValid.status, 0) << messagesValid.output;
  EXPECT_EQ(messagesValid.output, "");
  EXPECT_NE(ReadFile(messages).find("\nDBusActivatable=true\n"), std::string::npos);
  const std::string service = ReadFile((prefix.path() / "share/dbus-1/services/fr.morvek.Zelvane.Messages.service").string());
  EXPECT_NE(service.find("\nName=fr.morvek.Zelvane.Messages\n"), std::string::npos) << service;
  EXPECT_NE(service.find("/zelvane-run --messages-service\n"), std::string::npos) << service;

  // The installed runner starts and knows its command line.
  const auto usage = RunCommand(Quote((prefix.path() / "bin/zelvane-run").string()));
  EXPECT_EQ(usage.status, 64) << usage.output;
}

}  // namespace
}  // namespace zelvane::test

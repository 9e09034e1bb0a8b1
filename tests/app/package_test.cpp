// The Debian package, built by cpack from this build (CTest fixture): its control fields, its
// files under /usr, the .zlv type opening with the packaged run entry for a
// new user, the manual pages formatting without a warning, and lintian.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

class PackageTest : public ::testing::Test {
 protected:
  // The package that the CTest fixture "package_build" made from this build.
  void SetUp() override {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ZELVANE_DEB_DIR, ec))
      if (entry.path().extension() == ".deb") deb_ = entry.path().string();
    ASSERT_FALSE(deb_.empty()) << "no package in " << ZELVANE_DEB_DIR << " (ctest runs package_build first)";
  }
  static bool Has(const char* tool) { return RunCommand(std::string("command -v ") + tool).status == 0; }

  std::string deb_;
};

TEST_F(PackageTest, ControlFieldsNameTheProgramAndItsLibraries) {
  EXPECT_EQ(fs::path(deb_).filename().string().rfind("zelvane_2.0.0_", 0), 0u) << deb_;
  const auto info = RunCommand("dpkg-deb --info " + Quote(deb_));
  ASSERT_EQ(info.status, 0) << info.output;
  for (const char* field : {"\n Package: zelvane\n", "\n Version: 2.0.0\n", "\n Section: utils\n",
                            "\n Maintainer: Morvek <zelvane@morvek.fr>\n", "\n Description: backup program"})
    EXPECT_NE(info.output.find(field), std::string::npos) << field << "\n" << info.output;
  // dpkg-shlibdeps found the libraries the programs link.
  for (const char* library : {"libqt6widgets6", "libqt6dbus6", "libarchive13", "libsqlite3-0"})
    EXPECT_NE(info.output.find(library), std::string::npos) << library << "\n" << info.output;
}

TEST_F(PackageTest, InstallsEveryFileUnderUsrAndTheTypeOpensWithTheRunEntry) {
  TempDir root;
  const auto extracted = RunCommand("dpkg -x " + Quote(deb_) + " " + Quote(root.str()));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  const fs::path usr = root.path() / "usr";
  for (const char* file : {"bin/zelvane", "bin/zelvane-run", "share/applications/zelvane.desktop",
                           "share/applications/zelvane-executer.desktop", "share/mime/packages/zelvane.xml",
                           "share/icons/hicolor/scalable/apps/zelvane.svg", "share/doc/zelvane/html/index.html",
                           "share/doc/zelvane/copyright", "share/doc/zelvane/changelog.gz",
                           "share/man/man1/zelvane.1.gz", "share/man/man1/zelvane-run.1.gz",
                           "share/man/fr/man1/zelvane.1.gz", "share/man/fr/man1/zelvane-run.1.gz"})
    EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
  for (const auto& entry : fs::directory_iterator(root.path())) EXPECT_EQ(entry.path().filename(), "usr");
  EXPECT_FALSE(fs::exists(usr / "local"));

  // The programs run from where the package puts them.
  const auto help = RunCommand(Quote((usr / "bin/zelvane-run").string()) + " --help");
  EXPECT_EQ(help.status, 0) << help.output;

  // Every manual page formats without a warning.
  for (const char* page : {"man1/zelvane.1.gz", "man1/zelvane-run.1.gz", "fr/man1/zelvane.1.gz",
                           "fr/man1/zelvane-run.1.gz"}) {
    const auto formatted = RunCommand("zcat " + Quote((usr / "share/man" / page).string()) +
                                      " | groff -k -man -Tutf8 -ww -z 2>&1");
    EXPECT_EQ(formatted.status, 0) << page;
    EXPECT_EQ(formatted.output, "") << page;
  }
  for (const char* entry : {"zelvane.desktop", "zelvane-executer.desktop"}) {
    const auto valid = RunCommand("desktop-file-validate " + Quote((usr / "share/applications" / entry).string()));
    EXPECT_EQ(valid.output, "") << entry;
  }

  // What the system's triggers do after installation, then what a new user's
  // desktop asks (nothing in the user's own folders).
  const std::string share = (usr / "share").string();
  ASSERT_EQ(RunCommand("update-mime-database " + Quote(share + "/mime")).status, 0);
  ASSERT_EQ(RunCommand("update-desktop-database " + Quote(share + "/applications")).status, 0);
  TempDir home;
  const std::string set = home.Write("Quotidien.zlv", "Set de sauvegarde Zelvane\r\n");
  const std::string env = "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION PATH=" + Quote((usr / "bin").string()) +
                          ":\"$PATH\" HOME=" + Quote(home.str()) +
                          " XDG_DATA_HOME=" + Quote(home.str() + "/data") + " XDG_CONFIG_HOME=" +
                          Quote(home.str() + "/config") + " XDG_DATA_DIRS=" + Quote(share) + " ";
  const auto type = RunCommand(env + "xdg-mime query filetype " + Quote(set));
  EXPECT_EQ(type.output, "application/x-zelvane-set\n");
  const auto handler = RunCommand(env + "xdg-mime query default application/x-zelvane-set");
  EXPECT_EQ(handler.output, "zelvane-executer.desktop\n");
  const std::string entry = ReadFile((usr / "share/applications/zelvane-executer.desktop").string());
  EXPECT_NE(entry.find("\nExec=zelvane %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=application/x-zelvane-set;\n"), std::string::npos) << entry;
  if (Has("gio")) {
    const auto gio = RunCommand(env + "gio mime application/x-zelvane-set");
    EXPECT_NE(gio.output.find("Default application for “application/x-zelvane-set”: zelvane-executer.desktop"),
              std::string::npos)
        << gio.output;
  }
}

TEST_F(PackageTest, LintianFindsNoError) {
  if (!Has("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/deps --test installs it)";
  const auto checked = RunCommand("lintian --tag-display-limit 0 " + Quote(deb_));
  std::istringstream lines(checked.output);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  // The warnings left are listed in the log.
  std::cout << checked.output;
}

}  // namespace
}  // namespace zelvane::test

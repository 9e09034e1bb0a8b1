// The Debian package, built by cpack from this build (CTest fixture): its control fields, its
// files under /usr, the .zlv type (known by name and by content) offering the
// packaged run and edit entries to a new user, the run one by default, the
// AppStream data, the manual pages formatting without a warning, and lintian.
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

// Every program a desktop or D-Bus starts from the package's files is the
// packaged one: an Exec= with an absolute path names a file of the package.
TEST_F(PackageTest, EveryExecPathIsThePackagedProgram) {
  TempDir root;
  const auto extracted = RunCommand("dpkg -x " + Quote(deb_) + " " + Quote(root.str()));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  const std::string service =
      ReadFile((root.path() / "usr/share/dbus-1/services/fr.morvek.Zelvane.Messages.service").string());
  EXPECT_NE(service.find("\nExec=/usr/bin/zelvane-run --messages-service\n"), std::string::npos) << service;
  int checked = 0;
  for (const char* folder : {"usr/share/applications", "usr/share/dbus-1/services"}) {
    for (const auto& file : fs::directory_iterator(root.path() / folder)) {
      std::istringstream lines(ReadFile(file.path().string()));
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) != 0) continue;
        ++checked;
        const std::string program = line.substr(5, line.find(' ') == std::string::npos ? std::string::npos
                                                                                        : line.find(' ') - 5);
        if (program.front() != '/') continue;  // found on PATH: /usr/bin
        EXPECT_TRUE(fs::is_regular_file(root.path() / program.substr(1))) << file.path() << ": " << line;
      }
    }
  }
  EXPECT_GE(checked, 5) << "the entries and the service each have an Exec= line";
}

TEST_F(PackageTest, InstallsEveryFileUnderUsrAndTheTypeOpensWithTheRunEntry) {
  TempDir root;
  const auto extracted = RunCommand("dpkg -x " + Quote(deb_) + " " + Quote(root.str()));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  const fs::path usr = root.path() / "usr";
  for (const char* file : {"bin/zelvane", "bin/zelvane-run", "share/applications/zelvane.desktop",
                           "share/applications/zelvane-executer.desktop", "share/applications/zelvane-set-editer.desktop",
                           "share/metainfo/fr.morvek.zelvane.metainfo.xml", "share/mime/packages/zelvane.xml",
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
  // What the pages must tell: every option, the state folder, the packaged paths.
  const auto page = [&](const char* name) {
    return RunCommand("zcat " + Quote((usr / "share/man" / name).string()) + " | groff -man -Tutf8 -P-c -P-b -P-u").output;
  };
  for (const char* name : {"man1/zelvane-run.1.gz", "fr/man1/zelvane-run.1.gz"})
    for (const char* text : {"zelvane-run [-v] [--no-reuse] [--wait-destination", "--ac-only"})
      EXPECT_NE(page(name).find(text), std::string::npos) << name << ": " << text;
  for (const char* name : {"man1/zelvane.1.gz", "fr/man1/zelvane.1.gz"})
    for (const char* text : {"~/.local/state/zelvane/", "/usr/bin/zelvane-run --schedule", "registry.sqlite"})
      EXPECT_NE(page(name).find(text), std::string::npos) << name << ": " << text;
  for (const char* entry : {"zelvane.desktop", "zelvane-executer.desktop", "zelvane-set-editer.desktop"}) {
    const std::string file = (usr / "share/applications" / entry).string();
    const auto valid = RunCommand("desktop-file-validate " + Quote(file));
    EXPECT_EQ(valid.output, "") << entry;
    // Described in English and in French, and found by words in both.
    const std::string text = ReadFile(file);
    for (const char* key : {"\nName=", "\nComment=", "\nComment[fr]=", "\nKeywords=", "\nKeywords[fr]="})
      EXPECT_NE(text.find(key), std::string::npos) << entry << " " << key;
  }
  const std::string metainfo = (usr / "share/metainfo/fr.morvek.zelvane.metainfo.xml").string();
  const auto appstream = RunCommand("appstreamcli validate --no-net --pedantic " + Quote(metainfo));
  EXPECT_EQ(appstream.status, 0) << appstream.output;
  EXPECT_EQ(appstream.output.find("W:"), std::string::npos) << appstream.output;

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
  const std::string edit = ReadFile((usr / "share/applications/zelvane-set-editer.desktop").string());
  EXPECT_NE(edit.find("\nExec=zelvane /e %f\n"), std::string::npos) << edit;
  EXPECT_NE(entry.find("\nName[fr]=Exécuter avec Zelvane\n"), std::string::npos) << entry;
  EXPECT_NE(edit.find("\nName[fr]=Editer avec Zelvane\n"), std::string::npos) << edit;
  EXPECT_NE(edit.find("\nMimeType=application/x-zelvane-set;\n"), std::string::npos) << edit;
  ASSERT_TRUE(Has("gio")) << "gio (libglib2.0-bin) shows what a desktop offers for the type";
  // Both actions offered, running the default.
  const auto gio = RunCommand(env + "gio mime application/x-zelvane-set");
  EXPECT_NE(gio.output.find("Default application for “application/x-zelvane-set”: zelvane-executer.desktop"),
            std::string::npos)
      << gio.output;
  const std::string registered = gio.output.substr(gio.output.find("Registered applications:"));
  for (const char* action : {"\tzelvane-executer.desktop\n", "\tzelvane-set-editer.desktop\n"})
    EXPECT_NE(registered.find(action), std::string::npos) << action << "\n" << gio.output;
  // A set file is text, known by its header line even without its extension.
  const std::string renamed = home.Write("Quotidien sans extension", "Set de sauvegarde Zelvane\r\n2.0.0\r\n");
  const auto sniffed = RunCommand(env + "gio info -a standard::content-type " + Quote(renamed));
  EXPECT_NE(sniffed.output.find("standard::content-type: application/x-zelvane-set"), std::string::npos)
      << sniffed.output;
  // Text: viewers and editors for text/plain are offered too.
  EXPECT_NE(ReadFile(share + "/mime/subclasses").find("application/x-zelvane-set text/plain\n"), std::string::npos);
}

// Removing the package runs no script of its own: the user's sets, archives,
// settings and timers stay; the timers then end quietly (the service's check
// that its program exists, tested with the schedules).
TEST_F(PackageTest, HasNoMaintainerScripts) {
  const auto control = RunCommand("dpkg-deb --ctrl-tarfile " + Quote(deb_) + " | tar -t");
  ASSERT_EQ(control.status, 0) << control.output;
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
    EXPECT_EQ(control.output.find(script), std::string::npos) << control.output;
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

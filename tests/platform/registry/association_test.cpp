// The ".zlv" association written into temporary XDG folders, checked with the
// desktop's own tools (xdg-mime, desktop-file-validate, gio launch), and the
// start-up and menu paths around it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/association.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Maps each regular file's path to its contents, so two states of a tree compare with ==. The map
// sorts by path, which makes the directory's listing order irrelevant. Folders are not recorded: a
// tree that holds only empty folders gives an empty map.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
  return files;
}

// Points the two XDG home folders at a temporary directory, so registration and the desktop's
// tools read and write there and not in the user's own folders. The environment belongs to the
// whole process, which is why TearDown puts the old values back.
class AssociationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.str() + "/data";
    config = dir.str() + "/config";
    fs::create_directories(data);
    fs::create_directories(config);
    Keep("XDG_DATA_HOME", data);
    Keep("XDG_CONFIG_HOME", config);
  }
  void TearDown() override {
    // A variable that was unset comes back as an empty string. The XDG base directory rules treat
    // an empty value like an unset one.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Keep(const std::string& name, const std::string& value) {
    // The old value has to be copied before setenv replaces it. Keeping the same name twice would
    // save the test's own value as the old one.
    saved_[name] = std::getenv(name.c_str()) ? std::getenv(name.c_str()) : "";
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::string RunEntry() const { return data + "/applications/" + kRunEntryFile; }
  std::string EditEntry() const { return data + "/applications/" + kEditEntryFile; }

  // xdg-mime as on a desktop it does not recognise (its generic paths).
  static CommandResult XdgMime(const std::string& arguments) {
    // The arguments are pasted into a shell command line as they are, so callers pass paths
    // through Quote.
    return RunCommand(
        "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID "
        "-u MATE_DESKTOP_SESSION_ID xdg-mime " +
        arguments);
  }

  TempDir dir;
  std::string data, config;

 private:
  // Variable name to the value it had before SetUp, with "" for one that was unset.
  std::map<std::string, std::string> saved_;
};

TEST_F(AssociationTest, TheDesktopKnowsTheTypeAndItsDefaultAfterRegistration) {
  const std::string set = dir.Write("x.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n");
  // xdg-mime trusts a default only when the entry's program exists.
  const std::string program = dir.Write("Zelvane/zelvane", "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  // Shows that the type is unknown beforehand; without this the check after registration would
  // prove nothing.
  EXPECT_FALSE(FileTypeKnown());
  ASSERT_TRUE(RegisterFileType(program));
  EXPECT_TRUE(FileTypeKnown());

  auto type = XdgMime("query filetype " + Quote(set));
  EXPECT_EQ(type.status, 0) << type.output;
  // The tool ends its answer with a newline, so the expected text has one too.
  EXPECT_EQ(type.output, std::string(kSetMimeType) + "\n");
  auto app = XdgMime("query default " + std::string(kSetMimeType));
  EXPECT_EQ(app.status, 0) << app.output;
  EXPECT_EQ(app.output, std::string(kRunEntryFile) + "\n");

  const std::string run = ReadFile(RunEntry());
  const std::string edit = ReadFile(EditEntry());
  // The newlines on both sides pin the match to a whole line: a longer name or a key that merely
  // ends in "Name" would not pass.
  EXPECT_NE(run.find("\nName=Exécuter avec Zelvane\n"), std::string::npos) << run;
  EXPECT_NE(run.find("\nExec=" + program + " %f\n"), std::string::npos) << run;
  EXPECT_NE(edit.find("\nName=Editer avec Zelvane\n"), std::string::npos) << edit;
  EXPECT_NE(edit.find("\nExec=" + program + " /e %f\n"), std::string::npos) << edit;
  for (const std::string& entry : {RunEntry(), EditEntry()}) {
    EXPECT_NE(ReadFile(entry).find("\nMimeType=application/x-zelvane-set;\n"), std::string::npos);
    const auto valid = RunCommand("desktop-file-validate " + Quote(entry));
    // The validator can print warnings and still exit with 0, so the status and the empty output
    // are both checked.
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "") << entry;
  }
  const std::string package = ReadFile(data + "/mime/packages/" + kMimePackageFile);
  EXPECT_NE(package.find("<comment>Set de sauvegarde Zelvane</comment>"), std::string::npos) << package;
  // Shared MIME patterns weigh 50 unless they say otherwise and the higher weight wins, so 60
  // beats another package's plain "*.zlv".
  EXPECT_NE(package.find("<glob pattern=\"*.zlv\" weight=\"60\"/>"), std::string::npos) << package;
}

TEST_F(AssociationTest, ASecondRegistrationGivesTheSameFiles) {
  ASSERT_TRUE(RegisterFileType("/opt/Zelvane/zelvane"));
  // Taken at the root of the temporary directory, so it covers the data and the config folder
  // together.
  const auto first = Snapshot(dir.path());
  ASSERT_TRUE(RegisterFileType("/opt/Zelvane/zelvane"));
  EXPECT_EQ(Snapshot(dir.path()), first);
  EXPECT_TRUE(first.count(data + "/mime/mime.cache"));  // the desktop's databases were rebuilt
  EXPECT_TRUE(first.count(data + "/applications/mimeinfo.cache"));
}

// The expected file is the old text with a single name swapped, so section order, blank lines and
// the two text/plain lines must survive byte for byte.
TEST_F(AssociationTest, TheDefaultReplacesAnotherProgramsAndKeepsEveryOtherLine) {
  const std::string before =
      "[Added Associations]\n"
      "text/plain=gedit.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "application/x-zelvane-set=autre.desktop\n"
      "text/plain=gedit.desktop\n"
      "\n"
      "[Removed Associations]\n"
      "image/png=gimp.desktop;\n";
  dir.Write("config/mimeapps.list", before);
  ASSERT_TRUE(RegisterFileType("/opt/Zelvane/zelvane"));
  std::string after = before;
  // 13 is the length of "autre.desktop", which occurs once in the text: only the program's name is
  // replaced, not the key before it.
  after.replace(after.find("autre.desktop"), 13, kRunEntryFile);
  EXPECT_EQ(ReadFile(config + "/mimeapps.list"), after);

  // A file without the section gets it at its end.
  dir.Write("config/mimeapps.list", "[Added Associations]\ntext/plain=gedit.desktop;\n");
  ASSERT_TRUE(RegisterFileType("/opt/Zelvane/zelvane"));
  // One blank line separates the old content from the new section. The entry's file name is
  // spelled out here, so changing kRunEntryFile also means changing this text.
  EXPECT_EQ(ReadFile(config + "/mimeapps.list"),
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
            "application/x-zelvane-set=zelvane-executer.desktop\n");
}

// A program folder whose name holds the characters the Exec line must protect. ("%" is
// left out: GLib's launcher looks for the program before undoing "%%"; the
// table of ExecArgumentTest covers it.)
constexpr const char* kAwkwardFolder = "Mes programmes $HOME `id` \"q\" 'a' \\ #;&|<>*?()~";

// A shell script takes the program's place and records its arguments one per line, which shows
// what survives the quoting in the Exec line and the launcher's unquoting.
TEST_F(AssociationTest, BothEntriesHandTheProgramTheDocumentedArguments) {
  const std::string folder = dir.str() + "/" + kAwkwardFolder;
  const std::string record = dir.str() + "/arguments";
  // The script writes to a ".part" file and renames it when done, so the record appears under its
  // final name only once complete. The leading ": >" empties the part file first, and creates it
  // even when no argument arrives.
  dir.Write(std::string(kAwkwardFolder) + "/zelvane",
            "#!/bin/sh\n: > \"$ZLV_RECORD.part\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$ZLV_RECORD.part\"; done\n"
            "mv \"$ZLV_RECORD.part\" \"$ZLV_RECORD\"\n");
  fs::permissions(folder + "/zelvane", fs::perms::owner_all);
  ::setenv("ZLV_RECORD", record.c_str(), 1);
  ASSERT_TRUE(RegisterFileType(folder + "/zelvane"));

  const std::string set = dir.Write("Mes sets/Quotidien du soir.zlv", "Set de sauvegarde Zelvane\r\n");
  // The run entry hands over the path alone, one line; the edit entry puts "/e" first, which makes
  // two lines. A path split at its spaces would show up as extra lines.
  const struct {
    std::string entry;
    std::string arguments;
  } cases[] = {
      {RunEntry(), set + "\n"},
      {EditEntry(), "/e\n" + set + "\n"},
  };
  for (const auto& c : cases) {
    // A record left by the previous case would satisfy WaitForFile at once. On the first pass
    // there is nothing to remove, which fs::remove does not treat as an error.
    fs::remove(record);
    const auto launched = RunCommand("gio launch " + Quote(c.entry) + " " + Quote(set));
    EXPECT_EQ(launched.status, 0) << launched.output;
    // The launcher can return before the script has finished, so the test waits for the record
    // instead of reading it straight away.
    ASSERT_TRUE(WaitForFile(record)) << c.entry;
    EXPECT_EQ(ReadFile(record), c.arguments) << c.entry;
    const auto valid = RunCommand("desktop-file-validate " + Quote(c.entry));
    EXPECT_EQ(valid.output, "") << c.entry;
  }
}

TEST_F(AssociationTest, TheRunEntryRunsTheSet) {
  // The runner stands for the program: the entry's command line with the set's path runs the set.
  fs::create_directories(dir.str() + "/Mes programmes");
  const std::string program = dir.str() + "/Mes programmes/zelvane-run";
  // The link gives the runner a path with a space in it, so the entry has to quote the program as
  // well as hand over the set.
  fs::create_symlink(ZELVANE_RUNNER, program);
  ASSERT_TRUE(RegisterFileType(program));

  dir.Write("Donnees/lettre.txt", "Chère Anne,");
  const std::string dest = dir.str() + "/Mes sauvegardes";
  fs::create_directories(dest);
  // The set's lines end in CRLF, and it names its destination and source by absolute paths, so the
  // result does not depend on the folder the launcher starts the program in.
  const std::string set =
      dir.Write("Mes sets/Quotidien du soir.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest +
                                                      "\r\n1\r\n2\r\n0\r\n0\r\nX" + dir.str() + "/Donnees/lettre.txt\r\n");
  const auto launched = RunCommand("gio launch " + Quote(RunEntry()) + " " + Quote(set));
  EXPECT_EQ(launched.status, 0) << launched.output;
  // The archive takes the set's file name without its extension and adds a number: "Quotidien du
  // soir.zlv" gives "Quotidien du soir01.zip".
  const std::string archive = dest + "/Quotidien du soir01.zip";
  ASSERT_TRUE(WaitForFile(archive));
  const auto listing = RunCommand("unzip -Z1 " + Quote(archive));
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("lettre.txt"), std::string::npos) << listing.output;
}

TEST_F(AssociationTest, FoldersTheUserCannotWriteEndRegistrationSilently) {
  // Read and search rights stay, only writing is removed. The child can therefore still look into
  // the folders, and Snapshot can still walk them afterwards.
  for (const auto& folder : {dir.path(), fs::path(data), fs::path(config)})
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Root ignores permission bits, so rights are dropped, and in a child process because the test
  // itself must keep its own. The exit code names the step: 10 if the rights could not be dropped,
  // 11 if registration claimed success, 0 as expected.
  const int status = RunInChild([] {
    if (!DropRootRights()) return 10;
    return RegisterFileType("/opt/Zelvane/zelvane") ? 11 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Snapshot(dir.path()).empty());
  EXPECT_FALSE(FileTypeKnown());
}

TEST_F(AssociationTest, StartUpRegistersOnlyWhenTheDesktopDoesNotKnowZlv) {
  // Another program's type for *.zlv is left as it is.
  dir.Write("data/mime/packages/autre.xml",
            "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "<mime-type type=\"application/x-autre\"><comment>Autre</comment><glob pattern=\"*.ZLV\"/></mime-type>\n"
            "</mime-info>\n");
  // The package file takes effect only once the database is rebuilt, so this must come before
  // FileTypeKnown. The pattern "*.ZLV" is in capitals, yet it makes the type known.
  const auto update = RunCommand("update-mime-database " + Quote(data + "/mime"));
  ASSERT_EQ(update.status, 0) << update.output;
  EXPECT_TRUE(FileTypeKnown());
  RegisterFileTypeIfUnknown("/opt/Zelvane/zelvane");
  EXPECT_FALSE(fs::exists(RunEntry()));

  // Removes the other program's package together with the database built from it, which makes the
  // type unknown again and lets the same call register this time.
  fs::remove_all(data + "/mime");
  EXPECT_FALSE(FileTypeKnown());
  RegisterFileTypeIfUnknown("/opt/Zelvane/zelvane");
  EXPECT_TRUE(fs::exists(RunEntry()));
  EXPECT_TRUE(FileTypeKnown());
}

// A build that registered itself gives way to the installed program at the
// latter's first start; a build never takes the association from another.
TEST_F(AssociationTest, StartUpPointsTheAssociationAtTheInstalledProgram) {
  // A CMakeCache.txt in the program's folder marks it as a build. The programs themselves are not
  // created: the paths alone are enough for this test.
  dir.Write("build/CMakeCache.txt", "");
  const std::string build = dir.str() + "/build/zelvane";
  const std::string build2 = dir.str() + "/build2/zelvane";
  dir.Write("build2/CMakeCache.txt", "");
  const std::string installed = dir.str() + "/prefix/bin/zelvane";
  const std::string installed2 = dir.str() + "/opt/bin/zelvane";
  EXPECT_FALSE(IsInstalledProgram(build));
  EXPECT_TRUE(IsInstalledProgram(installed));
  // An installed program takes over from a build or from another installed one; a build replaces
  // neither. Where only another program's type exists, nothing is written.
  const struct {
    const char* what;
    std::string registered;  // "" : no entry of ours
    std::string running;
    std::string expected;  // the program the run entry starts afterwards, "" : none
  } cases[] = {
      {"a build, then the installed program", build, installed, installed},
      {"one installed program, then another", installed, installed2, installed2},
      {"the installed program, then a build", installed, build, installed},
      {"one build, then another", build, build2, build},
      {"the same program", installed, installed, installed},
      {"another program's type, no entry of ours", "", installed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty data folder, otherwise the entries of the case before would
    // decide the result.
    fs::remove_all(data);
    fs::create_directories(data);
    if (!c.registered.empty()) {
      ASSERT_TRUE(RegisterFileType(c.registered));
    } else {
      // Makes the type known without any entry of ours, so the check below holds for this case
      // too.
      dir.Write("data/mime/packages/autre.xml",
                "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">"
                "\n<mime-type type=\"application/x-autre\"><glob pattern=\"*.zlv\"/></mime-type>\n</mime-info>\n");
      ASSERT_EQ(RunCommand("update-mime-database " + Quote(data + "/mime")).status, 0);
    }
    // The type is known in each case, so what changes the entries below is the comparison of
    // programs and not the registration of an unknown type.
    ASSERT_TRUE(FileTypeKnown());
    RegisterFileTypeIfUnknown(c.running);
    if (c.expected.empty()) {
      EXPECT_FALSE(fs::exists(RunEntry()));
      continue;
    }
    EXPECT_NE(ReadFile(RunEntry()).find("\nExec=" + c.expected + " %f\n"), std::string::npos) << ReadFile(RunEntry());
    // Both entries have to move together; otherwise running and editing a set would start
    // different programs.
    EXPECT_NE(ReadFile(EditEntry()).find("\nExec=" + c.expected + " /e %f\n"), std::string::npos);
  }
}

TEST_F(AssociationTest, RegistrationTakesZlvFromAnotherType) {
  dir.Write("data/mime/packages/autre.xml",
            "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "<mime-type type=\"application/x-autre\"><comment>Autre</comment><glob pattern=\"*.zlv\"/></mime-type>\n"
            "</mime-info>\n");
  const std::string set = dir.Write("x.zlv", "Set de sauvegarde Zelvane\r\n");
  // Two packages now claim "*.zlv". The other one gives no weight, so the heavier pattern of the
  // new package decides.
  ASSERT_TRUE(RegisterFileType("/opt/Zelvane/zelvane"));
  const auto type = XdgMime("query filetype " + Quote(set));
  EXPECT_EQ(type.output, std::string(kSetMimeType) + "\n");
  EXPECT_TRUE(fs::exists(data + "/mime/packages/autre.xml"));  // left in place
}

TEST_F(AssociationTest, TheMenuCommandAsksFirst) {
  ScriptedDialogs dialogs;
  // The answer has to be queued before the command runs, since the command asks its question
  // during the call.
  dialogs.Answer(MsgAnswer::Cancel);
  FileAssociationCommand("/opt/Zelvane/zelvane");
  // Stops the test when no dialog was shown, because the next lines index the first one.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Zelvane va actualiser ou recréer son association avec les fichiers zlv.");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Information);
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::OkCancel);
  EXPECT_FALSE(fs::exists(RunEntry()));

  dialogs.Answer(MsgAnswer::Ok);
  FileAssociationCommand("/opt/Zelvane/zelvane");
  // The list keeps the first dialog, so a second question brings the count to 2.
  EXPECT_EQ(dialogs.shown.size(), 2u);
  EXPECT_TRUE(fs::exists(RunEntry()));
  EXPECT_TRUE(FileTypeKnown());
}

// Two layers of escaping apply. Inside quotes, a double quote, backtick, dollar or backslash gets
// a backslash, and then each backslash is doubled for the file format: a single backslash ends up
// as four, a dollar as two backslashes and the dollar. A percent sign is doubled but needs no
// quotes, a space or an apostrophe needs quotes only, and an empty argument becomes a pair of
// quotes so that it is not lost.
TEST(ExecArgumentTest, QuotesAndEscapesForTheDesktopEntryFormat) {
  const struct {
    const char* argument;
    const char* written;
  } cases[] = {
      {"/opt/Zelvane/zelvane", "/opt/Zelvane/zelvane"},
      {"/opt/Zelvane-2.0/zel_vane+x=y", "/opt/Zelvane-2.0/zel_vane+x=y"},
      {"", "\"\""},
      {"/opt/Mes Outils/zelvane", "\"/opt/Mes Outils/zelvane\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%", "/100%%"},
      {"/100 %", "\"/100 %%\""},
      {"/a'b", "\"/a'b\""},
      {"/a\nb", "\"/a\\nb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecArgument(c.argument), c.written) << c.argument;
}

}  // namespace
}  // namespace zelvane::test

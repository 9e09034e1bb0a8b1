// cRegistry over the store: reads and writes of every type, the REG_SZ /
// REG_EXPAND_SZ rule, errors with their numbers and texts, enumeration, the
// association writers and the export to a registry script.
#include <cstdlib>

#include "platform/registry/cregistry.h"
#include "registry_fixture.h"

namespace zelvane::test {
namespace {
using namespace reg;
using Bytes = std::vector<std::uint8_t>;

class CRegistryTest : public RegistryTest {
 protected:
  // Builds an accessor for one value; an empty value name means the key's default value. The type
  // is not set here, so tests that write set it first.
  cRegistry At(HKey root, const std::string& section, const std::string& value = "") {
    cRegistry r;
    r.ClassKey(root);
    r.SectionKey(section);
    r.ValueKey(value);
    return r;
  }
};

// Runs `body` and answers the error it raised.
template <typename F>
RegistryError ErrorOf(F body) {
  try {
    body();
  } catch (const RegistryError& e) {
    return e;
  }
  // ADD_FAILURE does not stop the test, so a placeholder error is returned and the caller's checks
  // on number and text run against it. Exceptions of other types pass through.
  ADD_FAILURE() << "no error raised";
  return RegistryError(0, "", "");
}

TEST_F(CRegistryTest, AMissingValueReadsAsDefaultAndLeavesValueTypeAlone) {
  // The length is given so that the terminating zero byte is stored too; a plain literal would be
  // cut at it.
  PutRaw(HKEY_USERS, "Profil", "Autre", REG_SZ, std::string("x\0", 2));
  const struct {
    const char* section;
    const char* value;
  } cases[] = {{"Profil", "DefName"}, {"Absent\\Clé", "DefName"}, {"Profil", ""}};
  // Three ways to be missing: no such value in an existing key, no such key, and a key whose
  // default value was never set. All three read alike, first as the empty RegValue and then as the
  // given default.
  for (const auto& c : cases) {
    cRegistry r = At(HKEY_USERS, c.section, c.value);
    // Serves as a marker: a read that finds nothing must not overwrite the type.
    r.ValueType(REG_BINARY);
    EXPECT_EQ(r.Value(), RegValue{}) << c.section;
    r.Default(std::string("inconnu"));
    EXPECT_EQ(r.Value(), RegValue{std::string("inconnu")}) << c.section;
    EXPECT_EQ(r.ValueType(), REG_BINARY) << c.section;
  }
  EXPECT_FALSE(At(HKEY_USERS, "Absent").KeyExists());
  // The key was stored as "Profil", so finding it in capitals shows that names are matched without
  // regard to case.
  EXPECT_TRUE(At(HKEY_USERS, "PROFIL").KeyExists());
}

// The text decides the stored type, whichever of the two string types was asked. Two percent signs
// with something between them give REG_EXPAND_SZ, even in "50% puis 10%", where the part between
// is no variable; "%1" has one sign and "%%" nothing between, so both stay REG_SZ. On reading, a
// set variable is replaced and an unknown one stays as written.
TEST_F(CRegistryTest, TextWithAVariableReferenceIsStoredAsExpandString) {
  ::setenv("ZLV_RACINE", "/opt/zelvane", 1);
  const struct {
    std::string text;
    Dword asked;
    Dword stored;
    std::string readBack;
  } cases[] = {
      {"/opt/Zelvane/zelvane %1", REG_SZ, REG_SZ, "/opt/Zelvane/zelvane %1"},
      {"/opt/Zelvane/zelvane %1", REG_EXPAND_SZ, REG_SZ, "/opt/Zelvane/zelvane %1"},
      {"%ZLV_RACINE%/zelvane", REG_SZ, REG_EXPAND_SZ, "/opt/zelvane/zelvane"},
      {"%SystemRoot%\\system32", REG_SZ, REG_EXPAND_SZ, "%SystemRoot%\\system32"},  // not set here
      {"%%", REG_SZ, REG_SZ, "%%"},
      {"50% puis 10%", REG_SZ, REG_EXPAND_SZ, "50% puis 10%"},
      {"", REG_SZ, REG_SZ, ""},
  };
  for (const auto& c : cases) {
    // The cases share one value, so each write also has to replace the type the previous case
    // left.
    cRegistry r = At(HKEY_CLASSES_ROOT, "Morvek Zelvane\\Shell\\Open\\Command");
    r.ValueType(c.asked);
    r.Value(c.text);
    // The raw bytes hold the unexpanded text plus a terminating zero; expansion happens on reading
    // only.
    EXPECT_EQ(Raw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\Shell\\Open\\Command", ""),
              (std::pair<Dword, std::string>{c.stored, c.text + '\0'}))
        << c.text;
    // Clears the type that was asked, so the check after the read can only pass if the read itself
    // set it.
    r.ValueType(0);
    EXPECT_EQ(r.Value(), RegValue{c.readBack}) << c.text;
    EXPECT_EQ(r.ValueType(), c.stored) << c.text;
  }
}

TEST_F(CRegistryTest, NumbersAndBytesReadAndWriteByType) {
  // Most significant byte first: 00 00 01 02 is 1 * 256 + 2 = 258.
  PutRaw(HKEY_CURRENT_USER, "N", "be", REG_DWORD_BIG_ENDIAN, std::string("\0\0\x01\x02", 4));
  // Nine bytes: "un" and "deux", each with its zero, and one more zero that closes the list.
  // Reading drops only that last one and keeps eight, so the zeros between the items survive.
  PutRaw(HKEY_CURRENT_USER, "N", "multi", REG_MULTI_SZ, std::string("un\0deux\0\0", 9));
  PutRaw(HKEY_CURRENT_USER, "N", "none", REG_NONE, "\x07");
  // No bytes at all, not even a terminator: this has to read as an empty text and not as a missing
  // value.
  PutRaw(HKEY_CURRENT_USER, "N", "vide", REG_SZ, "");
  const struct {
    const char* name;
    RegValue value;
    Dword type;
  } reads[] = {
      {"be", std::int32_t{258}, REG_DWORD_BIG_ENDIAN},
      {"multi", std::string("un\0deux\0", 8), REG_MULTI_SZ},
      {"none", Bytes{7}, REG_NONE},
      {"vide", std::string(), REG_SZ},
  };
  for (const auto& c : reads) {
    cRegistry r = At(HKEY_CURRENT_USER, "N", c.name);
    EXPECT_EQ(r.Value(), c.value) << c.name;
    EXPECT_EQ(r.ValueType(), c.type) << c.name;
  }

  // Numbers are stored as four bytes, lowest first, so 26 becomes 1a 00 00 00. A 16-bit -1 is
  // widened with its sign and gives ff ff ff ff. Byte strings that contain zeros carry an explicit
  // length, as a literal would otherwise end at the first one.
  const struct {
    Dword asked;
    RegValue written;
    Dword stored;
    std::string bytes;
    RegValue readBack;
  } writes[] = {
      {REG_DWORD, std::int32_t{26}, REG_DWORD, std::string("\x1a\0\0\0", 4), std::int32_t{26}},
      {REG_DWORD, std::int32_t{-2}, REG_DWORD, "\xfe\xff\xff\xff", std::int32_t{-2}},
      {REG_DWORD, std::int16_t{-1}, REG_DWORD, "\xff\xff\xff\xff", std::int32_t{-1}},
      // Big-endian is asked but the little-endian form is written.
      {REG_DWORD_BIG_ENDIAN, std::int32_t{258}, REG_DWORD, std::string("\x02\x01\0\0", 4), std::int32_t{258}},
      {REG_BINARY, Bytes{0, 0xff, 0x10}, REG_BINARY, std::string("\0\xff\x10", 3), Bytes{0, 0xff, 0x10}},
      {REG_BINARY, Bytes{}, REG_BINARY, "", Bytes{}},
  };
  for (const auto& c : writes) {
    cRegistry r = At(HKEY_CURRENT_USER, "W", "v");
    r.ValueType(c.asked);
    r.Value(c.written);
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "W", "v"), (std::pair<Dword, std::string>{c.stored, c.bytes})) << c.asked;
    // The read must follow the stored type and not the one asked before the write: 02 01 00 00 is
    // 258 with the lowest byte first, but 33619968 if taken as big-endian.
    EXPECT_EQ(r.Value(), c.readBack) << c.asked;
  }

  // A text where a number is wanted writes nothing and is no error.
  cRegistry r = At(HKEY_CURRENT_USER, "W", "texte");
  r.ValueType(REG_DWORD);
  r.Value(std::string("26"));
  // Raw answers this type for a value that is not in the store.
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "W", "texte").first, 0xFFFFFFFFu);
}

TEST_F(CRegistryTest, RefusedWritesAndDeletionsReportNumberSourceAndText) {
  // The error source is the running program's name followed by the class name, so renaming the
  // test program breaks this check.
  const std::string source = RegistryErrorSource();
  EXPECT_EQ(source, "registry_tests.cRegistry");

  cRegistry bin = At(HKEY_CLASSES_ROOT, "K", "v");
  bin.ValueType(REG_BINARY);
  // Text under REG_BINARY raises an error, unlike text under REG_DWORD, which is dropped without
  // one.
  auto e = ErrorOf([&] { bin.Value(std::string("pas des octets")); });
  EXPECT_EQ(e.number(), kRegErrFailed);
  EXPECT_EQ(e.source(), source);

  cRegistry unknown = At(HKEY_CLASSES_ROOT, "K", "v");
  // A type the writer does not handle is reported under a number of its own, kRegErrSetValue
  // instead of kRegErrFailed.
  unknown.ValueType(6);
  e = ErrorOf([&] { unknown.Value(std::string("lien")); });
  EXPECT_EQ(e.number(), kRegErrSetValue);
  // The root key appears as a signed 32-bit number: 0x80000000 for HKEY_CLASSES_ROOT prints as
  // -2147483648, and 0x80000003 for HKEY_USERS as -2147483645.
  EXPECT_EQ(e.description(), "Failed to set registry value Key: '-2147483648',Section: 'K',Key: 'v' to value: 'lien'");

  // In the section itself two backslashes stand in a row, which leaves an empty key name between
  // them. Both writing a value and creating the key refuse it.
  cRegistry bad = At(HKEY_USERS, "a\\\\b", "v");
  bad.ValueType(REG_SZ);
  e = ErrorOf([&] { bad.Value(std::string("x")); });
  EXPECT_EQ(e.number(), kRegErrFailed);
  EXPECT_EQ(e.description(), "Failed to set registry value Key: '-2147483645',Section: 'a\\\\b',Key: 'v' to value: 'x'");
  e = ErrorOf([&] { bad.CreateKey(); });
  EXPECT_EQ(e.description(), "Failed to create registry Key: 'a\\\\b");

  cRegistry missing = At(HKEY_CLASSES_ROOT, "Absent", "v");
  e = ErrorOf([&] { missing.DeleteKey(); });
  EXPECT_EQ(e.number(), kRegErrFailed);
  EXPECT_EQ(e.description(), "Failed to delete registry Key: '-2147483648',Section: 'Absent");
  // Deleting a value first opens its key. Here the key is missing and the opening fails; below,
  // with the key present, the deletion itself fails and the text differs.
  e = ErrorOf([&] { missing.DeleteValue(); });
  EXPECT_EQ(e.description(), "Failed to open key '-2147483648',Section: 'Absent' for delete access");

  // Another value makes the key exist, so that the next deletion gets past opening it.
  PutRaw(HKEY_CLASSES_ROOT, "Present", "autre", REG_SZ, std::string("x\0", 2));
  cRegistry present = At(HKEY_CLASSES_ROOT, "Present", "v");
  e = ErrorOf([&] { present.DeleteValue(); });
  EXPECT_EQ(e.description(), "Failed to delete registry Key: '-2147483648',Section: 'Present',Key: 'v");
  // The same object is pointed at the value that does exist, after which the value and then the
  // key can be deleted.
  present.ValueKey("autre");
  EXPECT_TRUE(present.DeleteValue());
  EXPECT_TRUE(present.DeleteKey());
  EXPECT_FALSE(present.KeyExists());
}

TEST_F(CRegistryTest, WritesToAStoreTheUserCannotWriteFail) {
  cRegistry r = At(HKEY_CLASSES_ROOT, ".zlv");
  r.ValueType(REG_SZ);
  // Written while the store still accepts writes; the child and the last check read it back.
  r.Value(std::string("Autre classe"));
  MakeStoreReadOnly();
  // Root could write in spite of the permissions, so the rights are dropped in a child process. A
  // failed expectation there would not reach this process, hence plain exit codes: 10 for rights
  // not dropped, 11 for a write that went through, 12 and 13 for a wrong number or text, 14 and 15
  // for the state of the store.
  const int status = RunInChild([&] {
    if (!DropRootRights()) return 10;
    cRegistry w = At(HKEY_CLASSES_ROOT, "Morvek Zelvane");
    w.ValueType(REG_SZ);
    try {
      w.Value(std::string("Set de sauvegarde Zelvane"));
      return 11;
    } catch (const RegistryError& e) {
      if (e.number() != kRegErrFailed) return 12;
      if (e.description() !=
          "Failed to set registry value Key: '-2147483648',Section: 'Morvek Zelvane',Key: '' to value: 'Set de "
          "sauvegarde Zelvane'")
        return 13;
    }
    // The refused write must not leave an empty key behind, and what was stored before must still
    // be readable.
    if (w.KeyExists()) return 14;
    if (!At(HKEY_CLASSES_ROOT, ".zlv").KeyExists()) return 15;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.Value(), RegValue{std::string("Autre classe")});
}

TEST_F(CRegistryTest, EnumerationListsNamesAndReportsAMissingSection) {
  // An empty text, just its zero byte, is enough to create a key. "b" is stored before "A", but
  // the sections come back as "A", "b", so the list does not follow the order of insertion.
  PutRaw(HKEY_LOCAL_MACHINE, "S\\b", "", REG_SZ, std::string("\0", 1));
  PutRaw(HKEY_LOCAL_MACHINE, "S\\A", "", REG_SZ, std::string("\0", 1));
  PutRaw(HKEY_LOCAL_MACHINE, "S", "deuxième", REG_SZ, std::string("\0", 1));
  PutRaw(HKEY_LOCAL_MACHINE, "S", "premier", REG_SZ, std::string("\0", 1));

  cRegistry r = At(HKEY_LOCAL_MACHINE, "S");
  // Stale contents and a count of -1 show that the call replaces what the caller passes in instead
  // of adding to it.
  std::vector<std::string> names{"ancien"};
  int count = -1;
  EXPECT_TRUE(r.EnumerateValues(names, count));
  EXPECT_EQ(names, (std::vector<std::string>{"deuxième", "premier"}));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(r.EnumerateSections(names, count));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(count, 2);

  r.SectionKey("Absente");
  // A missing section is not an error when values are listed: the call succeeds and empties the
  // list. Listing its subsections raises one, so callers must be ready for both.
  EXPECT_TRUE(r.EnumerateValues(names, count));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(count, 0);
  const auto e = ErrorOf([&] { r.EnumerateSections(names, count); });
  EXPECT_EQ(e.number(), kRegErrEnumerate);
  EXPECT_EQ(e.description(), "The system cannot find the file specified.");
}

TEST_F(CRegistryTest, ExeAssociationWritesTheClassAndItsVerbs) {
  cRegistry r;
  r.ClassKey(HKEY_USERS);
  // The path comes with spaces around it, which must be trimmed, and one inside, which makes it
  // need quotes. The extension is given without its dot. The empty texts fall back to "&Open",
  // "&Print" and "&Install zlv", and the final 0 becomes the icon index after the comma.
  r.CreateEXEAssociation("  /opt/Mes Outils/zelvane ", "Morvek Zelvane", "Set de sauvegarde Zelvane", "zlv", "",
                         true, "", false, "&New", true, "", 0);
  // The call moves the object from HKEY_USERS to HKEY_CLASSES_ROOT and leaves it there, so code
  // that goes on using the object has to set its root again.
  EXPECT_EQ(r.ClassKey(), HKEY_CLASSES_ROOT);
  const std::string exe = "\"/opt/Mes Outils/zelvane\"";
  const struct {
    const char* key;
    std::string value;
  } rows[] = {
      {".zlv", "Morvek Zelvane"},
      {"Morvek Zelvane", "Set de sauvegarde Zelvane"},
      {"Morvek Zelvane\\shell\\open", "&Open"},
      {"Morvek Zelvane\\shell\\open\\command", exe + " \"%1\""},
      {"Morvek Zelvane\\shell\\print", "&Print"},
      {"Morvek Zelvane\\shell\\print\\command", exe + " /p \"%1\""},
      {"Morvek Zelvane\\shell\\add", "&Install zlv"},
      {"Morvek Zelvane\\shell\\add\\command", exe + " /a \"%1\""},
      {"Morvek Zelvane\\DefaultIcon", exe + ",0"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Raw(HKEY_CLASSES_ROOT, row.key, ""), (std::pair<Dword, std::string>{REG_SZ, row.value + '\0'})) << row.key;
  // The text "&New" was passed, but its flag was false: the flag decides whether the verb is
  // written, not the text.
  EXPECT_FALSE(At(HKEY_CLASSES_ROOT, "Morvek Zelvane\\shell\\new").KeyExists());
}

TEST_F(CRegistryTest, AdditionalVerbsNeedTriplesAndAnExistingClass) {
  cRegistry r = At(HKEY_CLASSES_ROOT, "");
  // Four items do not divide into groups of three. The class is missing as well, yet the list
  // error is the one raised, so the list is checked first.
  auto e = ErrorOf([&] { r.CreateAdditionalEXEAssociations("Morvek Zelvane", {"edit", "Editer", "z /e %1", "x"}); });
  EXPECT_EQ(e.number(), kRegErrItemList);
  EXPECT_EQ(e.description(), "Invalid parameter list passed to CreateAdditionalEXEAssociations - expected Name/Text/Command");
  // No earlier step wrote anything, so the store's file must not exist: the refusal comes before
  // the first write.
  EXPECT_FALSE(std::filesystem::exists(storePath));  // nothing written

  e = ErrorOf([&] { r.CreateAdditionalEXEAssociations("Morvek Zelvane", {"edit", "Editer", "z /e %1"}); });
  EXPECT_EQ(e.number(), kRegErrClassMissing);
  EXPECT_EQ(e.description(), "Error - attempt to create additional associations before class defined.");
  // The failed call must not create the class it found missing.
  EXPECT_FALSE(At(HKEY_CLASSES_ROOT, "Morvek Zelvane").KeyExists());

  PutRaw(HKEY_CLASSES_ROOT, "Morvek Zelvane", "", REG_SZ, std::string("Set\0", 4));
  // Six items make two verbs, each with its text in the verb's key and its command in the
  // "command" key below.
  r.CreateAdditionalEXEAssociations("Morvek Zelvane", {"edit", "Editer", "z /e %1", "run", "Exécuter", "z %1"});
  EXPECT_EQ(Raw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\shell\\edit", "").second, std::string("Editer\0", 7));
  EXPECT_EQ(Raw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\shell\\edit\\command", "").second, std::string("z /e %1\0", 8));
  EXPECT_EQ(Raw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\shell\\run\\command", "").second, std::string("z %1\0", 5));
}

TEST_F(CRegistryTest, ExportValueLineFormsEachType) {
  ::setenv("ZLV_RACINE", "/opt/zelvane", 1);
  // Thirty bytes are more than fit on one exported line, so this value forces a continuation.
  Bytes thirty(30);
  for (int i = 0; i < 30; ++i) thirty[i] = static_cast<std::uint8_t>(i);
  // Holds a backslash and a double quote, the two characters that get a backslash in front in the
  // exported text.
  PutRaw(HKEY_CURRENT_USER, "E", "", REG_SZ, std::string("a\\\"b\0", 5));
  PutRaw(HKEY_CURRENT_USER, "E", "n", REG_DWORD, std::string("\x1a\0\0\0", 4));
  PutRaw(HKEY_CURRENT_USER, "E", "x", REG_BINARY, std::string(thirty.begin(), thirty.end()));
  PutRaw(HKEY_CURRENT_USER, "E", "chemin", REG_EXPAND_SZ, std::string("%ZLV_RACINE%\\bin\0", 17));
  PutRaw(HKEY_CURRENT_USER, "E", "rien", REG_NONE, "\x01\xab");
  PutRaw(HKEY_CURRENT_USER, "E", "gros", REG_DWORD_BIG_ENDIAN, std::string("\0\0\x01\x02", 4));
  PutRaw(HKEY_CURRENT_USER, "E", "vide", REG_BINARY, "");
  // An unnamed value is written as "@". Numbers come as eight capital hex digits, bytes as small
  // ones, and types without a form of their own as hex with the type number in brackets. The
  // expandable text is exported already expanded, as an ordinary string, so the script no longer
  // holds the variable.
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"", "@=\"a\\\\\\\"b\""},
      {"n", "\"n\"=dword:0000001A"},
      {"x",
       "\"x\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
       "  17,18,19,1a,1b,1c,1d"},
      {"chemin", "\"chemin\"=\"/opt/zelvane\\\\bin\""},
      {"rien", "\"rien\"=hex(0):01,ab"},
      {"gros", "\"gros\"=hex(5):00,00,01,02"},
      {"vide", "\"vide\"=hex:"},
  };
  cRegistry r = At(HKEY_CURRENT_USER, "E");
  for (const auto& c : cases) EXPECT_EQ(r.ExportValueLine(c.name), c.line) << c.name;
  // The prefix with the name takes 8 characters and each byte 3 with its comma: 8 + 23 * 3 = 77,
  // where the backslash stands. The other 7 bytes follow on the next line.
  EXPECT_EQ(r.ExportValueLine("x").find("\\\r\n"), 77u);  // 23 bytes on the first line
}

TEST_F(CRegistryTest, ExportWritesTheSectionAndEveryKeyBelowBreadthFirst) {
  PutRaw(HKEY_CLASSES_ROOT, "Morvek Zelvane", "", REG_SZ, std::string("Set de sauvegarde Zelvane\0", 26));
  // Creates "Shell" and "Open" on the way. "Shell" never gets a value, so its part of the export
  // is the heading and a blank line.
  PutRaw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\Shell\\Open\\Command", "", REG_SZ, std::string("z %1\0", 5));
  PutRaw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\DefaultIcon", "", REG_SZ, std::string("z,0\0", 4));
  PutRaw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\Shell\\Open", "", REG_SZ, std::string("Exécuter\0", 10));
  PutRaw(HKEY_CLASSES_ROOT, "Morvek Zelvane\\Shell\\Open", "n", REG_DWORD, std::string("\x01\0\0\0", 4));

  // No value is called "avant"; the name is only there to show that the export leaves the object's
  // section and value name as it found them.
  cRegistry r = At(HKEY_CLASSES_ROOT, "Morvek Zelvane", "avant");
  const std::string file = dir.str() + "/export.reg";
  ASSERT_TRUE(r.ExportToRegFile(file));
  EXPECT_EQ(r.SectionKey(), "Morvek Zelvane");
  EXPECT_EQ(r.ValueKey(), "avant");

  const std::string text = ReadFile(file);
  const std::string head = "REGEDIT4\r\n\r\n;fichier généré par registry_tests le ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The heading goes on with text that changes between runs, so only its fixed start is compared.
  // The search begins after that start because the heading has a blank line of its own, which
  // would be found first.
  const auto body = text.find("\r\n\r\n", head.size());
  ASSERT_NE(body, std::string::npos);
  // Skips the four characters of the blank line. The rest is compared whole, so the order of the
  // keys, the values and the blank line after each key all count.
  EXPECT_EQ(text.substr(body + 4),
            "[HKEY_CLASSES_ROOT\\Morvek Zelvane]\r\n"
            "@=\"Set de sauvegarde Zelvane\"\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\Morvek Zelvane\\DefaultIcon]\r\n"
            "@=\"z,0\"\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\Morvek Zelvane\\Shell]\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\Morvek Zelvane\\Shell\\Open]\r\n"
            "@=\"Exécuter\"\r\n"
            "\"n\"=dword:00000001\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\Morvek Zelvane\\Shell\\Open\\Command]\r\n"
            "@=\"z %1\"\r\n"
            "\r\n");

  r.SectionKey("Absente");
  // A missing section gives false and not an error, and the object still names that section
  // afterwards.
  EXPECT_FALSE(r.ExportToRegFile(dir.str() + "/absente.reg"));
  EXPECT_EQ(r.SectionKey(), "Absente");
  r.SectionKey("Morvek Zelvane");
  // The folders in this path do not exist; the export reports failure instead of raising an error.
  EXPECT_FALSE(r.ExportToRegFile(dir.str() + "/pas/de/dossier.reg"));
}

}  // namespace
}  // namespace zelvane::test

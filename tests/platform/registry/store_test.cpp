// The registry store: keys, values, rights, enumeration, a store that cannot be
// written, and several processes writing at once.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "registry_fixture.h"

namespace zelvane::test {
namespace {
using namespace reg;

// Every test here starts with its own store path in a new temporary folder, set by
// RegistryTest::SetUp, so tests can use the same roots and key names without seeing each other's
// keys.
class StoreTest : public RegistryTest {};

// Walks the indexes from 0 until EnumKey returns anything but success, so the order of the result
// is the store's own. A key that cannot be opened gives one marker entry, which keeps it apart
// from a key without subkeys, an empty list.
std::vector<std::string> SubKeys(HKey root, const std::string& key) {
  HKey h = 0;
  std::vector<std::string> names;
  if (OpenKey(root, key, KEY_ENUMERATE_SUB_KEYS, &h) != ERROR_SUCCESS) return {"<cannot open>"};
  std::string name;
  for (Dword i = 0; EnumKey(h, i, &name, kMaxKeyName + 1) == ERROR_SUCCESS; ++i) names.push_back(name);
  CloseKey(h);
  return names;
}

TEST_F(StoreTest, KeysAreFoundWithoutRegardToCaseAndKeepTheirFirstCase) {
  HKey h = 0;
  bool created = false;
  ASSERT_EQ(CreateKey(HKEY_CLASSES_ROOT, "Morvek Zelvane\\Shell\\Open", KEY_WRITE_ALL, &h, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  CloseKey(h);
  // The first two parts match existing keys in another case, so "created" speaks for the last part
  // alone.
  ASSERT_EQ(CreateKey(HKEY_CLASSES_ROOT, "MORVEK zelvane\\shell\\Édition", KEY_WRITE_ALL, &h, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);  // the last part is new
  CloseKey(h);
  // É and é must match too, so case folding goes beyond ASCII. One trailing backslash is accepted,
  // unlike a leading or doubled one.
  ASSERT_EQ(CreateKey(HKEY_CLASSES_ROOT, "morvek zelvane\\SHELL\\édition\\", KEY_WRITE_ALL, &h, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  CloseKey(h);

  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, ""), std::vector<std::string>{"Morvek Zelvane"});
  // In code-point order of the names without regard to case, each with the case first written.
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, "morvek zelvane\\shell"), (std::vector<std::string>{"Open", "Édition"}));
  // The roots are separate.
  EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, "Morvek Zelvane", KEY_QUERY_VALUE, &h), ERROR_FILE_NOT_FOUND);
  // A failed open must zero the handle: h still held the number filled in by the last CreateKey,
  // which is closed by now.
  EXPECT_EQ(h, 0);
}

TEST_F(StoreTest, BadKeyPathsAreRefused) {
  const struct {
    std::string path;
    long result;
  } cases[] = {
      {"\\a", ERROR_BAD_PATHNAME},
      {"a\\\\b", ERROR_BAD_PATHNAME},
      {"\\", ERROR_BAD_PATHNAME},
      {std::string(256, 'k'), ERROR_INVALID_PARAMETER},
  };
  // Creating and opening must refuse a path with the same code. A lone backslash is a bad path,
  // not another way to write the root, which is the empty string.
  for (const auto& c : cases) {
    HKey h = 0;
    EXPECT_EQ(CreateKey(HKEY_CURRENT_USER, c.path, KEY_WRITE_ALL, &h), c.result) << c.path;
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, c.path, KEY_QUERY_VALUE, &h), c.result) << c.path;
  }
  // A refused path must leave nothing behind, not even its good first part: "a\\\\b" may not
  // create "a".
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER, ""), std::vector<std::string>{});
  HKey h = 0;
  // 255 characters is the longest part accepted; the 256 above is one too many.
  EXPECT_EQ(CreateKey(HKEY_CURRENT_USER, std::string(255, 'k'), KEY_WRITE_ALL, &h), ERROR_SUCCESS);
  CloseKey(h);
}

TEST_F(StoreTest, ValuesAreQueriedBySizeThenDataAndReplacedInPlace) {
  // The length is given because the stored text includes its terminator: 7 letters and a NUL make
  // 8 bytes. Without it the std::string would stop before the NUL.
  PutRaw(HKEY_LOCAL_MACHINE, "Soft", "Nom", REG_SZ, std::string("Zelvane\0", 8));
  PutRaw(HKEY_LOCAL_MACHINE, "Soft", "", REG_BINARY, "\x01\x02");
  PutRaw(HKEY_LOCAL_MACHINE, "Soft", "Vide", REG_BINARY, "");

  HKey h = 0;
  ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "soft", KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  // 99 is a start value that the query has to overwrite, so a type left unset shows up.
  Dword type = 99, size = 0;
  EXPECT_EQ(QueryValue(h, "NOM", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);
  std::uint8_t small[4];
  size = sizeof small;
  // With 4 bytes offered for 8, the call fails but still sets the size to the 8 needed, so a
  // caller can allocate and ask again.
  EXPECT_EQ(QueryValue(h, "nom", nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(QueryValue(h, "absent", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryValue(h, "Vide", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);

  KeyInfo info;
  ASSERT_EQ(QueryInfoKey(h, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.values, 3u);
  // Name lengths leave out the terminator ("Vide" is 4), so a buffer for any name needs one more:
  // the 5 passed to EnumValue below.
  EXPECT_EQ(info.maxValueNameLen, 4u);
  EXPECT_EQ(info.maxValueLen, 8u);
  EXPECT_EQ(info.subKeys, 0u);
  CloseKey(h);

  // Replacing keeps the name as first written and the place in the order.
  PutRaw(HKEY_LOCAL_MACHINE, "Soft", "NOM", REG_DWORD, std::string("\x1a\0\0\0", 4));
  EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, "Soft", "nom"), (std::pair<Dword, std::string>{REG_DWORD, std::string("\x1a\0\0\0", 4)}));
  ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "Soft", KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  std::vector<std::string> names;
  std::string name;
  for (Dword i = 0; EnumValue(h, i, &name, 5, &type) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Nom", "", "Vide"}));
  EXPECT_EQ(EnumValue(h, 0, &name, 3), ERROR_MORE_DATA);  // "Nom" needs 4 with its terminator
  EXPECT_EQ(EnumValue(h, 3, &name, 100), ERROR_NO_MORE_ITEMS);
  CloseKey(h);
}

// Rights are fixed when a handle is opened and checked at each call through it. The key itself
// would allow these writes; the handle, opened for queries, does not.
TEST_F(StoreTest, RightsOfAHandleAreChecked) {
  PutRaw(HKEY_USERS, "A\\B", "v", REG_SZ, std::string("x\0", 2));
  HKey query = 0;
  ASSERT_EQ(OpenKey(HKEY_USERS, "A", KEY_QUERY_VALUE, &query), ERROR_SUCCESS);
  const std::uint8_t data[] = {'y', 0};
  EXPECT_EQ(SetValue(query, "v", REG_SZ, data, 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteValue(query, "v"), ERROR_ACCESS_DENIED);
  std::string name;
  // Listing subkeys is a right of its own, which KEY_QUERY_VALUE does not bring.
  EXPECT_EQ(EnumKey(query, 0, &name, 256), ERROR_ACCESS_DENIED);
  HKey child = 0;
  EXPECT_EQ(CreateKey(query, "C", KEY_WRITE_ALL, &child), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateKey(query, "b", KEY_WRITE_ALL, &child), ERROR_SUCCESS);  // exists: nothing to create
  CloseKey(child);
  CloseKey(query);
  EXPECT_EQ(CloseKey(query), ERROR_INVALID_HANDLE);
  Dword size = 0;
  EXPECT_EQ(QueryValue(query, "v", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  // The refused creation of "C" left no key behind.
  EXPECT_EQ(SubKeys(HKEY_USERS, "A"), std::vector<std::string>{"B"});
}

TEST_F(StoreTest, DeletingAKeyTakesItsValuesAndRefusesAKeyWithSubkeys) {
  PutRaw(HKEY_CLASSES_ROOT, "P\\Q", "v", REG_SZ, std::string("x\0", 2));
  // Deletion is not recursive: P still holds Q. The root is refused with the same code further
  // down.
  EXPECT_EQ(DeleteKey(HKEY_CLASSES_ROOT, "P"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteKey(HKEY_CLASSES_ROOT, "P\\absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteKey(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);

  HKey q = 0;
  // Opened before the deletion on purpose: an open handle does not prevent it, and afterwards
  // answers ERROR_KEY_DELETED rather than "not found".
  ASSERT_EQ(OpenKey(HKEY_CLASSES_ROOT, "P\\Q", KEY_QUERY_VALUE, &q), ERROR_SUCCESS);
  EXPECT_EQ(DeleteKey(HKEY_CLASSES_ROOT, "p\\q"), ERROR_SUCCESS);
  Dword size = 0;
  EXPECT_EQ(QueryValue(q, "v", nullptr, nullptr, &size), ERROR_KEY_DELETED);
  CloseKey(q);

  // A new key of the same name starts without the old values.
  PutRaw(HKEY_CLASSES_ROOT, "P\\Q", "w", REG_SZ, std::string("y\0", 2));
  EXPECT_EQ(Raw(HKEY_CLASSES_ROOT, "P\\Q", "v").first, 0xFFFFFFFFu);
  // q was closed before this call, so its number must be refused even though a key exists again at
  // the same path.
  EXPECT_EQ(DeleteValue(q, "w"), ERROR_INVALID_HANDLE);
}

TEST_F(StoreTest, ReadingAStoreThatDoesNotExistFindsNothingAndCreatesNothing) {
  HKey h = 0;
  EXPECT_EQ(OpenKey(HKEY_CLASSES_ROOT, ".zlv", KEY_QUERY_VALUE, &h), ERROR_FILE_NOT_FOUND);
  // A root opens even with no store file, and then reads as a key without values or subkeys.
  EXPECT_EQ(OpenKey(HKEY_CLASSES_ROOT, "", KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  Dword size = 0;
  EXPECT_EQ(QueryValue(h, "", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  KeyInfo info;
  EXPECT_EQ(QueryInfoKey(h, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.subKeys, 0u);
  CloseKey(h);
  EXPECT_FALSE(std::filesystem::exists(storePath));
}

TEST_F(StoreTest, AStoreTheUserCannotWriteRefusesWritesAndStillReads) {
  PutRaw(HKEY_CLASSES_ROOT, ".zlv", "", REG_SZ, std::string("Morvek Zelvane\0", 15));
  MakeStoreReadOnly();
  // The checks run in a child because dropping root rights would otherwise last for the remaining
  // tests. The child reports through its exit status, so each step has its own number: 13, for
  // example, means that opening for writing failed.
  const int status = RunInChild([&] {
    if (!DropRootRights()) return 10;
    HKey h = 0;
    if (CreateKey(HKEY_CLASSES_ROOT, "Nouvelle", KEY_WRITE_ALL, &h) != ERROR_ACCESS_DENIED) return 11;
    // CreateKey with write rights is refused even for a key that exists, while OpenKey with the
    // same rights succeeds and leaves the refusal to the write calls after it.
    if (CreateKey(HKEY_CLASSES_ROOT, ".zlv", KEY_WRITE_ALL, &h) != ERROR_ACCESS_DENIED) return 12;
    if (OpenKey(HKEY_CLASSES_ROOT, ".zlv", KEY_WRITE_ALL, &h) != ERROR_SUCCESS) return 13;
    const std::uint8_t data[] = {'x', 0};
    if (SetValue(h, "", REG_SZ, data, 2) != ERROR_ACCESS_DENIED) return 14;
    if (DeleteValue(h, "") != ERROR_ACCESS_DENIED) return 15;
    if (DeleteKey(HKEY_CLASSES_ROOT, ".zlv") != ERROR_ACCESS_DENIED) return 16;
    if (Raw(HKEY_CLASSES_ROOT, ".zlv", "").second != std::string("Morvek Zelvane\0", 15)) return 17;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, ""), std::vector<std::string>{".zlv"});
}

TEST_F(StoreTest, SeveralProcessesWriteAtOnceWithoutLosingAWrite) {
  constexpr int kProcesses = 4;
  constexpr int kWrites = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children inherit the store path and write to the same file. Each ends with _exit, so
    // none returns into GoogleTest or runs the destructors of its copy of the fixture.
    const pid_t pid = ::fork();
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        HKey h = 0;
        const std::string key = "Copie" + std::to_string(p);
        if (CreateKey(HKEY_CURRENT_USER, key, KEY_WRITE_ALL, &h) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        // Little-endian DWORD: i stays below 40 and fits in the low byte.
        const std::uint8_t data[4] = {static_cast<std::uint8_t>(i), 0, 0, 0};
        if (SetValue(h, "v" + std::to_string(i), REG_DWORD, data, 4) != ERROR_SUCCESS) ++failures;
        CloseKey(h);
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    HKey h = 0;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, "Copie" + std::to_string(p), KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
    KeyInfo info;
    ASSERT_EQ(QueryInfoKey(h, &info), ERROR_SUCCESS);
    // The names v0 to v39 are distinct, so a write that was lost would leave fewer than 40 values.
    EXPECT_EQ(info.values, static_cast<Dword>(kWrites));
    CloseKey(h);
  }
}

TEST_F(StoreTest, AWriterKilledMidWayLeavesOnlyWholeValues) {
  // 262144 bytes per value make a write long enough for the kill to land within one. Filling a
  // value with a single repeated byte lets a mix of two writes be recognised.
  constexpr Dword kSize = 1 << 18;
  const pid_t writer = ::fork();
  if (writer == 0) {
    std::vector<std::uint8_t> data(kSize);
    for (int i = 0;; ++i) {
      std::fill(data.begin(), data.end(), static_cast<std::uint8_t>(i));
      HKey h = 0;
      if (CreateKey(HKEY_CURRENT_USER, "Gros", KEY_WRITE_ALL, &h) != ERROR_SUCCESS) ::_exit(1);
      // The names wrap after 50 values, which bounds the store and makes later writes
      // replacements: i = 50 writes v0 again, filled with byte 50.
      SetValue(h, "v" + std::to_string(i % 50), REG_BINARY, data.data(), kSize);
      CloseKey(h);
    }
  }
  // Zero stands for a key that is not there yet, since the writer may not have created it at the
  // first look.
  auto valueCount = [] {
    HKey h = 0;
    KeyInfo info;
    if (OpenKey(HKEY_CURRENT_USER, "Gros", KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return Dword{0};
    QueryInfoKey(h, &info);
    CloseKey(h);
    return info.values;
  };
  // The loop below waits for five values. With WNOHANG, waitpid returns 0 while the writer runs,
  // so a writer that ended by itself fails the test instead of leaving it waiting.
  int status = 0;
  while (valueCount() < 5) ASSERT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer stopped";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  HKey h = 0;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, "Gros", KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  std::vector<std::uint8_t> data(kSize);
  std::string name;
  int checked = 0;
  for (Dword i = 0; EnumValue(h, i, &name, 16) == ERROR_SUCCESS; ++i, ++checked) {
    Dword size = kSize;
    ASSERT_EQ(QueryValue(h, name, nullptr, data.data(), &size), ERROR_SUCCESS) << name;
    EXPECT_EQ(size, kSize) << name;
    // The whole buffer must equal its first byte, which shows that the value comes from one
    // complete write.
    EXPECT_EQ(std::count(data.begin(), data.end(), data[0]), static_cast<long>(kSize)) << name;
  }
  CloseKey(h);
  EXPECT_GE(checked, 5);
  // The store must still accept writes after the kill: the dead writer may not leave it locked.
  PutRaw(HKEY_CURRENT_USER, "Gros", "après", REG_SZ, std::string("ok\0", 3));
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Gros", "après").second, std::string("ok\0", 3));
}

TEST(ExpandEnvironmentStringsTest, ReplacesSetVariablesOnly) {
  ::setenv("ZLV_DOSSIER", "/srv/sauvegardes", 1);
  ::unsetenv("ZLV_ABSENT");
  // A "%" that opens no set variable stays, and the search goes on right after it. In
  // "%%ZLV_DOSSIER%" the first "%" is kept and the second opens the name; in "%1 %ZLV_DOSSIER%"
  // the text "1 " names nothing, so the next "%" can still open one.
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%ZLV_DOSSIER%\\Daily.zlv", "/srv/sauvegardes\\Daily.zlv"},
      {"avant %ZLV_DOSSIER% après", "avant /srv/sauvegardes après"},
      {"%ZLV_ABSENT%", "%ZLV_ABSENT%"},
      {"%1 %ZLV_DOSSIER%", "%1 /srv/sauvegardes"},
      {"100%", "100%"},
      {"%%ZLV_DOSSIER%", "%/srv/sauvegardes"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvironmentStrings(c.text), c.expanded) << c.text;
}

}  // namespace
}  // namespace zelvane::test

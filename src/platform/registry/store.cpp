#include "platform/registry/store.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/casefold.h"

namespace zelvane::reg {
namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"  // a root's handle value, or the id of the key above
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, folded));"
    "PRAGMA user_version = 1;";

struct Handle {
  std::int64_t id;  // key id, or the root's handle value
  Dword access;
};

std::mutex g_mutex;
std::string g_storePath;
std::map<HKey, Handle> g_handles;
HKey g_nextHandle = 1;

bool IsRoot(HKey key) { return key >= HKEY_CLASSES_ROOT && key <= HKEY_USERS; }

std::optional<Handle> Lookup(HKey key) {
  if (IsRoot(key)) return Handle{key, ~Dword{0}};
  std::lock_guard lock(g_mutex);
  const auto it = g_handles.find(key);
  if (it == g_handles.end()) return std::nullopt;
  return it->second;
}

HKey NewHandle(std::int64_t id, Dword access) {
  std::lock_guard lock(g_mutex);
  auto advance = [] { g_nextHandle = g_nextHandle >= INT32_MAX || g_nextHandle <= 0 ? 1 : g_nextHandle + 1; };
  while (g_nextHandle <= 0 || g_handles.count(g_nextHandle) != 0) advance();
  const HKey key = g_nextHandle;
  advance();
  g_handles[key] = Handle{id, access};
  return key;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // a byte that began no valid sequence: kept apart from any character
    out += '\xFF';
    out += static_cast<char>(c & 0xFF);
  }
}

// The form in which names are compared.
std::string Fold(std::string_view name) {
  std::string out;
  for (char32_t c : DecodeUtf8(name)) AppendUtf8(out, FoldCase(c));
  return out;
}

// "a\b\c" to its parts; one trailing "\" is allowed, an empty part is not.
long SplitPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty()) return ERROR_SUCCESS;
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    parts->emplace_back(part);
    if (end == std::string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, std::int64_t v) {
    if (ok_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, std::string_view bytes) {
    // A zero-length blob must not be bound as NULL.
    if (ok_) sqlite3_bind_blob(stmt_, i, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string Blob(int i) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

long WriteError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    default:
      return ERROR_CANTWRITE;
  }
}

// One connection for one operation, inside one transaction. A store that does
// not exist yet reads as empty.
class Db {
 public:
  ~Db() {
    if (db_ == nullptr) return;
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

  long OpenForRead() {
    const std::string path = StorePath();
    if (!std::filesystem::exists(path)) return ERROR_SUCCESS;
    // Opened for writing where allowed, so that a read after a crashed write
    // can roll back the write's journal; otherwise SQLite opens it read-only.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return ERROR_CANTREAD;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return ERROR_CANTREAD;
    inTransaction_ = true;
    Stmt version(db_, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) return ERROR_CANTREAD;
    if (version.Int(0) != kSchemaVersion) empty_ = true;
    return ERROR_SUCCESS;
  }

  long OpenForWrite() {
    const std::filesystem::path path = StorePath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return WriteError(rc);
    if (sqlite3_db_readonly(db_, "main") == 1) return ERROR_ACCESS_DENIED;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return WriteError(rc);
    inTransaction_ = true;
    Stmt version(db_, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) return ERROR_CANTWRITE;
    if (version.Int(0) != kSchemaVersion) {
      rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return WriteError(rc);
    }
    return ERROR_SUCCESS;
  }

  long Commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return WriteError(rc);
    inTransaction_ = false;
    return ERROR_SUCCESS;
  }

  // Nothing stored yet: only the roots exist, without values.
  bool Empty() const { return db_ == nullptr || empty_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool inTransaction_ = false;
  bool empty_ = false;
};

bool KeyAlive(Db& db, std::int64_t id) {
  if (IsRoot(static_cast<HKey>(id)) && id < 0) return true;
  if (db.Empty()) return false;
  Stmt s(db.get(), "SELECT 1 FROM keys WHERE id = ?");
  return s.Bind(1, id).Step() == SQLITE_ROW;
}

// The key `parts` below `start`; with `create`, missing keys are made.
long Walk(Db& db, std::int64_t start, const std::vector<std::string>& parts, bool create, std::int64_t* id,
          bool* created) {
  std::int64_t current = start;
  bool made = false;
  for (const auto& part : parts) {
    const std::string folded = Fold(part);
    if (!db.Empty()) {
      Stmt find(db.get(), "SELECT id FROM keys WHERE parent = ? AND folded = ?");
      const int rc = find.Bind(1, current).Bind(2, folded).Step();
      if (rc == SQLITE_ROW) {
        current = find.Int(0);
        continue;
      }
      if (rc != SQLITE_DONE) return create ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
    if (!create) return ERROR_FILE_NOT_FOUND;
    Stmt insert(db.get(), "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    const int rc = insert.Bind(1, current).Bind(2, part).Bind(3, folded).Step();
    if (rc != SQLITE_DONE) return WriteError(rc);
    current = sqlite3_last_insert_rowid(db.get());
    made = true;
  }
  *id = current;
  if (created) *created = made;
  return ERROR_SUCCESS;
}

// Opens the store for a read of the key behind `key`, checking its rights.
long BeginRead(Db& db, HKey key, Dword needed, std::int64_t* id) {
  const auto handle = Lookup(key);
  if (!handle) return ERROR_INVALID_HANDLE;
  if ((handle->access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (const long rc = db.OpenForRead(); rc != ERROR_SUCCESS) return rc;
  if (!KeyAlive(db, handle->id)) return ERROR_KEY_DELETED;
  *id = handle->id;
  return ERROR_SUCCESS;
}

long BeginWrite(Db& db, HKey key, Dword needed, std::int64_t* id) {
  const auto handle = Lookup(key);
  if (!handle) return ERROR_INVALID_HANDLE;
  if ((handle->access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (const long rc = db.OpenForWrite(); rc != ERROR_SUCCESS) return rc;
  if (!KeyAlive(db, handle->id)) return ERROR_KEY_DELETED;
  *id = handle->id;
  return ERROR_SUCCESS;
}

}  // namespace

std::string StorePath() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_storePath.empty()) return g_storePath;
  }
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/share";
  }
  return base + "/zelvane/registry.sqlite";
}

void SetStorePath(const std::string& path) {
  std::lock_guard lock(g_mutex);
  g_storePath = path;
}

long OpenKey(HKey parent, std::string_view subKey, Dword access, HKey* result) {
  *result = 0;
  std::vector<std::string> parts;
  if (const long rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
  Db db;
  std::int64_t start = 0;
  if (const long rc = BeginRead(db, parent, 0, &start); rc != ERROR_SUCCESS) return rc;
  std::int64_t id = 0;
  if (const long rc = Walk(db, start, parts, false, &id, nullptr); rc != ERROR_SUCCESS) return rc;
  *result = NewHandle(id, access);
  return ERROR_SUCCESS;
}

long CreateKey(HKey parent, std::string_view subKey, Dword access, HKey* result, bool* created) {
  *result = 0;
  std::vector<std::string> parts;
  if (const long rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
  Db db;
  std::int64_t start = 0;
  if (const long rc = BeginWrite(db, parent, 0, &start); rc != ERROR_SUCCESS) return rc;
  std::int64_t id = 0;
  bool made = false;
  if (const long rc = Walk(db, start, parts, true, &id, &made); rc != ERROR_SUCCESS) return rc;
  if (made && (Lookup(parent)->access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  if (const long rc = db.Commit(); rc != ERROR_SUCCESS) return rc;
  if (created) *created = made;
  *result = NewHandle(id, access);
  return ERROR_SUCCESS;
}

long CloseKey(HKey key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  std::lock_guard lock(g_mutex);
  return g_handles.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

long QueryValue(HKey key, std::string_view name, Dword* type, std::uint8_t* data, Dword* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  Db db;
  std::int64_t id = 0;
  if (const long rc = BeginRead(db, key, KEY_QUERY_VALUE, &id); rc != ERROR_SUCCESS) return rc;
  if (db.Empty()) return ERROR_FILE_NOT_FOUND;
  Stmt s(db.get(), "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
  const int rc = s.Bind(1, id).Bind(2, Fold(name)).Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return ERROR_CANTREAD;
  const std::string bytes = s.Blob(1);
  if (type) *type = static_cast<Dword>(s.Int(0));
  const Dword needed = static_cast<Dword>(bytes.size());
  if (data == nullptr) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  const Dword room = *size;
  *size = needed;
  if (room < needed) return ERROR_MORE_DATA;
  if (needed > 0) std::memcpy(data, bytes.data(), needed);
  return ERROR_SUCCESS;
}

long SetValue(HKey key, std::string_view name, Dword type, const std::uint8_t* data, Dword size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  Db db;
  std::int64_t id = 0;
  if (const long rc = BeginWrite(db, key, KEY_SET_VALUE, &id); rc != ERROR_SUCCESS) return rc;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Stmt s(db.get(),
         "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
         "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  const int rc = s.Bind(1, id).Bind(2, name).Bind(3, Fold(name)).Bind(4, type).Bind(5, bytes).Step();
  if (rc != SQLITE_DONE) return WriteError(rc);
  return db.Commit();
}

long DeleteValue(HKey key, std::string_view name) {
  Db db;
  std::int64_t id = 0;
  if (const long rc = BeginWrite(db, key, KEY_SET_VALUE, &id); rc != ERROR_SUCCESS) return rc;
  Stmt s(db.get(), "DELETE FROM vals WHERE key = ? AND folded = ?");
  const int rc = s.Bind(1, id).Bind(2, Fold(name)).Step();
  if (rc != SQLITE_DONE) return WriteError(rc);
  if (sqlite3_changes(db.get()) == 0) return ERROR_FILE_NOT_FOUND;
  return db.Commit();
}

long DeleteKey(HKey parent, std::string_view subKey) {
  std::vector<std::string> parts;
  if (const long rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
  if (parts.empty()) return ERROR_ACCESS_DENIED;  // a key cannot delete itself
  Db db;
  std::int64_t start = 0;
  if (const long rc = BeginWrite(db, parent, 0, &start); rc != ERROR_SUCCESS) return rc;
  std::int64_t id = 0;
  if (const long rc = Walk(db, start, parts, false, &id, nullptr); rc != ERROR_SUCCESS) return rc;
  {
    Stmt children(db.get(), "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    const int rc = children.Bind(1, id).Step();
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE) return WriteError(rc);
  }
  for (const char* sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM keys WHERE id = ?"}) {
    Stmt s(db.get(), sql);
    if (const int rc = s.Bind(1, id).Step(); rc != SQLITE_DONE) return WriteError(rc);
  }
  return db.Commit();
}

long EnumKey(HKey key, Dword index, std::string* name, Dword bufferChars) {
  name->clear();
  Db db;
  std::int64_t id = 0;
  if (const long rc = BeginRead(db, key, KEY_ENUMERATE_SUB_KEYS, &id); rc != ERROR_SUCCESS) return rc;
  if (db.Empty()) return ERROR_NO_MORE_ITEMS;
  Stmt s(db.get(), "SELECT name FROM keys WHERE parent = ? ORDER BY folded, id LIMIT 1 OFFSET ?");
  const int rc = s.Bind(1, id).Bind(2, static_cast<std::int64_t>(index)).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return ERROR_CANTREAD;
  const std::string found = s.Blob(0);
  if (found.size() + 1 > bufferChars) return ERROR_MORE_DATA;
  *name = found;
  return ERROR_SUCCESS;
}

long EnumValue(HKey key, Dword index, std::string* name, Dword bufferChars, Dword* type) {
  name->clear();
  Db db;
  std::int64_t id = 0;
  if (const long rc = BeginRead(db, key, KEY_QUERY_VALUE, &id); rc != ERROR_SUCCESS) return rc;
  if (db.Empty()) return ERROR_NO_MORE_ITEMS;
  Stmt s(db.get(), "SELECT name, type FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
  const int rc = s.Bind(1, id).Bind(2, static_cast<std::int64_t>(index)).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return ERROR_CANTREAD;
  const std::string found = s.Blob(0);
  if (found.size() + 1 > bufferChars) return ERROR_MORE_DATA;
  *name = found;
  if (type) *type = static_cast<Dword>(s.Int(1));
  return ERROR_SUCCESS;
}

long QueryInfoKey(HKey key, KeyInfo* info) {
  *info = KeyInfo{};
  Db db;
  std::int64_t id = 0;
  if (const long rc = BeginRead(db, key, KEY_QUERY_VALUE, &id); rc != ERROR_SUCCESS) return rc;
  if (db.Empty()) return ERROR_SUCCESS;
  Stmt keys(db.get(), "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?");
  if (keys.Bind(1, id).Step() != SQLITE_ROW) return ERROR_CANTREAD;
  info->subKeys = static_cast<Dword>(keys.Int(0));
  info->maxSubKeyLen = static_cast<Dword>(keys.Int(1));
  Stmt vals(db.get(),
            "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) FROM vals WHERE key = ?");
  if (vals.Bind(1, id).Step() != SQLITE_ROW) return ERROR_CANTREAD;
  info->values = static_cast<Dword>(vals.Int(0));
  info->maxValueNameLen = static_cast<Dword>(vals.Int(1));
  info->maxValueLen = static_cast<Dword>(vals.Int(2));
  return ERROR_SUCCESS;
}

std::string ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      i = open;
      break;
    }
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      // Not a variable: the first "%" and the text stay; the second one may open a reference.
      out.append(text.substr(open, close - open));
      i = close;
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace zelvane::reg

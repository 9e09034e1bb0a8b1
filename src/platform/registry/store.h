// The registry store: keys and typed values under four roots, kept in an
// SQLite database in the user's data folder. The operations follow the
// platform registry's calls (open, create, close, query, set, delete,
// enumerate, key information) and answer its error numbers. Key and value
// names are compared without regard to case and keep the case first written.
// Every write is one transaction; several processes may use the store at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvane::reg {

using HKey = std::int32_t;
using Dword = std::uint32_t;

// Predefined roots (the platform's handle values).
inline constexpr HKey HKEY_CLASSES_ROOT = static_cast<HKey>(0x80000000u);
inline constexpr HKey HKEY_CURRENT_USER = static_cast<HKey>(0x80000001u);
inline constexpr HKey HKEY_LOCAL_MACHINE = static_cast<HKey>(0x80000002u);
inline constexpr HKey HKEY_USERS = static_cast<HKey>(0x80000003u);

// Value types.
inline constexpr Dword REG_NONE = 0;
inline constexpr Dword REG_SZ = 1;
inline constexpr Dword REG_EXPAND_SZ = 2;
inline constexpr Dword REG_BINARY = 3;
inline constexpr Dword REG_DWORD = 4;
inline constexpr Dword REG_DWORD_BIG_ENDIAN = 5;
inline constexpr Dword REG_MULTI_SZ = 7;

// Access rights.
inline constexpr Dword KEY_QUERY_VALUE = 0x01;
inline constexpr Dword KEY_SET_VALUE = 0x02;
inline constexpr Dword KEY_CREATE_SUB_KEY = 0x04;
inline constexpr Dword KEY_ENUMERATE_SUB_KEYS = 0x08;
inline constexpr Dword KEY_NOTIFY = 0x10;
inline constexpr Dword KEY_CREATE_LINK = 0x20;
inline constexpr Dword KEY_WRITE_ALL = 0x3F;  // all of the above

// Results.
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_ACCESS_DENIED = 5;
inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_BAD_PATHNAME = 161;
inline constexpr long ERROR_BUSY = 170;
inline constexpr long ERROR_MORE_DATA = 234;
inline constexpr long ERROR_NO_MORE_ITEMS = 259;
inline constexpr long ERROR_CANTREAD = 1012;
inline constexpr long ERROR_CANTWRITE = 1013;
inline constexpr long ERROR_KEY_DELETED = 1018;

// The longest key name, in bytes of UTF-8.
inline constexpr std::size_t kMaxKeyName = 255;

// Opens `subKey` ("\"-separated path, "" for `parent` itself) below `parent`.
long OpenKey(HKey parent, std::string_view subKey, Dword access, HKey* result);
// Opens `subKey`, creating it and every missing key above it. `created` (when
// given) tells whether the key was new.
long CreateKey(HKey parent, std::string_view subKey, Dword access, HKey* result, bool* created = nullptr);
long CloseKey(HKey key);

// Type and data of the value `name` ("" is the key's default value). With
// `data` null only the type and size are returned; when `*size` is too small
// for the data the answer is ERROR_MORE_DATA and `*size` the size needed.
long QueryValue(HKey key, std::string_view name, Dword* type, std::uint8_t* data, Dword* size);
long SetValue(HKey key, std::string_view name, Dword type, const std::uint8_t* data, Dword size);
long DeleteValue(HKey key, std::string_view name);
// Deletes `subKey` below `parent` with its values; a key that still has
// subkeys is not deleted (ERROR_ACCESS_DENIED).
long DeleteKey(HKey parent, std::string_view subKey);

// Name of the subkey number `index` (by name, without regard to case), or of
// the value number `index` (in the order of creation). `bufferChars` counts
// the terminating zero, as the platform's buffers do: a longer name gives
// ERROR_MORE_DATA. Past the last one: ERROR_NO_MORE_ITEMS.
long EnumKey(HKey key, Dword index, std::string* name, Dword bufferChars);
long EnumValue(HKey key, Dword index, std::string* name, Dword bufferChars, Dword* type = nullptr);

struct KeyInfo {
  Dword subKeys = 0;
  Dword maxSubKeyLen = 0;
  Dword values = 0;
  Dword maxValueNameLen = 0;
  Dword maxValueLen = 0;
};
long QueryInfoKey(HKey key, KeyInfo* info);

// Replaces each %NAME% by the environment variable NAME; references to
// variables that are not set stay as they are.
std::string ExpandEnvironmentStrings(std::string_view text);

// The database file: $XDG_DATA_HOME/zelvane/registry.sqlite unless another
// file was chosen with SetStorePath ("" goes back to the default).
std::string StorePath();
void SetStorePath(const std::string& path);

}  // namespace zelvane::reg

/*
 * Turns registry values into C++ variants and back, registers file associations and exports a key
 * tree as text. Every operation works on the root, section and value name held in the object, so
 * the setters must run first, and the bulk operations move these fields as they go. Reading a
 * value also records its stored type, which the next write and the export of a line then depend
 * on. Each operation opens its own key and closes it on return or throw. Failed writes and
 * deletions throw, while a failed read gives the default.
 */
#include "platform/registry/cregistry.h"

#include <unistd.h>

#include <QDateTime>
#include <QLocale>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

namespace zelvane {
namespace {

using namespace reg;

// Closes a key on every way out.
class OpenedKey {
 public:
  OpenedKey() = default;
  ~OpenedKey() {
    if (key_ != 0) CloseKey(key_);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  // Meant for one open call per object: a second one would overwrite the handle, and the first key
  // would never be closed.
  HKey* out() { return &key_; }
  HKey get() const { return key_; }

 private:
  // 0 means that nothing was opened, so the destructor has nothing to close.
  HKey key_ = 0;
};

// The platform's English text for a store result.
std::string ErrorText(long rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BAD_PATHNAME: return "The specified path is invalid.";
    case ERROR_BUSY: return "The requested resource is in use.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_CANTREAD: return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE: return "The configuration registry key could not be written.";
    case ERROR_KEY_DELETED: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    default: return "Registry error " + std::to_string(rc) + ".";
  }
}

std::string Hex2(std::uint8_t b) {
  // Two digits and the terminator: 10 gives "0a".
  char text[3];
  std::snprintf(text, sizeof text, "%02x", b);
  return text;
}

// A value as the error descriptions show it.
std::string Describe(const RegValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* i = std::get_if<std::int16_t>(&v)) return std::to_string(*i);
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&v)) {
    std::string out;
    // Bytes 1 and 255 read "01 ff".
    for (std::uint8_t b : *bytes) out += (out.empty() ? "" : " ") + Hex2(b);
    return out;
  }
  return {};
}

// A "%" with another "%" at least two characters further on: a variable reference.
bool HoldsVariableReference(const std::string& text) {
  const auto first = text.find('%');
  // "%A%" qualifies, its second "%" being at index 2; "%%" does not. A start past the end of the
  // text is allowed and finds nothing.
  return first != std::string::npos && text.find('%', first + 2) != std::string::npos;
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
std::uint32_t SwapDWord(std::uint32_t v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t v = 0;
  // Bytes 10 27 (hex) give 0x2710, that is 10000. Missing high bytes count as zero, and bytes
  // after the fourth are ignored.
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return v;
}

std::string WithoutFinalZero(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  // Drops one terminator at most; zeros inside the text, such as those between the strings of a
  // REG_MULTI_SZ, stay in the result.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// "hex:" or "hex(N):" and the bytes, continued on new lines past 75 characters.
std::string HexLine(std::string line, const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    // The length is tested before a byte is added, so a line of 75 characters still takes one more
    // and reaches 78, plus the backslash.
    if (line.size() > 75) {
      out += line + "\\\r\n";
      line = "  ";
    }
    line += Hex2(b) + ",";
  }
  // Removes the comma after the last byte. Without bytes there is no comma, and this would eat the
  // colon of the prefix.
  if (!bytes.empty()) line.pop_back();
  return out + line;
}

// The bracket opened here is closed by ExportToRegFile after the section path.
const char* RootName(std::int32_t root) {
  switch (root) {
    case HKEY_CLASSES_ROOT: return "[HKEY_CLASSES_ROOT\\";
    case HKEY_CURRENT_USER: return "[HKEY_CURRENT_USER\\";
    case HKEY_LOCAL_MACHINE: return "[HKEY_LOCAL_MACHINE\\";
    case HKEY_USERS: return "[HKEY_USERS\\";
    default: return "";
  }
}

std::string ExecutableBaseName() {
  // The link names the running program; its extension is dropped, and a fixed name stands in when
  // the link cannot be read.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("zelvane") : exe.stem().string();
}

}  // namespace

std::string RegistryErrorSource() { return ExecutableBaseName() + ".cRegistry"; }

void cRegistry::Raise(std::uint32_t number, const std::string& description) const {
  throw RegistryError(number, RegistryErrorSource(), description);
}

std::string cRegistry::RootText() const { return std::to_string(classKey_); }

bool cRegistry::KeyExists() const {
  OpenedKey key;
  // Any failure to open counts as "does not exist", a refused access included.
  return OpenKey(classKey_, sectionKey_, KEY_QUERY_VALUE, key.out()) == ERROR_SUCCESS;
}

bool cRegistry::CreateKey() {
  OpenedKey key;
  // The reg:: prefix is required: inside the class, the plain name would find this member instead
  // of the store's function. The deletions below need it for the same reason.
  if (reg::CreateKey(classKey_, sectionKey_, KEY_WRITE_ALL, key.out()) != ERROR_SUCCESS)
    Raise(kRegErrFailed, "Failed to create registry Key: '" + sectionKey_);
  return true;
}

bool cRegistry::DeleteKey() {
  if (reg::DeleteKey(classKey_, sectionKey_) != ERROR_SUCCESS)
    Raise(kRegErrFailed, "Failed to delete registry Key: '" + RootText() + "',Section: '" + sectionKey_);
  return true;
}

bool cRegistry::DeleteValue() {
  OpenedKey key;
  // The value's key has to be open for writing first, so a missing section is reported as a failed
  // open, not as a failed deletion.
  if (OpenKey(classKey_, sectionKey_, KEY_WRITE_ALL, key.out()) != ERROR_SUCCESS)
    Raise(kRegErrFailed, "Failed to open key '" + RootText() + "',Section: '" + sectionKey_ + "' for delete access");
  if (reg::DeleteValue(key.get(), valueKey_) != ERROR_SUCCESS)
    Raise(kRegErrFailed,
          "Failed to delete registry Key: '" + RootText() + "',Section: '" + sectionKey_ + "',Key: '" + valueKey_);
  return true;
}

RegValue cRegistry::Value() {
  OpenedKey key;
  OpenKey(classKey_, sectionKey_, KEY_QUERY_VALUE, key.out());  // a failure makes the query fail
  Dword type = 0;
  Dword size = 0;
  // Without a buffer, this first query only asks for the type and the size.
  long rc = QueryValue(key.get(), valueKey_, &type, nullptr, &size);
  // On this path valueType_ keeps its earlier setting, since no stored type was found.
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return default_;
  valueType_ = type;
  std::vector<std::uint8_t> bytes(size);
  // An empty vector may have a null data pointer, which would look like the size query above; this
  // byte provides a real address.
  std::uint8_t none = 0;
  Dword got = size;
  rc = QueryValue(key.get(), valueKey_, nullptr, bytes.empty() ? &none : bytes.data(), &got);
  if (rc != ERROR_SUCCESS) return default_;  // changed by another program between the two queries
  // The value may have shrunk between the two queries, so only the bytes received are kept.
  bytes.resize(got);
  switch (type) {
    case REG_SZ:
    case REG_MULTI_SZ:
      return WithoutFinalZero(bytes);
    case REG_EXPAND_SZ:
      // The caller gets the expanded text, not the stored one with its variable names.
      return ExpandEnvironmentStrings(WithoutFinalZero(bytes));
    case REG_DWORD:
      return static_cast<std::int32_t>(LittleEndian(bytes));
    case REG_DWORD_BIG_ENDIAN:
      // The stored bytes 00 00 27 10 (hex) are first read as 0x10270000, and the swap makes them
      // 0x2710, that is 10000.
      return static_cast<std::int32_t>(SwapDWord(LittleEndian(bytes)));
    default:
      return bytes;
  }
}

void cRegistry::Value(const RegValue& vValue) {
  // Built before any store call because a failed key creation and a failed write both report it.
  const std::string description = "Failed to set registry value Key: '" + RootText() + "',Section: '" + sectionKey_ +
                                  "',Key: '" + valueKey_ + "' to value: '" + Describe(vValue) + "'";
  OpenedKey key;
  // The key is created before the value is checked against the type, so a refused value can still
  // leave a new, empty key behind.
  if (reg::CreateKey(classKey_, sectionKey_, KEY_WRITE_ALL, key.out()) != ERROR_SUCCESS)
    Raise(kRegErrFailed, description);

  long rc = ERROR_SUCCESS;
  // The type comes from the ValueType setter or from the last successful read. One not handled
  // below, REG_MULTI_SZ for instance, ends in the error after the switch.
  switch (valueType_) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&vValue)) {
        text = *s;
      } else if (std::holds_alternative<std::int32_t>(vValue) || std::holds_alternative<std::int16_t>(vValue)) {
        // Numbers are stored as decimal text; monostate matches no branch and leaves the text
        // empty.
        text = Describe(vValue);
      } else if (!std::holds_alternative<std::monostate>(vValue)) {
        rc = ERROR_INVALID_PARAMETER;  // bytes are no text
        break;
      }
      // The content decides between the two text types, not valueType_: "%HOME%/x" is stored as
      // REG_EXPAND_SZ even when REG_SZ was asked for.
      const Dword type = HoldsVariableReference(text) ? REG_EXPAND_SZ : REG_SZ;
      rc = SetValue(key.get(), valueKey_, type, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                    static_cast<Dword>(text.size() + 1));
      break;
    }
    case REG_BINARY: {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&vValue);
      // Only a byte array is accepted here; a string or a number is not converted.
      if (bytes == nullptr) Raise(kRegErrFailed, "Application-defined or object-defined error");
      const std::uint8_t none = 0;
      rc = SetValue(key.get(), valueKey_, REG_BINARY, bytes->empty() ? &none : bytes->data(),
                    static_cast<Dword>(bytes->size()));
      break;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
      std::optional<std::uint32_t> number;
      if (const auto* i = std::get_if<std::int32_t>(&vValue)) number = static_cast<std::uint32_t>(*i);
      // Widening through 32 bits keeps the sign: -1 becomes 0xFFFFFFFF, not 0xFFFF.
      if (const auto* i = std::get_if<std::int16_t>(&vValue)) number = static_cast<std::uint32_t>(std::int32_t{*i});
      if (!number) break;  // not a number: nothing is written
      // Lowest byte first, the order LittleEndian reads: 10000 is written as 10 27 00 00 (hex).
      // Both number types are stored as REG_DWORD, so the next read reports that type.
      const std::uint8_t data[4] = {static_cast<std::uint8_t>(*number), static_cast<std::uint8_t>(*number >> 8),
                                    static_cast<std::uint8_t>(*number >> 16), static_cast<std::uint8_t>(*number >> 24)};
      rc = SetValue(key.get(), valueKey_, REG_DWORD, data, 4);
      break;
    }
    default:
      rc = ERROR_INVALID_PARAMETER;
      break;
  }
  // A failed write has its own number, which tells it apart from the kRegErrFailed of a key that
  // could not be created.
  if (rc != ERROR_SUCCESS) Raise(kRegErrSetValue, description);
  lastValue_ = vValue;
}

bool cRegistry::EnumerateValues(std::vector<std::string>& sKeyNames, int& iKeyCount) {
  sKeyNames.clear();
  iKeyCount = 0;
  OpenedKey key;
  // A key that cannot be opened gives an empty list and true, whereas EnumerateSections raises an
  // error in that case.
  if (OpenKey(classKey_, sectionKey_, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) return true;
  KeyInfo info;
  QueryInfoKey(key.get(), &info);
  std::string name;
  // Any result other than success ends the list, not just the end of the values.
  for (Dword index = 0; EnumValue(key.get(), index, &name, info.maxValueNameLen + 1) == ERROR_SUCCESS; ++index) {
    sKeyNames.push_back(name);
    ++iKeyCount;
  }
  return true;
}

bool cRegistry::EnumerateSections(std::vector<std::string>& sSect, int& iSectCount) {
  sSect.clear();
  iSectCount = 0;
  OpenedKey key;
  // The store's result reaches the caller as text here; the other operations describe what they
  // were trying to do instead.
  if (const long rc = OpenKey(classKey_, sectionKey_, KEY_ENUMERATE_SUB_KEYS, key.out()); rc != ERROR_SUCCESS)
    Raise(kRegErrEnumerate, ErrorText(rc));
  std::string name;
  for (Dword index = 0; EnumKey(key.get(), index, &name, kMaxKeyName + 1) == ERROR_SUCCESS; ++index) {
    // Keeps the name up to its first zero character; without one, find returns npos and substr
    // takes it all.
    sSect.push_back(name.substr(0, name.find('\0')));
    ++iSectCount;
  }
  return true;
}

void cRegistry::CreateEXEAssociation(const std::string& sExePath, const std::string& sClassName,
                                     const std::string& sClassDescription, const std::string& sAssociation,
                                     const std::string& sOpenMenuText, bool bSupportPrint,
                                     const std::string& sPrintMenuText, bool bSupportNew,
                                     const std::string& sNewMenuText, bool bSupportInstall,
                                     const std::string& sInstallMenuText, long lDefaultIconIndex) {
  std::string exe = sExePath;
  const auto first = exe.find_first_not_of(' ');
  // Trims spaces at both ends; a path made only of spaces becomes empty.
  exe = first == std::string::npos ? std::string() : exe.substr(first, exe.find_last_not_of(' ') - first + 1);
  if (exe.empty() || exe.front() != '"') exe.insert(exe.begin(), '"');
  // The size test covers an empty path: the line above made it a single quote, which must not pass
  // for the closing one. The result is then a pair of quotes.
  if (exe.size() < 2 || exe.back() != '"') exe += '"';
  // Placeholder for the file to open, quoted so that a path with spaces stays one argument. Its
  // single "%" is no variable reference, so it does not turn the command into REG_EXPAND_SZ.
  const std::string file = "\"%1\"";

  // These settings stay in the object after the call, and the section is left at the last key
  // written.
  ClassKey(HKEY_CLASSES_ROOT);
  ValueType(REG_SZ);
  // The empty name addresses the key's default value, where all the texts below go.
  ValueKey("");
  auto write = [this](const std::string& section, const std::string& text) {
    SectionKey(section);
    Value(text);
  };
  // The extension points to the class, and the class holds the verbs: for "zlv" and class "C",
  // ".zlv" gets "C" and the command goes to "C\shell\open\command". The first write that fails
  // throws, and the entries already written remain.
  write("." + sAssociation, sClassName);
  write(sClassName, sClassDescription);
  write(sClassName + "\\shell\\open", sOpenMenuText.empty() ? "&Open" : sOpenMenuText);
  write(sClassName + "\\shell\\open\\command", exe + " " + file);
  if (bSupportPrint) {
    write(sClassName + "\\shell\\print", sPrintMenuText.empty() ? "&Print" : sPrintMenuText);
    write(sClassName + "\\shell\\print\\command", exe + " /p " + file);
  }
  if (bSupportInstall) {
    // Without a menu text, the association "zlv" gives "&Install zlv".
    write(sClassName + "\\shell\\add", sInstallMenuText.empty() ? "&Install " + sAssociation : sInstallMenuText);
    write(sClassName + "\\shell\\add\\command", exe + " /a " + file);
  }
  if (bSupportNew) {
    write(sClassName + "\\shell\\new", sNewMenuText.empty() ? "&New" : sNewMenuText);
    write(sClassName + "\\shell\\new\\command", exe + " /n " + file);
  }
  // Index 0 is a valid icon; only a negative index leaves the entry out.
  if (lDefaultIconIndex >= 0) write(sClassName + "\\DefaultIcon", exe + "," + std::to_string(lDefaultIconIndex));
}

void cRegistry::CreateAdditionalEXEAssociations(const std::string& sClassName, const std::vector<std::string>& vItems) {
  // Checked before anything is written, since the loop reads three items at a time without a
  // bounds test.
  if (vItems.size() % 3 != 0)
    Raise(kRegErrItemList, "Invalid parameter list passed to CreateAdditionalEXEAssociations - expected Name/Text/Command");
  SectionKey(sClassName);
  // Looks under the root currently set. CreateEXEAssociation leaves HKEY_CLASSES_ROOT there;
  // otherwise the caller has to choose the root.
  if (!KeyExists()) Raise(kRegErrClassMissing, "Error - attempt to create additional associations before class defined.");
  ValueType(REG_SZ);
  ValueKey("");
  for (std::size_t i = 0; i < vItems.size(); i += 3) {
    // One try per verb: when the menu text cannot be written, the command of that verb is skipped
    // too, and the loop goes on with the next three items.
    try {
      SectionKey(sClassName + "\\shell\\" + vItems[i]);
      Value(vItems[i + 1]);
      SectionKey(sClassName + "\\shell\\" + vItems[i] + "\\command");
      Value(vItems[i + 2]);
    } catch (const RegistryError&) {
      // the other verbs are still written
    }
  }
}

std::string cRegistry::ExportValueLine(const std::string& sName) {
  ValueKey(sName);
  // Must come before the switch, because this read sets valueType_ to the type of the value found.
  const RegValue value = Value();
  std::string line = sName.empty() ? "@=" : "\"" + sName + "\"=";
  const auto* text = std::get_if<std::string>(&value);
  const auto* number = std::get_if<std::int32_t>(&value);
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value);
  switch (valueType_) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
      // The variant does not match the type, so control leaves the switch and reaches the throw at
      // the end.
      if (!text) break;
      std::string escaped;
      for (char c : *text) {
        // Backslashes and quotes are doubled or prefixed so that the script's own quoting holds:
        // C:\a is written C:\\a.
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else escaped += c;
      }
      return line + "\"" + escaped + "\"";
    }
    case REG_DWORD: {
      if (!number) break;
      // Eight digits and the terminator; 10000 gives "dword:00002710".
      char digits[9];
      std::snprintf(digits, sizeof digits, "%08X", static_cast<std::uint32_t>(*number));
      return line + "dword:" + digits;
    }
    case REG_DWORD_BIG_ENDIAN: {
      // Typed hex form of the stored bytes, most significant first.
      if (!number) break;
      // Value() has already swapped the bytes, so cutting the number from the top restores the
      // stored order: 10000 gives 00,00,27,10.
      const auto v = static_cast<std::uint32_t>(*number);
      return HexLine(line + "hex(5):", {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                        static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    case REG_NONE:
      if (!bytes) break;
      return HexLine(line + "hex(0):", *bytes);
    default:
      if (!bytes) break;
      return HexLine(line + "hex:", *bytes);
  }
  // ExportToRegFile catches this and returns false, so one such value fails the whole export.
  throw std::runtime_error("value " + sName + " cannot be exported");
}

bool cRegistry::ExportToRegFile(const std::string& sFile) {
  // Kept because the walk and ExportValueLine overwrite both fields; they are put back on success
  // and on failure alike.
  const std::string section = sectionKey_;
  const std::string valueName = valueKey_;
  bool ok = false;
  try {
    std::vector<std::string> keys{section};
    // The list grows while it is walked, so each key's children are appended and visited later,
    // level by level. The index stays valid when the vector reallocates, which an iterator would
    // not.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      SectionKey(keys[i]);
      std::vector<std::string> children;
      int count = 0;
      EnumerateSections(children, count);
      for (const auto& child : children) keys.push_back(keys[i] + "\\" + child);
    }
    // Opened only once the whole tree is listed: if a key cannot be enumerated, an existing file
    // is not truncated. Binary mode keeps the explicit CR LF as written.
    std::ofstream out(sFile, std::ios::binary | std::ios::trunc);
    if (out) {
      const std::string when =
          QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
      out << "REGEDIT4\r\n\r\n;fichier généré par " << ExecutableBaseName() << " le " << when << "\r\n\r\n";
      for (const auto& key : keys) {
        SectionKey(key);
        out << RootName(classKey_) << key << "]\r\n";
        std::vector<std::string> names;
        int count = 0;
        EnumerateValues(names, count);
        for (const auto& name : names) out << ExportValueLine(name) << "\r\n";
        out << "\r\n";
      }
      // Closing flushes the buffer, so the test after it also catches a write that fails only at
      // that point.
      out.close();
      ok = !out.fail();
    }
  } catch (const std::exception&) {
    ok = false;
  }
  sectionKey_ = section;
  valueKey_ = valueName;
  return ok;
}

}  // namespace zelvane

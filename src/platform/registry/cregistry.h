// cRegistry: a small stateful object over the registry store. The caller sets
// where to work (ClassKey, SectionKey, ValueKey, and ValueType for writes),
// then reads or writes Value, tests KeyExists or runs a bulk operation.
// Misuse and failed writes are reported as RegistryError objects carrying a
// number, a source ("<program>.cRegistry") and an English description.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/registry/store.h"

namespace zelvane {

// Texts (types 1, 2, 7), 32-bit integers (4, 5; 16-bit ones are accepted on
// writes) and byte arrays (every other type); monostate is "empty".
using RegValue = std::variant<std::monostate, std::string, std::int32_t, std::int16_t, std::vector<std::uint8_t>>;

class RegistryError : public std::runtime_error {
 public:
  RegistryError(std::uint32_t number, std::string source, const std::string& description)
      : std::runtime_error(description), number_(number), source_(std::move(source)) {}
  std::uint32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  std::string description() const { return what(); }

 private:
  std::uint32_t number_;
  std::string source_;
};

inline constexpr std::uint32_t kRegErrFailed = 26001;
inline constexpr std::uint32_t kRegErrSetValue = 0x800469A9u;        // object-error base + 27049
inline constexpr std::uint32_t kRegErrEnumerate = 0x800469AAu;       // object-error base + 27050
inline constexpr std::uint32_t kRegErrItemList = 0x800469ACu;        // object-error base + 27052
inline constexpr std::uint32_t kRegErrClassMissing = 0x800469ADu;    // object-error base + 27053

class cRegistry {
 public:
  std::int32_t ClassKey() const { return classKey_; }
  void ClassKey(std::int32_t eKey) { classKey_ = eKey; }
  const std::string& SectionKey() const { return sectionKey_; }
  void SectionKey(const std::string& sSectionKey) { sectionKey_ = sSectionKey; }
  const std::string& ValueKey() const { return valueKey_; }
  void ValueKey(const std::string& sValueKey) { valueKey_ = sValueKey; }
  std::uint32_t ValueType() const { return valueType_; }
  void ValueType(std::uint32_t eValueType) { valueType_ = eValueType; }
  const RegValue& Default() const { return default_; }
  void Default(const RegValue& vDefault) { default_ = vDefault; }

  bool KeyExists() const;
  bool CreateKey();
  bool DeleteKey();
  bool DeleteValue();
  // Reads ValueKey of SectionKey; Default when there is no such value.
  RegValue Value();
  // Writes ValueKey of SectionKey as ValueType, creating the keys as needed.
  void Value(const RegValue& vValue);
  // Names found, in sKeyNames[0 .. iKeyCount - 1].
  bool EnumerateValues(std::vector<std::string>& sKeyNames, int& iKeyCount);
  bool EnumerateSections(std::vector<std::string>& sSect, int& iSectCount);

  void CreateEXEAssociation(const std::string& sExePath, const std::string& sClassName,
                            const std::string& sClassDescription, const std::string& sAssociation,
                            const std::string& sOpenMenuText = "&Open", bool bSupportPrint = false,
                            const std::string& sPrintMenuText = "&Print", bool bSupportNew = false,
                            const std::string& sNewMenuText = "&New", bool bSupportInstall = false,
                            const std::string& sInstallMenuText = "", long lDefaultIconIndex = -1);
  // vItems: verb name, menu text, command, as many times as wanted.
  void CreateAdditionalEXEAssociations(const std::string& sClassName, const std::vector<std::string>& vItems);

  // Writes SectionKey and every key below it as a REGEDIT4 script.
  bool ExportToRegFile(const std::string& sFile);
  // One value of SectionKey as the script writes it (lines joined by CR LF).
  std::string ExportValueLine(const std::string& sName);

 private:
  [[noreturn]] void Raise(std::uint32_t number, const std::string& description) const;
  std::string RootText() const;

  std::int32_t classKey_ = 0;
  std::string sectionKey_;
  std::string valueKey_;
  std::uint32_t valueType_ = 0;
  RegValue default_;
  RegValue lastValue_;
};

// "<executable base name>.cRegistry".
std::string RegistryErrorSource();

}  // namespace zelvane

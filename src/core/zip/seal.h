// The seal of an archive written with a password: one more entry, last and
// encrypted like the others, that lists every entry of the archive (name,
// kind, size, CRC-32, mode, time) and the archive's own identity. The
// authentication code of AES covers each entry's data but not its name nor
// its headers, and an entry in the clear needs no password at all: the seal,
// which only the password opens, says what the archive held as written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelvane::zip {

// The seal's entry name: at the top of the archive, where the entries of
// sources (absolute paths, "home/…") never are unless a file lies in "/".
inline constexpr std::string_view kSealName = ".zelvane-sceau";

struct SealedEntry {
  std::string name;  // as stored, without the "/" that ends a folder's
  bool folder = false;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;   // of the clear data
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t uid = 0, gid = 0;
  std::int64_t mtime = 0;
  long mtimeNsec = 0;  // to 100 ns
  bool operator==(const SealedEntry&) const = default;
};

class Seal {
 public:
  using Identity = std::array<unsigned char, 16>;

  // A new seal with a random identity.
  static Seal New();
  // The seal held in `bytes`; nothing when they are not one.
  static std::optional<Seal> Parse(std::string_view bytes);

  void Add(SealedEntry entry);
  std::string Bytes() const;

  const Identity& identity() const { return identity_; }
  std::size_t size() const { return entries_.size(); }
  // The entry sealed under `name` (without a folder's final "/"); null when none.
  const SealedEntry* Find(const std::string& name) const;
  const std::vector<SealedEntry>& entries() const { return entries_; }

 private:
  Identity identity_{};
  std::vector<SealedEntry> entries_;
  std::unordered_map<std::string, std::size_t> byName_;
};

}  // namespace zelvane::zip

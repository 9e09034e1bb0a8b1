/*
 * Builds a seal in memory, prints it as text and reads that text back. New draws the identity, Add
 * collects the entries and Bytes prints them all. Parse walks the same layout with a Cursor and
 * hands its entries to Add, so the fields it accepts must stay in step with those Bytes prints.
 */
#include "core/zip/seal.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace zelvane::zip {
namespace {

// "Zelvane sceau 1", "identite" and the identity in hex, "entrees" and the
// count, then one line an entry:
// "F|D SIZE CRC(hex) MODE(octal) UID GID SECONDS NSEC NAMELENGTH NAME", the name as
// its bytes (any byte but NUL may be in it, a line feed included).
constexpr std::string_view kHeader = "Zelvane sceau 1\n";

// Reads text from the front: a successful call drops what it matched, so calls chained with ||
// take the fields in order, and a failed one consumes nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool Literal(std::string_view word) {
    if (text_.substr(0, word.size()) != word) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  template <typename T>
  bool Number(T& value, int base = 10) {
    const auto [end, error] = std::from_chars(text_.data(), text_.data() + text_.size(), value, base);
    if (error != std::errc() || end == text_.data()) return false;
    text_.remove_prefix(static_cast<std::size_t>(end - text_.data()));
    return true;
  }
  bool Bytes(std::size_t n, std::string& out) {
    if (text_.size() < n) return false;
    out.assign(text_.data(), n);
    text_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace

Seal Seal::New() {
  Seal seal;
  for (std::size_t got = 0; got < seal.identity_.size();) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop resumes at the
    // first unfilled byte.
    const ssize_t n = ::getrandom(seal.identity_.data() + got, seal.identity_.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;  // left as zeros: the identity only tells seals apart
  }
  return seal;
}

void Seal::Add(SealedEntry entry) {
  // Cut down to a multiple of 100: 123456789 becomes 123456700.
  entry.mtimeNsec -= entry.mtimeNsec % 100;
  // Must precede the move below, which takes the name away, and the growth that changes size().
  // emplace keeps an existing key, so Find gives the first entry of a repeated name.
  byName_.emplace(entry.name, entries_.size());
  entries_.push_back(std::move(entry));
}

const SealedEntry* Seal::Find(const std::string& name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &entries_[it->second];
}

std::string Seal::Bytes() const {
  std::string out(kHeader);
  out += "identite ";
  for (const unsigned char c : identity_) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  out += "\nentrees " + std::to_string(entries_.size()) + "\n";
  for (const SealedEntry& e : entries_) {
    char line[128];
    std::snprintf(line, sizeof line, "%c %llu %08x %o %u %u %lld %ld %zu ", e.folder ? 'D' : 'F',
                  static_cast<unsigned long long>(e.size), e.crc, e.mode, e.uid, e.gid,
                  static_cast<long long>(e.mtime), e.mtimeNsec, e.name.size());
    out += line;
    out += e.name;
    out += '\n';
  }
  return out;
}

std::optional<Seal> Seal::Parse(std::string_view bytes) {
  Cursor in(bytes);
  Seal seal;
  if (!in.Literal(kHeader) || !in.Literal("identite ")) return std::nullopt;
  for (unsigned char& c : seal.identity_) {
    std::string hex;
    unsigned value = 0;
    // Both characters must be hex digits: for "4g" from_chars stops after the 4, and the pointer
    // test rejects it.
    if (!in.Bytes(2, hex) || std::from_chars(hex.data(), hex.data() + 2, value, 16).ptr != hex.data() + 2)
      return std::nullopt;
    c = static_cast<unsigned char>(value);
  }
  std::size_t count = 0;
  if (!in.Literal("\nentrees ") || !in.Number(count) || !in.Literal("\n")) return std::nullopt;
  // No memory is reserved from count: one too large fails at the first absent entry, one too small
  // leaves text that AtEnd refuses.
  for (std::size_t i = 0; i < count; ++i) {
    SealedEntry e;
    std::size_t length = 0;
    if (in.Literal("D ")) e.folder = true;
    else if (!in.Literal("F ")) return std::nullopt;
    if (!in.Number(e.size) || !in.Literal(" ") || !in.Number(e.crc, 16) || !in.Literal(" ") ||
        !in.Number(e.mode, 8) || !in.Literal(" ") || !in.Number(e.uid) || !in.Literal(" ") || !in.Number(e.gid) ||
        !in.Literal(" ") || !in.Number(e.mtime) || !in.Literal(" ") ||
        !in.Number(e.mtimeNsec) || !in.Literal(" ") || !in.Number(length) || !in.Literal(" ") ||
        !in.Bytes(length, e.name) || !in.Literal("\n"))
      return std::nullopt;
    seal.Add(std::move(e));
  }
  if (!in.AtEnd()) return std::nullopt;
  return seal;
}

}  // namespace zelvane::zip

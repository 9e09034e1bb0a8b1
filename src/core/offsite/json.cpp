/*
 * Parses a JSON text by recursive descent into a tree of Json values. ParseJson runs a Reader over
 * the whole text; its methods share one cursor, which only moves forward, and an error in a value
 * travels up as false and ends the parse without a result. The lookups at the end read a member by
 * key and fall back when it is absent or of another kind.
 */
#include "core/offsite/json.h"

#include <cctype>
#include <cstdlib>

namespace zelvane::offsite {
namespace {

// Bounds the recursion of Value, so deeply nested input is refused instead of exhausting the
// stack. The outermost value has depth 0, so 65 arrays one inside another still pass if the
// innermost is empty, and a 66th fails.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool Document(Json& out) {
    if (!Value(out, 0)) return false;
    Space();
    // Anything but blanks after the value makes the whole text invalid, so two values in a row are
    // refused.
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Take(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Value(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    Space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      out.kind = Json::Kind::kString;
      return String(out.string);
    }
    if (c == 't' || c == 'f') {
      out.kind = Json::Kind::kBool;
      out.boolean = c == 't';
      return Word(c == 't' ? "true" : "false");
    }
    // Sets no kind: each caller passes a fresh Json, whose kind is kNull already.
    if (c == 'n') return Word("null");
    return Number(out);
  }

  bool Object(Json& out, int depth) {
    out.kind = Json::Kind::kObject;
    ++i_;
    if (Take('}')) return true;
    do {
      Space();
      std::string key;
      // After a comma the loop asks for another key, so {"a":1,} fails here.
      if (i_ >= s_.size() || s_[i_] != '"' || !String(key) || !Take(':')) return false;
      Json value;
      if (!Value(value, depth + 1)) return false;
      // A key that appears twice keeps its last value.
      out.object.insert_or_assign(std::move(key), std::move(value));
    } while (Take(','));
    return Take('}');
  }

  bool Array(Json& out, int depth) {
    out.kind = Json::Kind::kArray;
    ++i_;
    if (Take(']')) return true;
    do {
      Json value;
      if (!Value(value, depth + 1)) return false;
      out.array.push_back(std::move(value));
    } while (Take(','));
    return Take(']');
  }

  bool Number(Json& out) {
    const std::size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                              s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
      ++i_;
    if (i_ == start) return false;
    // strtod needs a terminated string, which a view does not promise. The characters are gathered
    // loosely, and the check that strtod consumed them all refuses texts such as "1-2" or "-".
    const std::string text(s_.substr(start, i_ - start));
    char* end = nullptr;
    out.kind = Json::Kind::kNumber;
    out.number = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
  }

  static void Utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  bool Hex4(unsigned& code) {
    if (i_ + 4 > s_.size()) return false;
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Called with the cursor on the opening quote; appends to `out` and leaves the cursor after the
  // closing quote.
  bool String(std::string& out) {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          // A surrogate pair makes one character.
          if (code >= 0xd800 && code < 0xdc00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            unsigned low = 0;
            if (!Hex4(low) || low < 0xdc00 || low >= 0xe000) return false;
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which Utf8
            // writes as four bytes.
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          Utf8(out, code);
          break;
        }
        default: return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// The pointer leads into this tree and lasts only as long as the object it was found in.
const Json* Json::Find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

double Json::Number(std::string_view key, double fallback) const {
  const Json* v = Find(key);
  return v != nullptr && v->kind == Kind::kNumber ? v->number : fallback;
}

std::string Json::String(std::string_view key) const {
  const Json* v = Find(key);
  return v != nullptr && v->kind == Kind::kString ? v->string : std::string();
}

std::optional<Json> ParseJson(std::string_view text) {
  Json out;
  if (!Reader(text).Document(out)) return std::nullopt;
  return out;
}

}  // namespace zelvane::offsite

// A set's own exclusions: paths and shell patterns matched against full paths.
// "*" and "?" and "[…]" follow the shell's rules within one path component
// (names beginning with "." included), "**" stands for any number of
// components. A pattern beginning with "/" or "~" (the home folder) is matched
// from the root; any other against the end of the path ("*.iso" and
// "node_modules/" at any depth, "**/.git/objects" too). A trailing "/" matches
// folders only. A folder matched is left out with everything below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvane {

// What the user's settings keep of a set's exclusions.
struct ExclusionSettings {
  std::vector<std::string> patterns;
  bool takeCachesAndTrash = false;  // false: caches and trash stay out
  bool operator==(const ExclusionSettings&) const = default;
};

// "" when `pattern` can be used; otherwise why not, in French.
std::string CheckPattern(std::string_view pattern);

class ExclusionRules {
 public:
  ExclusionRules() = default;
  // Patterns that CheckPattern refuses are ignored; "~" is `home`.
  ExclusionRules(const std::vector<std::string>& patterns, const std::string& home);

  // Index of the first pattern matching the folder or the file at `path`
  // (absolute, clean), -1 when none does.
  int MatchFolder(std::string_view path) const { return Match(path, true); }
  int MatchFile(std::string_view path) const { return Match(path, false); }
  const std::string& Pattern(int index) const { return rules_[static_cast<std::size_t>(index)].text; }
  bool Empty() const { return rules_.empty(); }
  std::size_t Size() const { return rules_.size(); }

 private:
  struct Rule {
    std::string text;                   // as the user wrote it
    std::vector<std::string> segments;  // "**" segments included
    bool foldersOnly = false;
  };
  int Match(std::string_view path, bool folder) const;
  std::vector<Rule> rules_;
};

}  // namespace zelvane

/*
 * Compiles a set's patterns once into lists of segments, then walks them against the components of
 * the path asked about. Patterns and paths go through the same Split, so doubled or outer slashes
 * don't affect the comparison. The constructor drops what CheckPattern refuses, so the index Match
 * returns counts the rules kept, not the patterns given.
 */
#include "core/run/exclusionrules.h"

#include <fnmatch.h>

#include <algorithm>

namespace zelvane {
namespace {

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // Empty parts are dropped: "/a//b/" gives "a" and "b", and "/" gives nothing.
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Segments from `s` against components from `c`; "**" takes zero or more.
bool MatchFrom(const std::vector<std::string>& segments, std::size_t s, const std::vector<std::string>& components,
               std::size_t c) {
  for (; s < segments.size(); ++s, ++c) {
    if (segments[s] == "**") {
      for (std::size_t k = c; k <= components.size(); ++k)
        if (MatchFrom(segments, s + 1, components, k)) return true;
      return false;
    }
    if (c == components.size() || ::fnmatch(segments[s].c_str(), components[c].c_str(), FNM_PATHNAME) != 0)
      return false;
  }
  // The whole path must be used up: "/home" does not match "/home/a".
  return c == components.size();
}

}  // namespace

std::string CheckPattern(std::string_view pattern) {
  if (pattern.empty()) return "Le motif est vide.";
  if (pattern.find('\0') != std::string_view::npos || pattern.find('\n') != std::string_view::npos)
    return "Le motif contient un caractère de contrôle.";
  for (const std::string& part : Split(pattern))
    if (part == "." || part == "..")
      return "Le motif « " + std::string(pattern) + " » contient « . » ou « .. » : écrivez le chemin sans eux.";
  // Stays true for a pattern without parts, such as "/", which is refused too.
  bool everything = true;
  for (const std::string& part : Split(pattern)) everything = everything && (part == "*" || part == "**");
  if (everything || pattern == "~" || pattern == "~/")
    return "Le motif « " + std::string(pattern) + " » laisserait tout de côté.";
  return {};
}

ExclusionRules::ExclusionRules(const std::vector<std::string>& patterns, const std::string& home) {
  for (const std::string& text : patterns) {
    if (!CheckPattern(text).empty()) continue;
    Rule rule;
    rule.text = text;
    std::string full = text;
    // Read before Split, which loses the trailing slash.
    rule.foldersOnly = full.back() == '/';
    if (full == "~" || full.compare(0, 2, "~/") == 0) full = home + full.substr(1);
    if (full.front() != '/') rule.segments.emplace_back("**");
    for (std::string& part : Split(full)) rule.segments.push_back(std::move(part));
    rules_.push_back(std::move(rule));
  }
}

int ExclusionRules::Match(std::string_view path, bool folder) const {
  if (rules_.empty()) return -1;
  const std::vector<std::string> components = Split(path);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].foldersOnly && !folder) continue;
    if (MatchFrom(rules_[i].segments, 0, components, 0)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zelvane

// A small wrapper over PCRE2 for the normaliser's fixed patterns: compiled
// once (UTF, Unicode classes, JIT where available), matched on valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw::normalize_detail {

struct RegexMatch {
  static constexpr std::size_t MAX_GROUPS = 8;
  std::size_t starts[MAX_GROUPS];
  std::size_t ends[MAX_GROUPS];
  std::size_t group_count = 0;

  std::size_t start() const { return starts[0]; }
  std::size_t end() const { return ends[0]; }
  bool matched(std::size_t group) const { return group < group_count && starts[group] != std::string_view::npos; }
  std::string_view group(std::string_view subject, std::size_t index) const {
    if (!matched(index)) return {};
    return subject.substr(starts[index], ends[index] - starts[index]);
  }
};

class Regex {
 public:
  // Throws std::logic_error when the pattern does not compile: a programming
  // error, found by the first test that touches it.
  explicit Regex(std::string_view pattern, bool caseless = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after `offset`. The subject must be valid UTF-8 and
  // the offset on a character boundary.
  bool find(std::string_view subject, std::size_t offset, RegexMatch& match) const;
  bool contains(std::string_view subject) const;
  // A match that covers the whole subject.
  bool full_match(std::string_view subject) const;
  std::size_t group_number(const char* name) const;
  // Replaces every match by `replacement` (literal).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  void* code_ = nullptr;
};

}  // namespace bw::normalize_detail

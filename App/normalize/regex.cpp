// Compiles patterns with PCRE2 and runs them over byte ranges, reporting matches as offsets into
// the subject. The macro picks the 8-bit library and must stand before pcre2.h. A compiled pattern
// is only read after construction, while the match block is shared by all patterns on a thread. So
// find copies its offsets into the caller's RegexMatch before another match can overwrite them,
// and contains and replace_all build on find.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "normalize/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace bw::normalize_detail {

namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

// One match block per thread, large enough for every pattern here.
pcre2_match_data* thread_match_data() {
  // The destructor frees the block when its thread ends.
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(RegexMatch::MAX_GROUPS, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool caseless) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (caseless) options |= PCRE2_CASELESS;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("pattern does not compile: " + std::string(reinterpret_cast<char*>(message)) + " in " +
                           std::string(pattern));
  }
  // JIT is an optimisation only; the interpreter gives the same results.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = code;
}

Regex::~Regex() { pcre2_code_free(as_code(code_)); }

bool Regex::find(std::string_view subject, std::size_t offset, RegexMatch& match) const {
  if (offset > subject.size()) return false;
  pcre2_match_data* data = thread_match_data();
  const int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                             PCRE2_NO_UTF_CHECK, data, nullptr);
  if (rc < 0) return false;  // no match, or a resource limit: treated alike
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
  std::uint32_t pairs = pcre2_get_ovector_count(data);
  if (pairs > RegexMatch::MAX_GROUPS) pairs = RegexMatch::MAX_GROUPS;
  match.group_count = pairs;
  for (std::uint32_t i = 0; i < pairs; ++i) {
    // rc is one more than the highest group that took part: if only group 1 of three matched, rc
    // is 2 and later slots become npos. Zero means the pattern has more groups than the block
    // holds, and each stored pair was filled.
    const bool set = vector[2 * i] != PCRE2_UNSET && static_cast<int>(i) < (rc == 0 ? static_cast<int>(pairs) : rc);
    match.starts[i] = set ? vector[2 * i] : std::string_view::npos;
    match.ends[i] = set ? vector[2 * i + 1] : std::string_view::npos;
  }
  return true;
}

bool Regex::contains(std::string_view subject) const {
  RegexMatch match;
  return find(subject, 0, match);
}

bool Regex::full_match(std::string_view subject) const {
  pcre2_match_data* data = thread_match_data();
  // Anchoring both ends makes the engine try other alternatives: for a|ab on "ab", find stops at
  // "a" but this matches.
  const int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             PCRE2_NO_UTF_CHECK | PCRE2_ANCHORED | PCRE2_ENDANCHORED, data, nullptr);
  return rc >= 0;
}

std::size_t Regex::group_number(const char* name) const {
  const int number = pcre2_substring_number_from_name(as_code(code_), reinterpret_cast<PCRE2_SPTR>(name));
  // Negative means an unknown or ambiguous name; a number of 8 or more has no slot in RegexMatch.
  if (number < 0 || number >= static_cast<int>(RegexMatch::MAX_GROUPS)) {
    throw std::logic_error(std::string("pattern has no usable group ") + name);
  }
  return static_cast<std::size_t>(number);
}

// An empty match also gets a replacement: x* on "ab" with "-" gives "-a-b-".
std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  RegexMatch match;
  std::size_t copied = 0;
  std::size_t offset = 0;
  while (offset <= subject.size() && find(subject, offset, match)) {
    out.append(subject.data() + copied, match.start() - copied);
    out.append(replacement);
    copied = match.end();
    offset = match.end();
    if (match.end() == match.start()) {
      // Step over one whole character after an empty match.
      if (offset >= subject.size()) break;
      std::size_t next = offset + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
      out.append(subject.data() + offset, next - offset);
      copied = offset = next;
    }
  }
  out.append(subject.data() + copied, subject.size() - copied);
  return out;
}

}  // namespace bw::normalize_detail

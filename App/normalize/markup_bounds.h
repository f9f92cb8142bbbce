// Bounds on what a description may cost the HTML parser. The parser's time
// grows with the square of the nesting depth, so a board's posting is cut to
// a fixed size and at a fixed nesting depth before it is parsed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bw {

// Real descriptions are a few kilobytes; a megabyte parses in well under a
// tenth of a second.
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 1024 * 1024;
// Real descriptions nest a few dozen levels at most (browsers stop at 512).
inline constexpr std::size_t MAX_DESCRIPTION_DEPTH = 256;

struct DescriptionCut {
  std::size_t original_bytes = 0;
  std::size_t kept_bytes = 0;
  bool over_size = false;   // cut at MAX_DESCRIPTION_BYTES
  bool over_depth = false;  // cut at the first tag nested deeper than MAX_DESCRIPTION_DEPTH

  bool cut() const { return over_size || over_depth; }
};

struct BoundedMarkup {
  std::string_view kept;  // a prefix of the input that ends between tokens
  DescriptionCut cut;
};

// The part of the markup the sanitiser parses. A cut falls between tokens
// (never inside a tag, comment or character) and drops everything after it.
// The depth is tracked by a linear model of the parser's stack of open
// elements (implied end tags, formatting elements, tables, raw text, SVG and
// MathML), which never reads a hostile nesting as shallower than a fixed
// fraction of what the parser builds from it.
BoundedMarkup bound_description_markup(std::string_view input);

// What was cut, for a log line: "description of 10,485,760 bytes cut to
// 1,048,576 bytes (over the 1 MiB limit)".
std::string describe_description_cut(const DescriptionCut& cut);

}  // namespace bw

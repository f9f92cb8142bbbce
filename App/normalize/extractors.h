// Reads an annual salary and a travel share out of free description text.
// Both are conservative: a figure that is not clearly a salary, or a
// percentage not clearly about travel, gives no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

struct SalaryRange {
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;

  bool operator==(const SalaryRange&) const = default;
};

// Description HTML or plain text, possibly missing. (low, high) for a range,
// (value, absent) for a single or open-ended figure, both absent otherwise.
SalaryRange extract_salary(std::optional<std::string_view> description);

// 0 to 100, or absent when the text states no travel share.
std::optional<int> extract_travel(std::optional<std::string_view> description);

// Internal to the extractors, exposed for tests: references decoded twice,
// tags replaced by spaces, horizontal white space collapsed, trimmed. The
// last result is cached per thread, since both extractors read the same text.
std::string _prepare_extraction_text(std::optional<std::string_view> description);

}  // namespace bw

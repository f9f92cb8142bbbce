/*
 * Supplies the building blocks for turning provider JSON into a Job. The readers look up members
 * and convert them to text, truth values or salary numbers, and the location helpers combine such
 * texts into one line. Missing members are represented by one shared null value, so lookups can be
 * chained without checks. finish_salary_and_travel() comes last in a mapping, because it reads the
 * job's description. Only salary_number() raises an error of its own for a value of the wrong
 * kind.
 */
#include "normalize/mapping_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/errors.h"
#include "foundation/json_text.h"
#include "foundation/text.h"
#include "normalize/extractors.h"
#include "normalize/normalizer.h"

namespace bw::normalize_detail {

namespace {

// A single static null gives member() and first_truthy() something to refer to that outlives the
// call.
const json& null_value() {
  static const json value;
  return value;
}

// Salaries past this are not salaries; refusing them keeps the arithmetic
// and the display text well defined.
constexpr double MAX_STRUCTURED_SALARY = 1e15;

[[noreturn]] void not_a_number() { throw UserError("The posting's salary is not a number."); }

}  // namespace

Job new_job(const char* source, std::string_view company) {
  Job job;
  job.source = source;
  job.company = sanitize_utf8(company);
  return job;
}

// The string "true" and the number 1 do not count.
bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

// The result refers into `value` and is not a copy, so `value` must outlive it.
const json& member(const json& value, std::string_view key) {
  if (!value.is_object()) return null_value();
  const auto it = value.find(key);
  return it == value.end() ? null_value() : *it;
}

bool is_truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return value.get<double>() != 0.0;
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
      return !value.empty();
  }
  return false;
}

// Keys are tried in the order given, and a member that is present but empty or 0 gives way to the
// next key.
const json& first_truthy(const json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const json& candidate = member(value, key);
    if (is_truthy(candidate)) return candidate;
  }
  return null_value();
}

std::string as_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return {};
    case json::value_t::string:
      return sanitize_utf8(value.get_ref<const std::string&>());
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case json::value_t::number_float:
      return value.dump();
    default:
      return dump_one_line(value);
  }
}

std::string part_text(const json& value) {
  if (value.is_object() || value.is_array() || value.is_null()) return {};
  return trim_unicode(as_text(value));
}

std::string casefold_trim(const json& value) { return casefold(trim_unicode(as_text(value))); }

// With city "Berlin", an empty region and country "Germany" this gives "Berlin, Germany"; skipped
// parts leave no stray comma.
std::string join_parts(const json& object, std::initializer_list<std::string_view> keys) {
  std::string out;
  for (std::string_view key : keys) {
    const std::string part = part_text(member(object, key));
    if (part.empty()) continue;
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

void add_unique(std::vector<std::string>& locations, const std::string& location) {
  if (location.empty()) return;
  if (std::find(locations.begin(), locations.end(), location) != locations.end()) return;
  locations.push_back(location);
}

// The separator differs from the ", " that join_parts() puts inside one location, so the locations
// remain distinguishable.
std::string join_locations(const std::vector<std::string>& locations) { return join(locations, "; "); }

std::optional<std::int64_t> salary_number(const json& value) {
  double number = 0;
  switch (value.type()) {
    case json::value_t::null:
      return std::nullopt;
    case json::value_t::number_integer:
      number = static_cast<double>(value.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned:
      number = static_cast<double>(value.get<std::uint64_t>());
      break;
    case json::value_t::number_float:
      number = value.get<double>();
      break;
    case json::value_t::string: {
      std::string text = trim_unicode(value.get_ref<const std::string&>());
      if (text.empty()) return std::nullopt;  // a blank member is a missing one
      // std::from_chars does not accept a leading plus sign.
      if (text.front() == '+') text.erase(0, 1);
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      // The whole text must be consumed, so "50k" and "50,000" are refused instead of being read
      // as 50.
      if (error != std::errc() || end != text.data() + text.size()) not_a_number();
      break;
    }
    default:
      not_a_number();
  }
  // This must come before the conversions below: casting a double that is infinite, NaN or outside
  // the int64 range is undefined. from_chars also accepts "inf" and "nan", which are caught here.
  if (!std::isfinite(number) || std::fabs(number) >= MAX_STRUCTURED_SALARY) not_a_number();
  // Integers are returned from the JSON value itself, not by way of the double.
  // is_number_integer() is true for unsigned values too, hence the second test to choose the
  // getter.
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>())
                                      : value.get<std::int64_t>();
  }
  return static_cast<std::int64_t>(std::trunc(number));
}

void finish_salary_and_travel(Job& job, std::optional<std::int64_t> salary_min, std::optional<std::int64_t> salary_max,
                              std::string_view salary_text, std::optional<std::string_view> travel_text) {
  // One structured bound is enough to skip extraction, so a figure from the text is never mixed
  // with a structured one.
  if (!salary_min && !salary_max) {
    const SalaryRange extracted = extract_salary(salary_text);
    salary_min = extracted.min;
    salary_max = extracted.max;
  }
  job.salary_min = salary_min;
  job.salary_max = salary_max;
  job.salary = format_salary(salary_min, salary_max);
  const std::string_view description = job.description ? std::string_view(*job.description) : std::string_view{};
  // A travel text that is present but empty still replaces the description; only an absent one
  // falls back to it.
  job.travel_percent = extract_travel(travel_text ? *travel_text : description);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace bw::normalize_detail

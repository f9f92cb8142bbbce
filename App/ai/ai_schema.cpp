/*
 * Rewrites a JSON Schema recursively into the form each of two AI services accepts, and turns
 * keywords a service refuses into text in the same node's description. Both rewriters build a new
 * node, convert child schemas by calling themselves, and pass what is left over to
 * append_leftovers, which prints it through describe_schema_value in Python's notation. The
 * Anthropic rewriter takes keywords out of a copy and throws on a node it cannot classify; the
 * OpenAI rewriter filters by keyword in one pass and lets non-object nodes through.
 */
#include "ai/ai_schema.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string_view>

namespace bw {

namespace {

// Quotes text the way Python's repr does: single quotes by default, double quotes when the text
// holds a single quote and no double one. So it's becomes "it's", while a text with both kinds
// keeps single quotes and gets a backslash before each inner single quote.
std::string quote_text(const std::string& text) {
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    // Plain char may be signed; without the cast, the bytes of a UTF-8 sequence would be negative,
    // pass the u < 0x20 test and be escaped instead of copied.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

// The shortest text that reads back as the same double, in the form Python's
// repr gives: positional between 1e-4 and 1e16, scientific otherwise.
std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // Tries 1 to 17 significant digits and stops at the first text that parses back to the same
  // double; 17 are enough for a 64-bit double. 0.1 already stops at one digit, as 1e-01.
  int precision = 1;
  for (; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  const std::string scientific = buffer;
  const auto e = scientific.find('e');
  std::string mantissa = scientific.substr(0, e);
  const int exponent = std::stoi(scientific.substr(e + 1));
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  // 0.000015 has digits 15 and exponent -5, so it becomes 1.5e-05; 1e+16 has a single digit and
  // gets no point.
  if (exponent < -4 || exponent >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    std::snprintf(buffer, sizeof buffer, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += buffer;
  } else if (exponent < 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    // whole counts the digits before the point. 1500 has digits 15 and whole 4, so two zeros and
    // .0 are added; 12.5 has digits 125 and whole 2, so the point goes after the second digit.
    const auto whole = static_cast<std::size_t>(exponent + 1);
    if (digits.size() <= whole) {
      out = digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return negative ? "-" + out : out;
}

// Adds the unhandled keywords to the description as one braced list, such as {minimum: 1}, after a
// blank line when there was a description already. Keywords stand unquoted here, unlike the keys
// of nested objects. had_description must match what out holds, since indexing a missing key would
// insert a null.
void append_leftovers(ordered_json& out, const ordered_json& leftovers, bool had_description) {
  if (leftovers.empty()) return;
  std::string text = had_description ? string_or_empty(out["description"]) + "\n\n" : std::string();
  text += "{";
  bool first = true;
  for (const auto& [key, value] : leftovers.items()) {
    if (!first) text += ", ";
    first = false;
    text += key + ": " + describe_schema_value(value);
  }
  text += "}";
  out["description"] = text;
}

bool is_anthropic_string_format(const std::string& format) {
  static const std::set<std::string, std::less<>> formats = {"date-time", "time", "date", "duration", "email",
                                                             "hostname",  "uri",  "ipv4", "ipv6",     "uuid"};
  return formats.count(format) > 0;
}

bool is_openai_string_format(const std::string& format) {
  static const std::set<std::string, std::less<>> formats = {"date-time", "time", "date", "duration", "email",
                                                             "hostname",  "ipv4", "ipv6", "uuid"};
  return formats.count(format) > 0;
}

// Moves a keyword out of the object, which marks it as handled so that it is not described later.
// A missing key and a stored null both return null, so callers that must tell them apart test
// contains first.
ordered_json take(ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  ordered_json value = std::move(*it);
  object.erase(it);
  return value;
}

// Starts with every keyword in leftovers and removes each one it deals with; whatever is still
// there at the end is described.
ordered_json anthropic_node(const ordered_json& node) {
  if (!node.is_object()) throw std::invalid_argument("A schema node must be a JSON object.");
  ordered_json leftovers = node;
  ordered_json out = ordered_json::object();

  // Definitions go first because a node with $ref returns just below, and a root that holds both
  // must keep the definitions its reference points to.
  if (leftovers.contains("$defs") && leftovers["$defs"].is_object()) {
    ordered_json defs = ordered_json::object();
    for (const auto& [name, definition] : leftovers["$defs"].items()) defs[name] = anthropic_node(definition);
    leftovers.erase("$defs");
    out["$defs"] = std::move(defs);
  }
  // A reference ends the node: beside $ref the output holds at most $defs, and the remaining
  // keywords are neither copied nor described.
  if (leftovers.contains("$ref")) {
    out["$ref"] = leftovers["$ref"];
    return out;
  }

  const bool has_type = leftovers.contains("type");
  const ordered_json type = take(leftovers, "type");
  const ordered_json any_of = take(leftovers, "anyOf");
  const ordered_json one_of = take(leftovers, "oneOf");
  const ordered_json all_of = take(leftovers, "allOf");
  auto branches = [](const ordered_json& list) {
    ordered_json result = ordered_json::array();
    for (const auto& branch : list) result.push_back(anthropic_node(branch));
    return result;
  };
  // The first list found decides, in the order anyOf, oneOf, allOf. oneOf is written as anyOf,
  // which accepts a value matching several branches where oneOf demands exactly one. type is
  // written just when no list is present.
  if (any_of.is_array()) {
    out["anyOf"] = branches(any_of);
  } else if (one_of.is_array()) {
    out["anyOf"] = branches(one_of);
  } else if (all_of.is_array()) {
    out["allOf"] = branches(all_of);
  } else {
    if (!has_type) throw std::invalid_argument("A schema node needs a type or a union of branches.");
    out["type"] = type;
  }

  const bool had_enum = leftovers.contains("enum");
  const ordered_json enum_values = take(leftovers, "enum");
  const bool had_description = leftovers.contains("description");
  const ordered_json description = take(leftovers, "description");
  const bool had_title = leftovers.contains("title");
  const ordered_json title = take(leftovers, "title");
  if (had_enum && enum_values.is_array()) out["enum"] = enum_values;
  if (had_description) out["description"] = description;
  if (had_title) out["title"] = title;

  if (has_type) {
    if (!type.is_string()) throw std::invalid_argument("A schema type must be one name; use anyOf for unions.");
    const std::string name = type.get<std::string>();
    if (name == "object") {
      const ordered_json properties = take(leftovers, "properties");
      ordered_json converted = ordered_json::object();
      if (properties.is_object()) {
        for (const auto& [key, value] : properties.items()) converted[key] = anthropic_node(value);
      }
      out["properties"] = std::move(converted);
      take(leftovers, "additionalProperties");
      out["additionalProperties"] = false;
      const bool had_required = leftovers.contains("required");
      const ordered_json required = take(leftovers, "required");
      if (had_required) out["required"] = required;
    } else if (name == "string") {
      const bool had_format = leftovers.contains("format");
      const ordered_json format = take(leftovers, "format");
      // A supported format is kept, an empty or null one is dropped, and another value, such as a
      // custom name, goes back to leftovers to be described.
      if (had_format) {
        if (format.is_string() && is_anthropic_string_format(format.get<std::string>())) {
          out["format"] = format;
        } else if (!(format.is_string() && format.get<std::string>().empty()) && !format.is_null()) {
          leftovers["format"] = format;
        }
      }
    } else if (name == "array") {
      if (leftovers.contains("items")) out["items"] = anthropic_node(take(leftovers, "items"));
      if (leftovers.contains("minItems")) {
        const ordered_json min_items = take(leftovers, "minItems");
        // The integer test comes first so that get is not called on text or a list. minItems 1
        // stays a keyword; minItems 3 goes back to leftovers and is described as {minItems: 3}.
        if (min_items.is_number_integer() && (min_items.get<long long>() == 0 || min_items.get<long long>() == 1)) {
          out["minItems"] = min_items;
        } else {
          leftovers["minItems"] = min_items;
        }
      }
    } else if (name != "boolean" && name != "integer" && name != "number" && name != "null") {
      throw std::invalid_argument("Unsupported schema type: " + name);
    }
  }
  // Constraints no branch took, such as minimum on an integer or maxLength on a string, reach the
  // description here.
  append_leftovers(out, leftovers, had_description);
  return out;
}

// format is the one keyword judged by its value; the others are judged by name alone.
bool openai_keeps(const std::string& key, const ordered_json& value) {
  static const std::set<std::string, std::less<>> kept = {"type",
                                                          "properties",
                                                          "required",
                                                          "additionalProperties",
                                                          "items",
                                                          "enum",
                                                          "const",
                                                          "anyOf",
                                                          "$defs",
                                                          "$ref",
                                                          "description",
                                                          "pattern",
                                                          "multipleOf",
                                                          "minimum",
                                                          "maximum",
                                                          "exclusiveMinimum",
                                                          "exclusiveMaximum",
                                                          "minItems",
                                                          "maxItems"};
  if (key == "format") return value.is_string() && is_openai_string_format(value.get<std::string>());
  return kept.count(key) > 0;
}

ordered_json openai_node(const ordered_json& node) {
  if (!node.is_object()) return node;
  ordered_json out = ordered_json::object();
  ordered_json leftovers = ordered_json::object();
  for (const auto& [key, value] : node.items()) {
    if (!openai_keeps(key, value)) {
      leftovers[key] = value;
    } else if ((key == "properties" || key == "$defs") && value.is_object()) {
      // The keys in here are property or definition names, not keywords, so they are not checked
      // against the kept list: a property called title survives, while a title keyword moves to
      // the description.
      ordered_json converted = ordered_json::object();
      for (const auto& [name, child] : value.items()) converted[name] = openai_node(child);
      out[key] = std::move(converted);
    } else if (key == "anyOf" && value.is_array()) {
      ordered_json converted = ordered_json::array();
      for (const auto& branch : value) converted.push_back(openai_node(branch));
      out[key] = std::move(converted);
    } else if (key == "items" && value.is_object()) {
      out[key] = openai_node(value);
    } else {
      out[key] = value;
    }
  }
  // description is in the kept list, so a node that has one has already passed it to out.
  append_leftovers(out, leftovers, node.contains("description"));
  return out;
}

}  // namespace

// Nested calls pass top_level as false, so strings are quoted inside containers: ["a", true, null]
// prints as ['a', True, None], while a lone "a" prints without quotes.
std::string describe_schema_value(const ordered_json& value, bool top_level) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return "None";
    case ordered_json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
      return value.dump();
    case ordered_json::value_t::number_float:
      return float_text(value.get<double>());
    case ordered_json::value_t::string:
      return top_level ? value.get<std::string>() : quote_text(value.get<std::string>());
    case ordered_json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += describe_schema_value(item, false);
      }
      return out + "]";
    }
    case ordered_json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quote_text(key) + ": " + describe_schema_value(item, false);
      }
      return out + "}";
    }
    default:
      return value.dump();
  }
}

ordered_json transform_schema_for_anthropic(const ordered_json& schema) { return anthropic_node(schema); }

ordered_json transform_schema_for_openai(const ordered_json& schema) { return openai_node(schema); }

}  // namespace bw

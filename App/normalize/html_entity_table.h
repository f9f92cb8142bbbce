// The named character references of HTML, as generated data (see
// tools/html_entities/generate.py). Sorted by name in byte order; names that
// end without a semicolon are the legacy forms HTML also accepts bare.
#pragma once

#include <cstddef>

namespace bw::html_entity_data {

struct NamedReference {
  const char* name;
  const char* value;  // UTF-8
};

extern const NamedReference NAMED_REFERENCES[];
extern const std::size_t NAMED_REFERENCE_COUNT;

}  // namespace bw::html_entity_data

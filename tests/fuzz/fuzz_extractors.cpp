// The extractors and the URL guard on arbitrary text: no crash, and results
// inside their ranges.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/text.h"
#include "normalize/external_url.h"
#include "normalize/extractors.h"
#include "normalize/html_entities.h"

namespace {

// Aborting is what makes the fuzzer count the run as a crash and keep the input that caused it.
[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "property violated: %s\ninput: [%s]\n", what, input.c_str());
  std::abort();
}

}  // namespace

// The input can hold null bytes and broken UTF-8, and the extractors and the URL guard get it
// unfiltered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const bw::SalaryRange salary = bw::extract_salary(input);
  for (const auto& value : {salary.min, salary.max}) {
    // Zero is refused and exactly 1,000,000 still passes.
    if (value && (*value <= 0 || *value > 1'000'000)) fail("salary out of range", input);
  }
  // A minimum may stand alone ("from" a figure), a maximum may not.
  if (salary.max && !salary.min) fail("maximum without minimum", input);
  if (salary.min && salary.max && *salary.min > *salary.max) fail("range not ordered", input);

  const std::optional<int> travel = bw::extract_travel(input);
  if (travel && (*travel < 0 || *travel > 100)) fail("travel out of range", input);

  if (const auto url = bw::safe_external_url(input)) {
    std::string scheme;
    // Collects the lower-cased text before the first colon; a URL with no colon yields its whole
    // text and so fails the check below.
    for (char c : *url) {
      if (c == ':') break;
      scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (scheme != "http" && scheme != "https") fail("URL scheme", input);
    if (!bw::is_valid_utf8(*url)) fail("URL not UTF-8", input);
  }

  // The decoder promises UTF-8 output only for UTF-8 input, so other inputs skip this property.
  if (bw::is_valid_utf8(input)) {
    for (auto context : {bw::HtmlReferenceContext::text, bw::HtmlReferenceContext::attribute}) {
      if (!bw::is_valid_utf8(bw::decode_html_entities(input, context))) fail("decoded text not UTF-8", input);
    }
  }
  return 0;
}

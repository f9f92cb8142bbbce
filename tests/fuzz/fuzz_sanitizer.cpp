// Whatever a board sends, the sanitised description parsed again holds only
// allowed elements and attributes, and its URLs only allowed schemes.
#include <gumbo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "normalize/sanitizer.h"

namespace {

// Kept apart from the sanitiser's own tables on purpose: the check must not
// share a mistake with the code it checks.
const std::set<std::string> ALLOWED_TAGS = {
    "a",   "b",   "i",   "p",    "s",    "u",     "br",    "dd",    "dl",    "dt",     "em",        "h1",  "h2",
    "h3",  "h4",  "h5",  "h6",   "hr",   "li",    "ol",    "td",    "th",    "tr",     "ul",        "div", "img",
    "pre", "sub", "sup", "code", "span", "table", "tbody", "tfoot", "thead", "strong", "blockquote"};

bool allowed_attribute(const std::string& tag, const std::string& name) {
  if (tag == "a") return name == "href" || name == "title" || name == "target" || name == "rel";
  if (tag == "img") return name == "alt" || name == "src" || name == "title" || name == "width" || name == "height";
  if (tag == "td" || tag == "th") return name == "colspan" || name == "rowspan";
  return false;
}

[[noreturn]] void fail(const char* what, const std::string& detail, const std::string& output) {
  std::fprintf(stderr, "property violated: %s: [%s]\noutput: [%s]\n", what, detail.c_str(), output.c_str());
  std::abort();
}

// Lower case, without white space and control characters, as a browser's
// URL parser all but sees it.
std::string squeezed(const std::string& value) {
  std::string out;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) continue;
    out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
  }
  return out;
}

void check_url(const std::string& value, const std::string& output) {
  const std::string url = squeezed(value);
  if (url.rfind("http:", 0) != 0 && url.rfind("https:", 0) != 0 && url.rfind("mailto:", 0) != 0) {
    fail("URL scheme", value, output);
  }
}

void check(const GumboNode* node, const std::string& output) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* current = stack.back();
    stack.pop_back();
    if (current->type != GUMBO_NODE_ELEMENT && current->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = current->v.element;
    if (current != node) {
      const std::string tag = gumbo_normalized_tagname(element.tag);
      if (element.tag_namespace != GUMBO_NAMESPACE_HTML || !ALLOWED_TAGS.count(tag)) fail("element", tag, output);
      bool has_rel = false;
      for (unsigned int i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const std::string name = attribute->name;
        const std::string value = attribute->value;
        if (!allowed_attribute(tag, name)) fail("attribute", tag + " " + name, output);
        if (name == "href" || name == "src") {
          // No script URL, however the scheme was disguised (references,
          // case, controls, white space), and no other scheme either.
          if (squeezed(value).rfind("javascript:", 0) == 0) fail("script URL", value, output);
          check_url(value, output);
        }
        if (name == "rel") has_rel = value == "noopener noreferrer";
      }
      if (tag == "a" && !has_rel) fail("link without rel", tag, output);
    }
    for (unsigned int i = 0; i < element.children.length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string output = bw::sanitize_job_description(input);
  if (!bw::is_valid_utf8(output)) fail("UTF-8", "", output);
  if (output != bw::trim_unicode(output)) fail("not trimmed", "", output);

  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  GumboOutput* parsed = gumbo_parse_with_options(&options, output.data(), output.size());
  check(parsed->root, output);
  gumbo_destroy_output(&options, parsed);
  return 0;
}

/*
 * Removes the src attributes of images from a posting's HTML by cutting the original text, not by
 * writing the parsed tree back out. A Gumbo parse finds the byte range of each src, and the ranges
 * are then erased from a copy, so all other markup stays byte for byte as it was.
 */
#include "web/posting_images.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gumbo.h>

#include "foundation/text.h"

namespace bw::web {

namespace {

// Gumbo's tree must be freed with the same options it was parsed with; both places use the
// defaults.
struct OutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

bool is_https(std::string_view url) { return to_lower_ascii(trim(url)).starts_with("https://"); }

struct Source {
  std::size_t begin, end;  // the whole src="..." in the parsed text
  bool https;
};

// The src attribute of every img.
std::vector<Source> image_sources(const GumboNode* root, const char* base) {
  std::vector<Source> sources;
  // An explicit stack replaces recursion, so deeply nested markup cannot exhaust the call stack.
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_IMG) {
      for (unsigned int i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        // An attribute without a position in the source text cannot be cut, so it is passed over.
        if (std::string_view(attribute->name) != "src" || !attribute->original_name.data) continue;
        // Gumbo's original pieces point into the parsed buffer, so subtracting its start gives an
        // offset that also fits the copy.
        const std::size_t begin = static_cast<std::size_t>(attribute->original_name.data - base);
        const std::size_t end =
            static_cast<std::size_t>(attribute->original_value.data - base) + attribute->original_value.length;
        sources.push_back({begin, end, is_https(attribute->value)});
      }
    }
    // Pushing children last to first makes them pop in document order.
    for (unsigned int i = element.children.length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
  }
  return sources;
}

}  // namespace

PostingImages hold_back_remote_images(const std::string& sanitized_html, bool show_remote) {
  PostingImages result{sanitized_html, false};
  if (sanitized_html.find("<img") == std::string::npos) return result;
  const std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, sanitized_html.data(), sanitized_html.size()));
  if (!output) return result;
  std::vector<Source> sources = image_sources(output->root, sanitized_html.data());
  result.has_remote = std::any_of(sources.begin(), sources.end(), [](const Source& s) { return s.https; });
  // From the back, so earlier ranges keep their offsets.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.begin > b.begin; });
  for (const Source& source : sources) {
    if (show_remote && source.https) continue;
    if (source.begin >= source.end || source.end > result.html.size()) continue;
    std::size_t from = source.begin;
    if (from > 0 && result.html[from - 1] == ' ') --from;  // the space before the attribute goes too
    result.html.erase(from, source.end - from);
  }
  return result;
}

}  // namespace bw::web

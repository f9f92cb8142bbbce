/*
 * Reduces untrusted job markup to a fixed set of tags and attributes. The input is bounded,
 * repaired to valid UTF-8 and, unless it is plain text, parsed by gumbo; the tree is then written
 * out again from scratch, so only what the serializer chooses to emit can appear. FormRegions
 * works beside the tree on the source bytes, to cut form content that the parser placed elsewhere.
 * The tree and the regions both refer to the input buffer, which must outlive them. The tables in
 * SanitizerConfig are shared and not changed after construction.
 */
#include "normalize/sanitizer.h"

#include <gumbo.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/text.h"

namespace bw {

namespace {

// A URL value must pass allowed_url and is written as that function returns it; a PLAIN value is
// only escaped.
enum AttributeKind : unsigned char { PLAIN, URL };

struct AllowedAttribute {
  std::string_view name;
  AttributeKind kind;
};

// Built once per process and only read afterwards.
class SanitizerConfig {
 public:
  // Sorts tags into three groups. Allowed tags are written, removed ones vanish with their
  // content, and a tag in neither table loses only its own markup while its children are kept.
  SanitizerConfig() {
    for (GumboTag tag :
         {GUMBO_TAG_A,         GUMBO_TAG_B,     GUMBO_TAG_I,     GUMBO_TAG_P,     GUMBO_TAG_S,     GUMBO_TAG_U,
          GUMBO_TAG_BR,        GUMBO_TAG_DD,    GUMBO_TAG_DL,    GUMBO_TAG_DT,    GUMBO_TAG_EM,    GUMBO_TAG_H1,
          GUMBO_TAG_H2,        GUMBO_TAG_H3,    GUMBO_TAG_H4,    GUMBO_TAG_H5,    GUMBO_TAG_H6,    GUMBO_TAG_HR,
          GUMBO_TAG_LI,        GUMBO_TAG_OL,    GUMBO_TAG_TD,    GUMBO_TAG_TH,    GUMBO_TAG_TR,    GUMBO_TAG_UL,
          GUMBO_TAG_DIV,       GUMBO_TAG_IMG,   GUMBO_TAG_PRE,   GUMBO_TAG_SUB,   GUMBO_TAG_SUP,   GUMBO_TAG_CODE,
          GUMBO_TAG_SPAN,      GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_STRONG,
          GUMBO_TAG_BLOCKQUOTE}) {
      allowed_[tag] = true;
    }
    for (GumboTag tag :
         {GUMBO_TAG_FORM, GUMBO_TAG_EMBED, GUMBO_TAG_STYLE, GUMBO_TAG_IFRAME, GUMBO_TAG_OBJECT, GUMBO_TAG_SCRIPT}) {
      removed_[tag] = true;
    }
    // rel is left out on purpose: append_start_tag writes its own for links, and a delivered one
    // would make a second.
    attributes_[GUMBO_TAG_A] = {{"href", URL}, {"title", PLAIN}, {"target", PLAIN}};
    attributes_[GUMBO_TAG_IMG] = {{"alt", PLAIN}, {"src", URL}, {"title", PLAIN}, {"width", PLAIN}, {"height", PLAIN}};
    attributes_[GUMBO_TAG_TD] = {{"colspan", PLAIN}, {"rowspan", PLAIN}};
    attributes_[GUMBO_TAG_TH] = {{"colspan", PLAIN}, {"rowspan", PLAIN}};

    options_ = kGumboDefaultOptions;
    // Parses the input as content of a body element rather than as a whole document.
    options_.fragment_context = GUMBO_TAG_BODY;
    options_.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options_.max_errors = 0;  // errors are not reported, so do not collect them
  }

  // Elements in the SVG or MathML namespace are not allowed even when their name is, so an SVG
  // link is unwrapped and its text stays.
  bool allowed(const GumboElement& element) const {
    return element.tag_namespace == GUMBO_NAMESPACE_HTML && element.tag < GUMBO_TAG_LAST && allowed_[element.tag];
  }
  // Removed with their content whatever their namespace (an SVG <script>
  // is as much a script).
  bool removed(const GumboElement& element) const { return element.tag < GUMBO_TAG_LAST && removed_[element.tag]; }
  const std::vector<AllowedAttribute>& attributes(GumboTag tag) const { return attributes_[tag]; }
  const GumboOptions& options() const { return options_; }

 private:
  // One slot more than the last tag, so indexing with GUMBO_TAG_LAST itself stays inside the
  // arrays.
  std::array<bool, GUMBO_TAG_LAST + 1> allowed_{};
  std::array<bool, GUMBO_TAG_LAST + 1> removed_{};
  std::array<std::vector<AllowedAttribute>, GUMBO_TAG_LAST + 1> attributes_{};
  GumboOptions options_{};
};

// Built on first use; C++ makes that initialisation happen once even when several threads arrive
// together.
const SanitizerConfig& config() {
  static const SanitizerConfig instance;
  return instance;
}

// Names just the allowed tags that have no end tag. A void tag newly added to the allowed table
// must be added here too, or it would get a closing tag.
bool is_void(GumboTag tag) { return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG; }

// Whether a URL attribute may stay: an absolute http, https or mailto
// address. Read the way a browser reads it (surrounding controls and spaces
// dropped, tabs and line breaks inside ignored), so "java\tscript:" is seen
// for what it is. Gives the URL as read, which is what gets written out.
std::optional<std::string> allowed_url(std::string_view value) {
  std::size_t begin = 0, end = value.size();
  while (begin < end && static_cast<unsigned char>(value[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20) --end;
  std::string url;
  url.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = value[i];
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  const std::size_t colon = url.find(':');
  // "/jobs/1" has no colon and is refused, as is ":x" with its empty scheme.
  if (colon == std::string::npos || colon == 0) return std::nullopt;  // relative
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(url[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    // Only scheme characters may stand before the colon. In "docs/a:b" the slash comes first, so
    // the colon belongs to a path and the address is relative.
    if (!(is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  const std::string scheme = to_lower_ascii(std::string_view(url).substr(0, colon));
  // Returns before the host test, since a mail address has no host part.
  if (scheme == "mailto") return url;
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // A web address needs a host.
  std::size_t host = colon + 1;
  while (host < url.size() && (url[host] == '/' || url[host] == '\\')) ++host;
  if (host >= url.size() || url[host] == '?' || url[host] == '#') return std::nullopt;
  return url;
}

// Copies unchanged runs in one go and writes a reference for each special character. For "a<b" it
// appends "a", then the reference, and sets copied to 2, so the final append adds "b". Values are
// written between double quotes, which is why attribute mode escapes the quote but leaves angle
// brackets alone.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* replacement = nullptr;
    std::size_t width = 1;
    if (c == '&') {
      replacement = "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      replacement = "&nbsp;";
      width = 2;
    } else if (attribute ? c == '"' : (c == '<' || c == '>')) {
      replacement = c == '"' ? "&quot;" : (c == '<' ? "&lt;" : "&gt;");
    }
    if (!replacement) continue;
    out.append(text.data() + copied, i - copied);
    out += replacement;
    copied = i + width;
    i += width - 1;
  }
  out.append(text.data() + copied, text.size() - copied);
}

// Expects an element that passed allowed(). Attributes keep their source order, and those not
// listed for the tag are skipped.
void append_start_tag(std::string& out, const GumboElement& element) {
  const SanitizerConfig& cfg = config();
  out += '<';
  out += gumbo_normalized_tagname(element.tag);
  const std::vector<AllowedAttribute>& allowed = cfg.attributes(element.tag);
  for (unsigned int i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const std::string_view name = attribute->name;
    for (const AllowedAttribute& candidate : allowed) {
      if (candidate.name != name) continue;
      std::optional<std::string> url;
      // A refused address drops this attribute only; the element and its text stay.
      if (candidate.kind == URL && !(url = allowed_url(attribute->value))) break;
      out += ' ';
      out += name;
      out += "=\"";
      append_escaped(out, url ? std::string_view(*url) : std::string_view(attribute->value), true);
      out += '"';
      break;
    }
  }
  // Links may carry a target, so this keeps a page opened in a new window from reaching back
  // through window.opener. It is added to every link, with or without a target.
  if (element.tag == GUMBO_TAG_A) out += " rel=\"noopener noreferrer\"";
  out += '>';
}

// gumbo frees the tree through the allocator in the options, so they must be the ones used for
// parsing and outlive the output. Both uses pass the options of the static config.
struct OutputDeleter {
  const GumboOptions* options;
  void operator()(GumboOutput* output) const { gumbo_destroy_output(options, output); }
};

// One open element during serialization. emitted records whether its start tag was written, so
// that an end tag is written only for a matching start tag.
struct Frame {
  const GumboNode* node;
  unsigned int next_child;
  bool emitted;
};

// A half-open byte range in the source: begin is included, end is not.
struct SourceSpan {
  std::size_t begin;
  std::size_t end;
};

// The parts of the source a form covers, from its start tag to the end of
// the end tag that closes it (or to the end of the input). Read from the
// source rather than the tree: gumbo 0.10.1 does not flush pending text at
// </form>, so the form's last text lands after the form in the tree.
class FormRegions {
 public:
  // Works in three steps: walk the tree to collect form tags and the spans that cannot hold
  // markup, scan the gaps between those spans for form tags the tree lacks, then pair openings
  // with closings in source order. The input must be the very buffer that was parsed, since
  // positions come from pointers into it.
  FormRegions(std::string_view input, const GumboNode* root) : input_(input) {
    if (!has_form_tag(input)) return;  // the usual case: no walk needed
    bool any_form = false;
    std::vector<SourceSpan> opaque;  // tags, comments, raw text: no markup inside
    std::vector<Event> events;
    std::vector<std::pair<const GumboNode*, bool>> stack{{root, false}};
    while (!stack.empty()) {
      const auto [node, raw_parent] = stack.back();
      stack.pop_back();
      if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        const GumboElement& element = node->v.element;
        const std::optional<SourceSpan> tag = span_of(element.original_tag);
        const std::optional<SourceSpan> end_tag = span_of(element.original_end_tag);
        // Recorded tags, form tags included, count as opaque, so the scan below does not report a
        // form tag a second time. An implied end tag has no source text and gives no span.
        if (tag) opaque.push_back(*tag);
        if (end_tag) opaque.push_back(*end_tag);
        if (element.tag == GUMBO_TAG_FORM) {
          any_form = true;
          if (tag) events.push_back({tag->begin, tag->begin, true});
          if (end_tag) events.push_back({end_tag->begin, end_tag->end, false});
        }
        const bool raw = is_raw_text(element.tag);
        for (unsigned int i = 0; i < element.children.length; ++i) {
          stack.push_back({static_cast<const GumboNode*>(element.children.data[i]), raw});
        }
      } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
        if (raw_parent) {
          if (auto span = span_of(node->v.text.original_text)) opaque.push_back(*span);
        }
      } else if (node->type == GUMBO_NODE_COMMENT || node->type == GUMBO_NODE_CDATA) {
        if (auto span = span_of(node->v.text.original_text)) opaque.push_back(*span);
      }
    }
    // has_form_tag looks only at the first letters of a name, so the walk may find no form at all,
    // for instance with a tag that merely starts with "form".
    if (!any_form) return;
    // Form tags the tree does not record (a closing </form>, a nested
    // <form> the parser ignored) sit between the recorded tokens or inside
    // runs of plain text.
    std::sort(opaque.begin(), opaque.end(), [](const SourceSpan& a, const SourceSpan& b) { return a.begin < b.begin; });
    std::size_t pos = 0;
    for (const SourceSpan& span : opaque) {
      if (span.begin > pos) scan_tags(pos, span.begin, events);
      // Spans may overlap, so the position never moves back to a part already passed.
      pos = std::max(pos, span.end);
    }
    scan_tags(pos, input_.size(), events);
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.begin < b.begin; });
    std::size_t depth = 0, begin = 0;
    // Nested openings merge into one region. Openings at 10 and 20 with closings ending at 47 and
    // 67 give the single region 10 to 67. A closing with no open form is ignored, and a form still
    // open at the end runs to the end of the input.
    for (const Event& event : events) {
      if (event.opens) {
        if (depth++ == 0) begin = event.begin;
      } else if (depth > 0 && --depth == 0) {
        regions_.push_back({begin, event.end});
      }
    }
    if (depth > 0) regions_.push_back({begin, input_.size()});
  }

  bool empty() const { return regions_.empty(); }

  bool covers(std::size_t offset) const {
    for (const SourceSpan& region : regions_) {
      if (offset >= region.begin && offset < region.end) return true;
    }
    return false;
  }

  // Where an element's start tag is in the source.
  std::size_t offset_of(const GumboElement& element) const {
    // Elements the parser inserted itself have no start tag in the source, so their recorded start
    // position is used instead.
    if (auto tag = span_of(element.original_tag)) return tag->begin;
    return element.start_pos.offset;
  }

  // The source of a text node outside every form, in order; nullopt when
  // the node lies wholly outside them.
  std::optional<std::vector<std::string_view>> text_outside(const GumboText& text) const {
    // For a node at 5 to 30 and a region at 10 to 20 the pieces are 5 to 10 and 20 to 30. A node
    // wholly inside a region gives an empty list, which differs from nullopt: the caller then
    // writes nothing instead of the whole text. Text that cannot be located in the source also
    // gives nullopt.
    const std::optional<SourceSpan> span = span_of(text.original_text);
    if (!span) return std::nullopt;
    bool overlaps = false;
    for (const SourceSpan& region : regions_)
      overlaps = overlaps || (region.begin < span->end && region.end > span->begin);
    if (!overlaps) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::size_t pos = span->begin;
    while (pos < span->end) {
      std::size_t next = span->end;
      bool inside = false;
      for (const SourceSpan& region : regions_) {
        if (pos >= region.begin && pos < region.end) {
          inside = true;
          pos = std::min(region.end, span->end);
          break;
        }
        if (region.begin > pos) next = std::min(next, region.begin);
      }
      if (inside) continue;
      pieces.push_back(input_.substr(pos, next - pos));
      pos = next;
    }
    return pieces;
  }

 private:
  struct Event {
    std::size_t begin;
    std::size_t end;
    bool opens;
  };

  // A cheap test that spares most input the tree walk. Setting bit 0x20 lowers the letters, so
  // upper case matches too. Only openings are looked for, because a closing tag alone creates no
  // region.
  static bool has_form_tag(std::string_view input) {
    for (std::size_t lt = input.find('<'); lt != std::string_view::npos; lt = input.find('<', lt + 1)) {
      if (input.size() - lt >= 5 && (input[lt + 1] | 0x20) == 'f' && (input[lt + 2] | 0x20) == 'o' &&
          (input[lt + 3] | 0x20) == 'r' && (input[lt + 4] | 0x20) == 'm') {
        return true;
      }
    }
    return false;
  }

  // Text inside these elements is not markup, so "<form" written in a script or a title must not
  // count as a tag. The constructor marks such text as opaque.
  static bool is_raw_text(GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_TEXTAREA:
      case GUMBO_TAG_TITLE:
      case GUMBO_TAG_XMP:
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_NOEMBED:
      case GUMBO_TAG_NOFRAMES:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_PLAINTEXT:
        return true;
      default:
        return false;
    }
  }

  // Turns a pointer from gumbo into offsets and gives nullopt for an empty piece or one outside
  // the input. Comparing the length with what remains avoids an overflow in the addition.
  std::optional<SourceSpan> span_of(const GumboStringPiece& piece) const {
    if (piece.length == 0 || piece.data < input_.data() || piece.data > input_.data() + input_.size()) {
      return std::nullopt;
    }
    const auto begin = static_cast<std::size_t>(piece.data - input_.data());
    if (piece.length > input_.size() - begin) return std::nullopt;
    return SourceSpan{begin, begin + piece.length};
  }

  // The range limits where a tag may begin; its name and closing bracket are read from the whole
  // input and may lie beyond it.
  void scan_tags(std::size_t from, std::size_t to, std::vector<Event>& events) const {
    for (std::size_t lt = input_.find('<', from); lt != std::string_view::npos && lt < to;
         lt = input_.find('<', lt + 1)) {
      const bool closing = lt + 1 < input_.size() && input_[lt + 1] == '/';
      const std::size_t name = lt + (closing ? 2 : 1);
      // The subtraction cannot wrap: closing is true only if a slash was found, so name is at most
      // the input size.
      if (input_.size() - name < 4 || to_lower_ascii(input_.substr(name, 4)) != "form") continue;
      const std::size_t after = name + 4;
      // The name must end here, so "<formula" is passed over. At the end of the input the name
      // counts as complete.
      if (after < input_.size() && std::string_view(" \t\n\f\r/>").find(input_[after]) == std::string_view::npos) {
        continue;
      }
      if (!closing) {
        events.push_back({lt, lt, true});
        continue;
      }
      // The closing tag belongs to the region, so its span runs past the bracket, or to the end of
      // the input if there is none.
      const std::size_t gt = input_.find('>', after);
      events.push_back({lt, gt == std::string_view::npos ? input_.size() : gt + 1, false});
    }
  }

  std::string_view input_;
  std::vector<SourceSpan> regions_;
};

// The text of a piece of plain source, as the parser reads it.
void append_source_text(std::string& out, std::string_view source) {
  // Pieces from text_outside are raw source, with character references still in place. Parsing
  // decodes them, so append_escaped escapes an ampersand once and not twice. Only text nodes are
  // written; tags found in the piece are dropped.
  const GumboOptions& options = config().options();
  std::unique_ptr<GumboOutput, OutputDeleter> output(gumbo_parse_with_options(&options, source.data(), source.size()),
                                                     OutputDeleter{&options});
  if (!output || !output->root) return;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      append_escaped(out, node->v.text.text, false);
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& children = node->v.element.children;
      // Pushed in reverse, so the stack hands the children back in document order.
      for (unsigned int i = children.length; i > 0; --i)
        stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
}

void serialize_children(std::string& out, const GumboNode* root, const FormRegions& forms) {
  const SanitizerConfig& cfg = config();
  // Iterative, so deeply nested markup cannot exhaust the stack here.
  std::vector<Frame> stack;
  // The root is gumbo's own wrapper, so it enters as not emitted and only its children are
  // written.
  stack.push_back({root, 0, false});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector& children = frame.node->v.element.children;
    // All children are done, so the end tag is due here, after their output.
    if (frame.next_child >= children.length) {
      if (frame.emitted && !is_void(frame.node->v.element.tag)) {
        out += "</";
        out += gumbo_normalized_tagname(frame.node->v.element.tag);
        out += '>';
      }
      stack.pop_back();
      continue;
    }
    // The index moves on before anything is pushed, because growing the stack can move the frames
    // and leave this reference dangling.
    const auto* child = static_cast<const GumboNode*>(children.data[frame.next_child++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        if (!forms.empty()) {
          if (auto pieces = forms.text_outside(child->v.text)) {
            // A CDATA section touching a form is dropped whole, since its source pieces would
            // include the CDATA markers.
            if (child->type == GUMBO_NODE_CDATA) break;
            for (std::string_view piece : *pieces) append_source_text(out, piece);
            break;
          }
        }
        append_escaped(out, child->v.text.text, false);
        break;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& element = child->v.element;
        // Leaving without a push skips the entire subtree, forms included.
        if (cfg.removed(element)) break;
        // What the parser moved out of a form loses its tags; its text is
        // cut above.
        const bool emit = child->type == GUMBO_NODE_ELEMENT && cfg.allowed(element) &&
                          (forms.empty() || !forms.covers(forms.offset_of(element)));
        // An element that is not emitted is still pushed, so its children are visited: a paragraph
        // inside a section tag survives while the section tag goes. Templates are handled the same
        // way.
        if (emit) append_start_tag(out, element);
        stack.push_back({child, 0, emit});  // invalidates `frame`
        break;
      }
      default:  // comments, documents
        break;
    }
  }
}

// Characters the parser replaces by U+FFFD (controls, noncharacters) or
// rewrites (carriage returns, NUL).
bool parser_rewrites(UChar32 c) {
  // A negative value is how U8_NEXT reports malformed input. The last test catches the two final
  // code points of each plane, such as U+FFFE and U+1FFFF.
  return c < 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\f') || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Valid UTF-8 with no markup, no references and nothing the parser would
// rewrite parses to one text node of itself.
bool is_plain_text(std::string_view text) {
  // ICU's macros index with 32-bit signed integers; longer text goes to the parser instead.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::uint8_t byte = s[i];
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '<' || byte == '&') return false;
      ++i;
      continue;
    }
    UChar32 c;
    // Advances i past the whole character, which is why the loop header has no increment.
    U8_NEXT(s, i, length, c);
    if (parser_rewrites(c)) return false;
  }
  return true;
}

}  // namespace

std::string sanitize_job_description(std::optional<std::string_view> value) {
  // For callers that do not need to know whether the input was shortened; the cut is discarded.
  DescriptionCut cut;
  return sanitize_job_description(value, cut);
}

std::string sanitize_job_description(std::optional<std::string_view> value, DescriptionCut& cut) {
  // Reset first, so a caller reusing the object does not see an earlier cut after the early
  // return.
  cut = {};
  if (!value || value->empty()) return {};
  const BoundedMarkup bounded = bound_description_markup(*value);
  cut = bounded.cut;
  // Declared outside the condition because input may become a view of it and is used until the end
  // of the function.
  std::string repaired;
  std::string_view input = bounded.kept;
  if (!is_valid_utf8(input)) input = repaired = sanitize_utf8(input);
  // Skips the parser for text it would leave unchanged. Escaping and trimming still apply, so a
  // lone ">" comes out as a reference, as it would from the serializer.
  if (is_plain_text(input)) {
    std::string out;
    out.reserve(input.size());
    append_escaped(out, input, false);
    return trim_unicode(out);
  }
  const SanitizerConfig& cfg = config();
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&cfg.options(), input.data(), input.size()), OutputDeleter{&cfg.options()});
  // A parse that yields no element root gives an empty description, not the raw input.
  if (!output || !output->root || output->root->type != GUMBO_NODE_ELEMENT) return {};
  // Takes the same view that was parsed; a copy would make the source pointers fall outside it.
  const FormRegions forms(input, output->root);
  std::string out;
  out.reserve(input.size());
  serialize_children(out, output->root, forms);
  // gumbo can emit stray bytes for some malformed numeric references.
  if (!is_valid_utf8(out)) out = sanitize_utf8(out);
  return trim_unicode(out);
}

}  // namespace bw

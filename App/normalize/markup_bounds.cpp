/*
 * Finds the place where description HTML passes a size or nesting limit and keeps the prefix
 * before it. bound_description_markup() scans the input once, splitting it into text, declarations
 * and tags, and feeds the text and tags to a DepthModel. The model imitates how the parser opens,
 * implicitly closes and reopens elements, and refuses a start tag that would go too deep. The scan
 * then cuts just before that tag. No tree is built and the input is not changed; the result is a
 * view into it, so the input must outlive the result.
 */
#include "normalize/markup_bounds.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/text.h"

namespace bw {

namespace {

// What the model needs to know of a tag. Where the parser's rules are not
// followed exactly, the model errs towards reading the markup as deeper.
enum : std::uint16_t {
  SPECIAL = 1 << 0,     // stops "any other end tag" and the list-item walk
  FORMATTING = 1 << 1,  // reopened by the parser after an implied close
  VOID = 1 << 2,
  CLOSES_P = 1 << 3,    // a start tag that closes an open paragraph
  RAW = 1 << 4,         // content is text up to the matching end tag
  SCOPE = 1 << 5,       // bounds "has an element in scope"
  MARKER = 1 << 6,      // formatting opened inside is forgotten when it closes
  SCOPED_END = 1 << 7,  // end tag closes through special elements when in scope
  INTEGRATION = 1 << 8  // SVG or MathML element whose children are HTML
};

// Holds one word of flag bits for each parser tag. A tag may be in several sets: TITLE is SPECIAL,
// RAW, SCOPE and INTEGRATION at once, because the HTML and the SVG element share one tag value.
class TagTable {
 public:
  TagTable() {
    set(SPECIAL, {GUMBO_TAG_ADDRESS,
                  GUMBO_TAG_APPLET,
                  GUMBO_TAG_AREA,
                  GUMBO_TAG_ARTICLE,
                  GUMBO_TAG_ASIDE,
                  GUMBO_TAG_BASE,
                  GUMBO_TAG_BASEFONT,
                  GUMBO_TAG_BGSOUND,
                  GUMBO_TAG_BLOCKQUOTE,
                  GUMBO_TAG_BODY,
                  GUMBO_TAG_BR,
                  GUMBO_TAG_BUTTON,
                  GUMBO_TAG_CAPTION,
                  GUMBO_TAG_CENTER,
                  GUMBO_TAG_COL,
                  GUMBO_TAG_COLGROUP,
                  GUMBO_TAG_MENUITEM,
                  GUMBO_TAG_DD,
                  GUMBO_TAG_DETAILS,
                  GUMBO_TAG_DIR,
                  GUMBO_TAG_DIV,
                  GUMBO_TAG_DL,
                  GUMBO_TAG_DT,
                  GUMBO_TAG_EMBED,
                  GUMBO_TAG_FIELDSET,
                  GUMBO_TAG_FIGCAPTION,
                  GUMBO_TAG_FIGURE,
                  GUMBO_TAG_FOOTER,
                  GUMBO_TAG_FORM,
                  GUMBO_TAG_FRAME,
                  GUMBO_TAG_FRAMESET,
                  GUMBO_TAG_H1,
                  GUMBO_TAG_H2,
                  GUMBO_TAG_H3,
                  GUMBO_TAG_H4,
                  GUMBO_TAG_H5,
                  GUMBO_TAG_H6,
                  GUMBO_TAG_HEAD,
                  GUMBO_TAG_HEADER,
                  GUMBO_TAG_HGROUP,
                  GUMBO_TAG_HR,
                  GUMBO_TAG_HTML,
                  GUMBO_TAG_IFRAME,
                  GUMBO_TAG_IMG,
                  GUMBO_TAG_INPUT,
                  GUMBO_TAG_ISINDEX,
                  GUMBO_TAG_LI,
                  GUMBO_TAG_LINK,
                  GUMBO_TAG_LISTING,
                  GUMBO_TAG_MAIN,
                  GUMBO_TAG_MARQUEE,
                  GUMBO_TAG_MENU,
                  GUMBO_TAG_META,
                  GUMBO_TAG_NAV,
                  GUMBO_TAG_NOEMBED,
                  GUMBO_TAG_NOFRAMES,
                  GUMBO_TAG_NOSCRIPT,
                  GUMBO_TAG_OBJECT,
                  GUMBO_TAG_OL,
                  GUMBO_TAG_P,
                  GUMBO_TAG_PARAM,
                  GUMBO_TAG_PLAINTEXT,
                  GUMBO_TAG_PRE,
                  GUMBO_TAG_SCRIPT,
                  GUMBO_TAG_SECTION,
                  GUMBO_TAG_SELECT,
                  GUMBO_TAG_SOURCE,
                  GUMBO_TAG_STYLE,
                  GUMBO_TAG_SUMMARY,
                  GUMBO_TAG_TABLE,
                  GUMBO_TAG_TBODY,
                  GUMBO_TAG_TD,
                  GUMBO_TAG_TEMPLATE,
                  GUMBO_TAG_TEXTAREA,
                  GUMBO_TAG_TFOOT,
                  GUMBO_TAG_TH,
                  GUMBO_TAG_THEAD,
                  GUMBO_TAG_TITLE,
                  GUMBO_TAG_TR,
                  GUMBO_TAG_TRACK,
                  GUMBO_TAG_UL,
                  GUMBO_TAG_WBR,
                  GUMBO_TAG_XMP,
                  GUMBO_TAG_MI,
                  GUMBO_TAG_MO,
                  GUMBO_TAG_MN,
                  GUMBO_TAG_MS,
                  GUMBO_TAG_MTEXT,
                  GUMBO_TAG_ANNOTATION_XML,
                  GUMBO_TAG_FOREIGNOBJECT,
                  GUMBO_TAG_DESC,
                  GUMBO_TAG_KEYGEN,
                  GUMBO_TAG_IMAGE,
                  GUMBO_TAG_RTC});
    set(FORMATTING,
        {GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
         GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U});
    set(VOID, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR, GUMBO_TAG_COL,
               GUMBO_TAG_EMBED, GUMBO_TAG_HR, GUMBO_TAG_IMG, GUMBO_TAG_IMAGE, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN,
               GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
    set(CLOSES_P, {GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
                   GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,    GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
                   GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
                   GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,    GUMBO_TAG_OL,         GUMBO_TAG_P,
                   GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,     GUMBO_TAG_H1,         GUMBO_TAG_H2,
                   GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,     GUMBO_TAG_H6,         GUMBO_TAG_PRE,
                   GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,    GUMBO_TAG_TABLE,  GUMBO_TAG_HR,         GUMBO_TAG_XMP,
                   GUMBO_TAG_PLAINTEXT});
    set(RAW, {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TITLE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME,
              GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES});
    set(SCOPE, {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
                GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN,
                GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
                GUMBO_TAG_TITLE});
    set(MARKER, {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TD, GUMBO_TAG_TH,
                 GUMBO_TAG_TEMPLATE});
    set(SCOPED_END,
        {GUMBO_TAG_ADDRESS,  GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,   GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BUTTON,
         GUMBO_TAG_CENTER,   GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,        GUMBO_TAG_DL,
         GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,     GUMBO_TAG_HEADER,
         GUMBO_TAG_HGROUP,   GUMBO_TAG_LISTING,    GUMBO_TAG_MAIN,    GUMBO_TAG_MENU,       GUMBO_TAG_NAV,
         GUMBO_TAG_OL,       GUMBO_TAG_PRE,        GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,    GUMBO_TAG_UL,
         GUMBO_TAG_DD,       GUMBO_TAG_DT,         GUMBO_TAG_APPLET,  GUMBO_TAG_MARQUEE,    GUMBO_TAG_OBJECT});
    set(INTEGRATION, {GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML,
                      GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE});
  }
  bool has(GumboTag tag, std::uint16_t flag) const { return (flags_[tag] & flag) != 0; }

 private:
  void set(std::uint16_t flag, std::initializer_list<GumboTag> tags) {
    for (GumboTag tag : tags) flags_[tag] |= flag;
  }
  // Indexed directly by tag value, so it needs a slot for the highest value as well.
  std::array<std::uint16_t, GUMBO_TAG_LAST + 1> flags_{};
};

// Built on first use and only read afterwards, so every model can share it.
const TagTable& tags() {
  static const TagTable table;
  return table;
}

// Relies on H1 to H6 being consecutive in the parser's enumeration.
bool is_heading(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }
bool is_table_section(GumboTag tag) {
  return tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TFOOT;
}

// Elements outside the HTML set that the parser reads as SVG and MathML
// end the foreign content they appear in.
bool breaks_out_of_foreign(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_I:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_RUBY:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_VAR:
      return true;
    default:
      return false;
  }
}

// Elements the parser does not know all share one tag value, so <foo> and <bar> differ only by
// hash. For known tags the hash is 0, which lets implied elements such as {GUMBO_TAG_TBODY, 0}
// compare equal to written ones.
struct Name {
  GumboTag tag;
  std::uint32_t hash;  // tells unknown elements apart
  bool operator==(const Name&) const = default;
};

struct Entry {
  Name name;
  bool foreign;
  std::uint32_t markers;     // markers open when it was pushed
  std::uint32_t attributes;  // formatting elements: a hash of their attributes
  std::uint64_t listed;      // formatting elements: place in the parser's list, 0 once off it
};

// A linear stand-in for the parser's stack of open elements and its list of
// formatting elements waiting to be reopened.
class DepthModel {
 public:
  // OPENED means only that scanning goes on; ignored and void tags return it without adding a
  // level. RAW tells the caller to skip to the matching end tag, PLAINTEXT that the rest of the
  // input is text, and TOO_DEEP that an element did not fit.
  enum class Start { OPENED, RAW, PLAINTEXT, TOO_DEEP };

  // Foreign content is handled first, then tags with rules of their own, then the rest by their
  // flags. Implied closes must run before push(), or siblings such as a row of <li> would count as
  // nested. After TOO_DEEP the model may be half updated and should not be used further.
  Start start(Name name, std::uint32_t attributes, bool self_closing) {
    const TagTable& t = tags();
    const GumboTag tag = name.tag;
    if (in_foreign()) {
      // An HTML tag from the list closes SVG or MathML elements until an HTML element or an
      // integration point is on top, and is then handled as ordinary HTML below. Other tags become
      // foreign elements, where a self-closing slash does count.
      if (!breaks_out_of_foreign(tag)) {
        if (self_closing) return Start::OPENED;
        return push(name, true) ? Start::OPENED : Start::TOO_DEEP;
      }
      while (in_foreign()) pop_to(stack_.size() - 1);
    }
    switch (tag) {
      case GUMBO_TAG_HTML:
      case GUMBO_TAG_BODY:
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_FRAMESET:
      case GUMBO_TAG_FRAME:
        return Start::OPENED;
      case GUMBO_TAG_LI:
        // In "<li>a<li>b" the second item closes the first, so the depth stays the same.
        close_list_item([](GumboTag e) { return e == GUMBO_TAG_LI; });
        close_p();
        return push(name, false) ? Start::OPENED : Start::TOO_DEEP;
      case GUMBO_TAG_DD:
      case GUMBO_TAG_DT:
        close_list_item([](GumboTag e) { return e == GUMBO_TAG_DD || e == GUMBO_TAG_DT; });
        close_p();
        return push(name, false) ? Start::OPENED : Start::TOO_DEEP;
      case GUMBO_TAG_BUTTON:
        if (auto at = in_scope(GUMBO_TAG_BUTTON, GUMBO_TAG_BUTTON)) pop_to(*at);
        reconstruct();
        return push(name, false) ? Start::OPENED : Start::TOO_DEEP;
      case GUMBO_TAG_A:
      case GUMBO_TAG_NOBR:
        // An <a> inside an open <a> ends the earlier one first, so links do not pile up. The same
        // call also drops one that is only waiting to be reopened.
        close_formatting(name);
        reconstruct();
        return push(name, false, attributes) ? Start::OPENED : Start::TOO_DEEP;
      case GUMBO_TAG_OPTION:
      case GUMBO_TAG_OPTGROUP:
        if (!stack_.empty() && stack_.back().name.tag == GUMBO_TAG_OPTION) pop_to(stack_.size() - 1);
        reconstruct();
        return push(name, false) ? Start::OPENED : Start::TOO_DEEP;
      case GUMBO_TAG_SVG:
      case GUMBO_TAG_MATH:
        reconstruct();
        // Pushed as foreign, so that the tags that follow are judged by the foreign rules until
        // this element closes.
        if (self_closing) return Start::OPENED;
        return push(name, true) ? Start::OPENED : Start::TOO_DEEP;
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_COLGROUP:
      case GUMBO_TAG_COL:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        return table_part(name) ? Start::OPENED : Start::TOO_DEEP;
      default:
        break;
    }
    if (t.has(tag, CLOSES_P)) {
      close_p();
      // Only a heading directly on top is closed; "<h1><b><h2>" leaves the h1 open and counts the
      // h2 inside it.
      if (is_heading(tag) && !stack_.empty() && is_heading(stack_.back().name.tag)) pop_to(stack_.size() - 1);
      if (tag == GUMBO_TAG_HR) return Start::OPENED;
      if (tag == GUMBO_TAG_FORM) {
        if (form_open_) return Start::OPENED;  // the parser ignores a form inside a form
        form_open_ = true;
      }
      if (tag == GUMBO_TAG_XMP) {
        reconstruct();
        return Start::RAW;
      }
      if (!push(name, false)) return Start::TOO_DEEP;
      return tag == GUMBO_TAG_PLAINTEXT ? Start::PLAINTEXT : Start::OPENED;
    }
    // Raw elements never go on the stack: their content is text, so nothing can nest in them, and
    // the caller skips over it.
    if (t.has(tag, RAW)) return Start::RAW;
    // Void elements add no level themselves, but like text they reopen waiting formatting first.
    reconstruct();
    if (t.has(tag, VOID)) return Start::OPENED;
    return push(name, false, attributes) ? Start::OPENED : Start::TOO_DEEP;
  }

  // An end tag that matches nothing leaves the stack alone, apart from </br>, which acts like
  // <br>. In foreign content the run of foreign entries on top is searched first; if none matches,
  // the HTML rules below apply.
  void end(Name name) {
    const TagTable& t = tags();
    const GumboTag tag = name.tag;
    if (in_foreign()) {
      for (std::size_t i = stack_.size(); i > 0 && stack_[i - 1].foreign; --i) {
        if (stack_[i - 1].name == name) {
          pop_to(i - 1);
          return;
        }
      }
    }
    switch (tag) {
      case GUMBO_TAG_HTML:
      case GUMBO_TAG_BODY:
      case GUMBO_TAG_HEAD:
        return;
      case GUMBO_TAG_BR:
        reconstruct();
        return;
      case GUMBO_TAG_P:
        if (auto at = in_scope(GUMBO_TAG_P, GUMBO_TAG_BUTTON)) pop_to(*at);
        return;
      case GUMBO_TAG_LI:
        if (auto at = in_scope(GUMBO_TAG_LI, GUMBO_TAG_OL)) pop_to(*at);
        return;
      case GUMBO_TAG_FORM:
        form_open_ = false;
        // The form alone is taken out and elements opened inside it stay open: after
        // "<form><div></form>" the div still counts. GUMBO_TAG_LAST is no real element, so passing
        // it adds no bound to the scope.
        if (auto at = in_scope(GUMBO_TAG_FORM, GUMBO_TAG_LAST)) remove_at(*at);
        return;
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_COLGROUP:
        // Table scope lets these tags close whatever is still open in a cell, such as the div in
        // "<td><div></td>".
        if (auto at = in_table_scope(tag)) pop_to(*at);
        return;
      default:
        break;
    }
    // The nearest heading of any level is closed, so </h3> ends an open <h1>.
    if (is_heading(tag)) {
      for (std::size_t i = stack_.size(); i > 0; --i) {
        const GumboTag e = stack_[i - 1].name.tag;
        if (is_heading(e)) {
          pop_to(i - 1);
          return;
        }
        if (t.has(e, SCOPE)) return;
      }
      return;
    }
    if (t.has(tag, SCOPED_END)) {
      if (auto at = in_scope(tag, GUMBO_TAG_LAST)) pop_to(*at);
      return;
    }
    // The remaining end tags, formatting and unknown elements among them, go no further up than
    // the nearest special element.
    close_formatting(name);
  }

  // Text inside HTML reopens waiting formatting; text directly inside SVG or MathML does not.
  void text() {
    if (!in_foreign()) reconstruct();
  }

 private:
  // Waiting elements count as if they were open, because reconstruct() can put them back. Moving
  // one between the two lists therefore leaves the depth unchanged.
  std::size_t depth() const { return stack_.size() + waiting_.size(); }

  // False when an integration point is on top: the children of a foreignObject are HTML even
  // though the element itself is foreign.
  bool in_foreign() const {
    return !stack_.empty() && stack_.back().foreign && !tags().has(stack_.back().name.tag, INTEGRATION);
  }

  bool push(Name name, bool foreign, std::uint32_t attributes = 0) {
    // This is the one place where the limit is enforced, so implied elements have to be added
    // through here too. Exactly MAX_DESCRIPTION_DEPTH levels are allowed.
    if (depth() >= MAX_DESCRIPTION_DEPTH) return false;
    const bool formatting = !foreign && tags().has(name.tag, FORMATTING);
    if (formatting) keep_three(name, attributes);
    // The entry records the marker count from before its own increment below; pop_to() restores
    // that value. Numbers in `listed` start at 1 and grow, so the smallest is the earliest and 0
    // can mean off the list.
    stack_.push_back({name, foreign, markers_, attributes, formatting ? ++listed_ : 0});
    if (!foreign && tags().has(name.tag, MARKER)) ++markers_;
    if (!foreign) ++open_[name.tag];
    return true;
  }

  // The parser keeps at most three equal formatting elements (same name and
  // attributes) in its list since the last marker, forgetting the earliest.
  void keep_three(Name name, std::uint32_t attributes) {
    auto same = [&](const Entry& e) {
      return e.listed != 0 && e.name == name && e.attributes == attributes && e.markers == markers_;
    };
    int count = 0;
    Entry* earliest = nullptr;
    // Waiting elements are searched as well, since they are still on the parser's list.
    for (auto* list : {&stack_, &waiting_}) {
      for (Entry& e : *list) {
        if (!same(e)) continue;
        ++count;
        if (!earliest || e.listed < earliest->listed) earliest = &e;
      }
    }
    if (count < 3) return;
    // An element still on the stack stays open but is not reopened after an implied close. One
    // that was waiting is dropped altogether by the next line.
    earliest->listed = 0;
    std::erase_if(waiting_, [](const Entry& w) { return w.listed == 0; });
  }

  // Pops the entry at index and everything above it. Formatting elements
  // closed on the way wait to be reopened, as the parser does.
  void pop_to(std::size_t index) {
    const TagTable& t = tags();
    // For "<p><b>x</p>" the stack is p, b and the index is 0. The b is popped with one entry left,
    // so it goes to wait; the p is popped with none left, as the element meant to be closed, and
    // does not. The next text then reopens the b.
    while (stack_.size() > index) {
      const Entry entry = stack_.back();
      stack_.pop_back();
      if (entry.foreign) continue;
      --open_[entry.name.tag];
      if (t.has(entry.name.tag, MARKER)) {
        // Formatting opened inside this element has a higher marker count than the one restored
        // here, so it is forgotten. Formatting from outside keeps waiting.
        markers_ = entry.markers;
        std::erase_if(waiting_, [&](const Entry& w) { return w.markers > markers_; });
      } else if (stack_.size() > index && entry.listed != 0) {
        waiting_.push_back(entry);
      }
    }
  }

  // Takes one entry out of the middle without touching markers or the waiting list, so it suits
  // only elements that are neither markers nor formatting; the form is the one use.
  void remove_at(std::size_t index) {
    const Entry entry = stack_[index];
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
    if (!entry.foreign) --open_[entry.name.tag];
  }

  void reconstruct() {
    if (waiting_.empty()) return;
    std::vector<Entry> reopened;
    std::erase_if(waiting_, [&](const Entry& w) {
      // Formatting left waiting outside a table cell is not reopened within the cell; it stays
      // listed until the cell's marker is gone.
      if (w.markers != markers_) return false;
      reopened.push_back(w);
      return true;
    });
    // pop_to() queues the innermost element first, so going backwards restores the nesting:
    // "<p><b><i></p>" queues i, b and reopens b, then i. push() is not used, as the total depth
    // does not change and each entry must keep its place in the list.
    for (auto it = reopened.rbegin(); it != reopened.rend(); ++it) {
      stack_.push_back({it->name, false, markers_, it->attributes, it->listed});
      ++open_[it->name.tag];
    }
  }

  // Index of the nearest open element of the tag, if nothing that bounds the
  // scope lies above it. extra adds one more bounding tag (button, ol: ol
  // and ul).
  std::optional<std::size_t> in_scope(GumboTag tag, GumboTag extra) const {
    // The count covers HTML entries on the stack, so zero answers at once without a walk.
    if (open_[tag] == 0) return std::nullopt;
    const TagTable& t = tags();
    for (std::size_t i = stack_.size(); i > 0; --i) {
      const Entry& e = stack_[i - 1];
      // The match is tested before the bounds, so a tag that is itself a bound, such as button or
      // object, can still be found. Foreign entries never match but do bound the scope, so an end
      // tag inside a foreignObject cannot close an element outside it.
      if (!e.foreign && e.name.tag == tag) return i - 1;
      if (t.has(e.name.tag, SCOPE) || e.name.tag == extra || (extra == GUMBO_TAG_OL && e.name.tag == GUMBO_TAG_UL)) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Unlike in_scope(), cells and captions are no bound here. In "<table><tr><td><div></tr>" the
  // row is found through the open div and td, while a nested table still shields the outer one.
  std::optional<std::size_t> in_table_scope(GumboTag tag) const {
    if (open_[tag] == 0) return std::nullopt;
    for (std::size_t i = stack_.size(); i > 0; --i) {
      const Entry& e = stack_[i - 1];
      if (!e.foreign && e.name.tag == tag) return i - 1;
      if (e.name.tag == GUMBO_TAG_TABLE || e.name.tag == GUMBO_TAG_TEMPLATE || e.name.tag == GUMBO_TAG_HTML) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // A button bounds the search, so in "<p><button><div>" the div does not close the paragraph
  // outside the button.
  void close_p() {
    if (auto at = in_scope(GUMBO_TAG_P, GUMBO_TAG_BUTTON)) pop_to(*at);
  }

  template <class Matches>
  void close_list_item(Matches matches) {
    const TagTable& t = tags();
    for (std::size_t i = stack_.size(); i > 0; --i) {
      const Entry& e = stack_[i - 1];
      if (!e.foreign && matches(e.name.tag)) {
        pop_to(i - 1);
        return;
      }
      // A nested list stays nested: in "<li><ul><li>" the ul is special and protects the outer
      // item. Address, div and p are looked through, so in "<li><div><li>" the second item closes
      // the first along with its div.
      if (e.foreign || (t.has(e.name.tag, SPECIAL) && e.name.tag != GUMBO_TAG_ADDRESS && e.name.tag != GUMBO_TAG_DIV &&
                        e.name.tag != GUMBO_TAG_P)) {
        return;
      }
    }
  }

  // "Any other end tag", and formatting end tags: close the nearest element
  // of that name unless a special element lies above it.
  void close_formatting(Name name) {
    const TagTable& t = tags();
    if (open_[name.tag] > 0) {
      for (std::size_t i = stack_.size(); i > 0; --i) {
        const Entry& e = stack_[i - 1];
        if (e.name == name && !e.foreign) {
          pop_to(i - 1);
          return;
        }
        if (e.foreign || t.has(e.name.tag, SPECIAL)) return;
      }
    }
    // The element may already have been closed by implication. In "<p><b></p></b>text" the b is
    // only waiting, and its end tag takes it off the list so the text does not reopen it.
    for (std::size_t i = waiting_.size(); i > 0; --i) {
      if (waiting_[i - 1].name == name) {
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        return;
      }
    }
  }

  // Cells, rows and sections close their open siblings; the parser adds the
  // tbody and tr a bare cell lacks.
  bool table_part(Name name) {
    const GumboTag tag = name.tag;
    if (open_[GUMBO_TAG_TABLE] == 0 && open_[GUMBO_TAG_TEMPLATE] == 0) return true;  // ignored outside tables
    // Where the walk up the stack ends for this tag: a cell looks no further than its row or
    // section, a row no further than its section, the others no further than the table.
    auto stops = [&](GumboTag e) {
      if (e == GUMBO_TAG_TABLE || e == GUMBO_TAG_TEMPLATE || e == GUMBO_TAG_HTML) return true;
      if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) return e == GUMBO_TAG_TR || is_table_section(e);
      if (tag == GUMBO_TAG_TR) return is_table_section(e);
      return false;
    };
    // Caption, colgroup and col close no sibling by this test; their walk goes on to the table and
    // closes everything above it.
    auto closes = [&](GumboTag e) {
      if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) return e == GUMBO_TAG_TD || e == GUMBO_TAG_TH;
      if (tag == GUMBO_TAG_TR) return e == GUMBO_TAG_TR;
      if (is_table_section(tag)) return is_table_section(e);
      return false;
    };
    // In "<table><tr><td>a<td>b" the second cell finds the first one, closes it and leaves the row
    // on top, so both cells sit at the same depth.
    for (std::size_t i = stack_.size(); i > 0; --i) {
      const GumboTag e = stack_[i - 1].name.tag;
      if (stack_[i - 1].foreign) continue;
      if (closes(e)) {
        pop_to(i - 1);
        break;
      }
      if (stops(e)) {
        pop_to(i);
        break;
      }
    }
    const GumboTag top = stack_.empty() ? GUMBO_TAG_HTML : stack_.back().name.tag;
    if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR) {
      if (top == GUMBO_TAG_TABLE && !push({GUMBO_TAG_TBODY, 0}, false)) return false;
      // Reads the top of the stack again, because the tbody may have been pushed just above. A
      // bare "<table><td>" thus becomes table, tbody, tr, td: four levels, each checked against
      // the limit.
      if (tag != GUMBO_TAG_TR && !stack_.empty() && is_table_section(stack_.back().name.tag) &&
          !push({GUMBO_TAG_TR, 0}, false))
        return false;
    }
    // A col is void, so only the colgroup implied around it can add a level.
    if (tag == GUMBO_TAG_COL) {
      if (top == GUMBO_TAG_TABLE && !push({GUMBO_TAG_COLGROUP, 0}, false)) return false;
      return true;
    }
    return push(name, false);
  }

  std::vector<Entry> stack_;
  std::vector<Entry> waiting_;  // formatting elements to reopen
  // HTML entries on stack_ by tag. Every change to stack_ must update it, or the scope searches
  // give up too early or walk for nothing.
  std::array<std::uint32_t, GUMBO_TAG_LAST + 1> open_{};
  // Number of open marker elements; formatting is reopened only under the count it was opened
  // with.
  std::uint32_t markers_ = 0;
  std::uint64_t listed_ = 0;
  // Set by a form start tag and cleared only by </form>, not when the form is popped along with an
  // element around it.
  bool form_open_ = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Changes ASCII letters only, so the bytes of UTF-8 characters in a name pass through.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct Tag {
  Name name;
  std::uint32_t attributes = 0;  // hash of the attribute text
  std::string lowered;
  bool closing = false;
  bool self_closing = false;
  std::size_t end = 0;  // after its '>'
};

// Reads the tag that starts at lt; false when the input ends inside it.
bool read_tag(std::string_view input, std::size_t lt, Tag& tag) {
  const std::size_t n = input.size();
  std::size_t i = lt + 1;
  // The caller has made sure that a character follows the '<', so this index is in range. One Tag
  // object serves the whole scan, so each field is set afresh here.
  tag.closing = input[i] == '/';
  if (tag.closing) ++i;
  tag.lowered.clear();
  std::uint32_t hash = 2166136261u;
  while (i < n && !is_space(input[i]) && input[i] != '/' && input[i] != '>') {
    const char c = lower(input[i++]);
    tag.lowered += c;
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  const GumboTag known = gumbo_tagn_enum(tag.lowered.data(), static_cast<unsigned int>(tag.lowered.size()));
  tag.name = {known, known == GUMBO_TAG_UNKNOWN ? hash : 0};
  tag.self_closing = false;
  const std::size_t attributes_begin = i;
  while (true) {
    while (i < n && is_space(input[i])) ++i;
    if (i >= n) return false;
    if (input[i] == '>') break;
    // Only a '/' directly before '>' makes the tag self-closing; elsewhere it merely separates
    // attributes.
    if (input[i] == '/') {
      ++i;
      if (i < n && input[i] == '>') {
        tag.self_closing = true;
        break;
      }
      continue;
    }
    ++i;  // an attribute name may begin with '='
    while (i < n && !is_space(input[i]) && input[i] != '/' && input[i] != '>' && input[i] != '=') ++i;
    while (i < n && is_space(input[i])) ++i;
    if (i >= n) return false;
    if (input[i] != '=') continue;
    ++i;
    while (i < n && is_space(input[i])) ++i;
    if (i >= n) return false;
    // A quoted value may contain '>', so the tag in <a title="x>y"> ends at the second one. An
    // unquoted value takes in slashes, so <a href=/x/> is not self-closing.
    if (input[i] == '"' || input[i] == '\'') {
      const std::size_t close = input.find(input[i], i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else {
      while (i < n && !is_space(input[i]) && input[i] != '>') ++i;
    }
  }
  tag.end = i + 1;
  std::uint32_t attributes = 2166136261u;
  // Hashes the raw attribute text, spacing included. Two tags that differ only in spacing count as
  // different, so keep_three() may keep more of them and the model errs towards deeper.
  for (std::size_t k = attributes_begin; k < i; ++k)
    attributes = (attributes ^ static_cast<unsigned char>(input[k])) * 16777619u;
  tag.attributes = attributes;
  return true;
}

// Where raw text opened by a tag of this name ends: at "</name" followed by
// a space, '/' or '>'.
std::size_t raw_text_end(std::string_view input, std::size_t from, const std::string& name) {
  for (std::size_t at = input.find("</", from); at != std::string_view::npos; at = input.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after > input.size()) return input.size();
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(input[at + 2 + k]) == name[k];
    // The character after the name matters: "</scripts>" does not end a script. The returned
    // position is that of the "</", so the main loop reads the end tag itself.
    if (same && (after == input.size() || is_space(input[after]) || input[after] == '/' || input[after] == '>')) {
      return at;
    }
  }
  return input.size();
}

// The end of the comment or other "<!" / "<?" construct at lt (never later
// than the parser's own end of it).
std::size_t markup_declaration_end(std::string_view input, std::size_t lt) {
  if (input.substr(lt, 4) == "<!--") {
    // Starting at lt + 2 lets the opening dashes serve as the closing ones: "<!-->" is a complete
    // comment of five bytes.
    const std::size_t dashes = input.find("-->", lt + 2);
    const std::size_t bang = input.find("--!>", lt + 2);
    const std::size_t end = std::min(dashes == std::string_view::npos ? input.size() : dashes + 3,
                                     bang == std::string_view::npos ? input.size() : bang + 4);
    return end;
  }
  const std::size_t gt = input.find('>', lt + 1);
  return gt == std::string_view::npos ? input.size() : gt + 1;
}

// The largest position at most limit that does not split a UTF-8 sequence.
std::size_t character_boundary(std::string_view input, std::size_t limit) {
  std::size_t at = limit;
  // If the limit falls between the two bytes of "é" (C3 A9), the byte at the limit is a
  // continuation byte and the cut moves back before C3. Three steps suffice for the longest UTF-8
  // sequence.
  for (int back = 0; back < 3 && at > 0 && at < input.size() && (static_cast<unsigned char>(input[at]) & 0xC0) == 0x80;
       ++back) {
    --at;
  }
  return at;
}

}  // namespace

BoundedMarkup bound_description_markup(std::string_view input) {
  BoundedMarkup result{input, {input.size(), input.size(), false, false}};
  const std::size_t n = input.size();
  const std::size_t limit = std::min(n, MAX_DESCRIPTION_BYTES);
  // Every cut goes through here, so kept text, byte count and reason stay in step. Each cut gives
  // exactly one reason.
  auto cut_at = [&](std::size_t at, bool over_depth) {
    result.kept = input.substr(0, at);
    result.cut.kept_bytes = at;
    (over_depth ? result.cut.over_depth : result.cut.over_size) = true;
    return result;
  };
  auto cut_in_text = [&]() { return cut_at(character_boundary(input, limit), false); };

  DepthModel model;
  Tag tag;
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t lt = input.find('<', pos);
    const std::size_t text_end = lt == std::string_view::npos ? n : lt;
    if (text_end > limit) return cut_in_text();
    if (text_end > pos) model.text();
    if (lt == std::string_view::npos) break;
    pos = lt;
    const char next = lt + 1 < n ? input[lt + 1] : '\0';
    // "</" followed by something other than a letter, as in "</3>", is skipped like a declaration
    // up to the next '>'.
    if (next == '!' || next == '?' || (next == '/' && lt + 2 < n && !is_ascii_alpha(input[lt + 2]))) {
      const std::size_t end = markup_declaration_end(input, lt);
      // A construct that crosses the limit is left out whole, as are tags below; only text is cut
      // in the middle.
      if (end > limit) return cut_at(lt, false);
      pos = end;
      continue;
    }
    if (!is_ascii_alpha(next) && !(next == '/' && lt + 2 < n)) {
      model.text();  // a lone '<' is text
      pos = lt + 1;
      continue;
    }
    if (!read_tag(input, lt, tag)) {
      // The parser drops a tag the input ends inside.
      if (n > limit) return cut_at(lt, false);
      break;
    }
    if (tag.end > limit) return cut_at(lt, false);
    if (tag.closing) {
      model.end(tag.name);
      pos = tag.end;
      continue;
    }
    const DepthModel::Start started = model.start(tag.name, tag.attributes, tag.self_closing);
    // The refused tag is left out, so the kept prefix ends at the last state the model accepted.
    if (started == DepthModel::Start::TOO_DEEP) return cut_at(lt, true);
    pos = tag.end;
    if (started == DepthModel::Start::PLAINTEXT) {
      if (n > limit) return cut_in_text();
      break;
    }
    if (started == DepthModel::Start::RAW) {
      // Markup inside a script or style must not reach the model, or a "<div>" in a string would
      // count as a level.
      pos = raw_text_end(input, pos, tag.lowered);
      if (pos > limit) return cut_in_text();
    }
  }
  return result;
}

// The depth in the message follows its constant, but the size limit is written out as words, so a
// change to MAX_DESCRIPTION_BYTES needs a change here too.
std::string describe_description_cut(const DescriptionCut& cut) {
  std::string text = "description of " + with_thousands(static_cast<long long>(cut.original_bytes)) + " bytes cut to " +
                     with_thousands(static_cast<long long>(cut.kept_bytes)) + " bytes";
  if (cut.over_size && cut.over_depth) {
    text += " (over the 1 MiB limit and nested deeper than " + std::to_string(MAX_DESCRIPTION_DEPTH) + " levels)";
  } else if (cut.over_size) {
    text += " (over the 1 MiB limit)";
  } else if (cut.over_depth) {
    text += " (markup nested deeper than " + std::to_string(MAX_DESCRIPTION_DEPTH) + " levels)";
  }
  return text;
}

}  // namespace bw

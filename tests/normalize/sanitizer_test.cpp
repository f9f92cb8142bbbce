/*
 * Runs the job-description sanitizer on fixed inputs and compares the HTML text that comes back.
 * Two tables pair an input with the one output accepted for it, so even attribute order and the
 * form of each entity count. The remaining tests check relations instead: plain text must come out
 * the same with and without an element after it, damaged bytes must still give valid UTF-8, and
 * nesting is measured against MAX_DESCRIPTION_DEPTH. The tests share no state, so they can run in
 * any order.
 */
#include "normalize/sanitizer.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"

namespace bw {
namespace {

struct SanitizeCase {
  const char* input;
  const char* expected;
};

TEST(SanitizeJobDescription, InputsAndOutputs) {
  // Each row is an exact match, so a change in serialisation fails here as well as a change in
  // what is allowed. Links show the pattern: in "java&#x09;script:alert(1)" the reference decodes
  // to a tab, the tab is ignored, and what remains is a javascript: address, so href goes while
  // the link text stays and rel is still added. An element can lose its tags and keep its text
  // (font) or go with its content (script, style, iframe, object).
  const SanitizeCase cases[] = {
      {"<p>Hello <strong>world</strong></p>", "<p>Hello <strong>world</strong></p>"},
      {"<script>alert(1)</script><p>x</p>", "<p>x</p>"},
      {"<style>p{color:red}</style>text", "text"},
      {"a<iframe src=\"https://e.com\">inside</iframe>b", "ab"},
      {"<form><input name=q><p>question</p></form>after", "after"},
      {"<object><embed src=x>o</object>z", "z"},
      {"<font color=red>kept text</font>", "kept text"},
      {"<p onclick=\"evil()\" class=\"x\">p</p>", "<p>p</p>"},
      {"<a href=\"/jobs/1\">rel</a>", "<a rel=\"noopener noreferrer\">rel</a>"},
      {"<a href=\"javascript:alert(1)\">js</a>", "<a rel=\"noopener noreferrer\">js</a>"},
      {"<a href=\"JaVaScRiPt:alert(1)\">js</a>", "<a rel=\"noopener noreferrer\">js</a>"},
      {"<a href=\"&#106;avascript:alert(1)\">js</a>", "<a rel=\"noopener noreferrer\">js</a>"},
      {"<a href=\"java&#x09;script:alert(1)\">js</a>", "<a rel=\"noopener noreferrer\">js</a>"},
      {"<a href=\" \x01javascript:alert(1)\">js</a>", "<a rel=\"noopener noreferrer\">js</a>"},
      {"<a href=\"//evil.example/x\">s</a>", "<a rel=\"noopener noreferrer\">s</a>"},
      {"<a href=\"data:text/html,x\">d</a>", "<a rel=\"noopener noreferrer\">d</a>"},
      {"<a href=\"mailto:jobs@acme.com\">mail</a>",
       "<a href=\"mailto:jobs@acme.com\" rel=\"noopener noreferrer\">mail</a>"},
      {"<a href=\"https://acme.com/?a=1&amp;b=2\" target=\"_blank\" rel=\"opener\" title='t\"q'>go</a>",
       "<a href=\"https://acme.com/?a=1&amp;b=2\" target=\"_blank\" title=\"t&quot;q\" rel=\"noopener "
       "noreferrer\">go</a>"},
      {"<a>bare</a>", "<a rel=\"noopener noreferrer\">bare</a>"},
      {"<img src=\"https://acme.com/a.png\" alt=\"A\" onerror=\"x()\" width=\"10\">",
       "<img src=\"https://acme.com/a.png\" alt=\"A\" width=\"10\">"},
      {"<img src=\"logo.png\">", "<img>"},
      {"<table><tr><td colspan=\"2\" style=\"x\">c</td></tr></table>",
       "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
      {"Fish &amp; chips &lt;3 &nbsp;", "Fish &amp; chips &lt;3 &nbsp;"},
      {"a<br/>b<hr>c", "a<br>b<hr>c"},
      {"<!-- note --><p>x</p>", "<p>x</p>"},
      {"<svg><script>alert(1)</script><a href=\"https://x.com\">t</a></svg>", "t"},
      {"<textarea><script>alert(1)</script></textarea>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<ul><li>one<li>two</ul>", "<ul><li>one</li><li>two</li></ul>"},
      {"   <p>trim me</p> \n ", "<p>trim me</p>"},
      // Written out as a browser reads it: surrounding controls and breaks
      // inside dropped.
      {"<a href=\"\t https://acme.com/a\nb \">x</a>",
       "<a href=\"https://acme.com/ab\" rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"https://\">empty host</a>", "<a rel=\"noopener noreferrer\">empty host</a>"},
      {"", ""},
  };
  for (const SanitizeCase& c : cases) {
    // The input is streamed as the failure message because all rows share this line and would
    // otherwise look alike.
    EXPECT_EQ(sanitize_job_description(std::string_view(c.input)), c.expected) << c.input;
  }
  // A missing description gives the same empty string as the empty one in the last row.
  EXPECT_EQ(sanitize_job_description(std::nullopt), "");
}

// Plain text skips the parse; it must come out exactly as the parsed text
// node would, which the same text followed by an element shows.
TEST(SanitizeJobDescription, FormsGoWithEverythingBetweenTheirTags) {
  // A form takes all the text up to its end tag with it, in tables and lists too, and an unclosed
  // form takes the rest of the input. In "<form>outer<form>inner</form>still outer</form>after"
  // the nested start tag opens nothing, yet "still outer" must vanish and only "after" is left.
  // The last rows guard against matching too eagerly: a form tag inside a textarea or comment is
  // not a tag, and formula is another element.
  const SanitizeCase cases[] = {
      {"<form action=\"x\"><input name=\"q\">formtext</form>", ""},
      {"<div><form>formtext</form></div>", "<div></div>"},
      {"<div><form>formtext</form>after</div>", "<div>after</div>"},
      {"<form><p>child</p>tail</form>after", "after"},
      {"<form><b>bold</b>tail</form><p>next</p>", "<p>next</p>"},
      {"<form>a&amp;b</form>c&lt;d<p>x</p>", "c&lt;d<p>x</p>"},
      {"<form>outer<form>inner</form>still outer</form>after", "after"},
      {"<table><tr><td><form>f</form>kept</td></tr></table>", "<table><tbody><tr><td>kept</td></tr></tbody></table>"},
      {"<table><form>f</form><tr><td>kept</td></tr></table>", "<table><tbody><tr><td>kept</td></tr></tbody></table>"},
      {"<ul><li><form>f</form>kept</li><li>two</li></ul>", "<ul><li>kept</li><li>two</li></ul>"},
      {"<p>before</p><form>never closed<p>more</p>", "<p>before</p>"},
      {"a</form>b", "ab"},
      {"<p>a</p></form><p>b</p>", "<p>a</p><p>b</p>"},
      {"<form>in</form>after &amp; more", "after &amp; more"},
      {"<FORM>in</Form >after", "after"},
      {"<form>in</form><textarea></form></textarea>z", "&lt;/form&gt;z"},
      {"<form>in</form><!-- <form> -->z", "z"},
      {"<formula>kept</formula>", "kept"},
  };
  for (const SanitizeCase& c : cases) {
    EXPECT_EQ(sanitize_job_description(std::string_view(c.input)), c.expected) << c.input;
  }
}

TEST(SanitizeJobDescription, PlainTextMatchesTheParsedForm) {
  const char* const texts[] = {
      "Just text",
      "a > b \"quoted\" 'single'",
      "\u00a0non-breaking\u00a0spaces\u00a0",
      "\uFEFFbyte order mark",
      "controls \x01\x07\x1f and \u0085 next line",
      "caf\u00e9 \U0001F600 \uFFFE",
      "lines\nand\ttabs\fform feed",
      "bad \xff utf-8 \xc3",
      "vertical\vtab and \x7f delete",
      "\U0010FFFF plane end \uFDD0",
  };
  for (const char* text : texts) {
    const std::string plain = sanitize_job_description(std::string_view(text));
    // The added element forces the parse, and adding the same markup to the plain result makes the
    // two comparable. The texts avoid ordinary whitespace at their end: there it would be at the
    // edge of one result and in the middle of the other, and edges are trimmed.
    const std::string parsed = sanitize_job_description(std::string(text) + "<b>!</b>");
    EXPECT_EQ(plain + "<b>!</b>", parsed) << text;
  }
}

TEST(SanitizeJobDescription, InvalidUtf8AndDeepNestingAreSurvived) {
  // The lone byte 0xff becomes one replacement character, and the paragraph around it is kept.
  EXPECT_EQ(sanitize_job_description(std::string_view("<p>a\xff</p>")), "<p>a\uFFFD</p>");
  // A numeric reference far out of range once made the parser emit a stray
  // byte; the output stays valid UTF-8.
  const std::string stray = sanitize_job_description(std::string_view("a&#x9BBBBBBBBBBBBBBBBBBBBBB0<b>x</b>"));
  EXPECT_TRUE(is_valid_utf8(stray)) << stray;
  std::string deep;
  // This opens MAX_DESCRIPTION_DEPTH - 1 spans, one below the bound, so the text inside them has
  // to survive.
  for (std::size_t i = 0; i + 1 < MAX_DESCRIPTION_DEPTH; ++i) deep += "<span>";
  deep += "x";
  const std::string result = sanitize_job_description(deep);
  EXPECT_NE(result.find('x'), std::string::npos);
}

TEST(SanitizeJobDescription, MarkupPastTheDepthLimitIsDropped) {
  // 100,000 unclosed tags took the parser half a minute; the description is
  // cut at the first tag nested deeper than the bound.
  std::string hostile = "<p>start</p>";
  // The opening paragraph is already closed, so it adds nothing to the depth of the tags that
  // follow.
  for (int i = 0; i < 100000; ++i) hostile += "<div>";
  hostile += "tail";
  const std::string result = sanitize_job_description(hostile);
  EXPECT_TRUE(result.starts_with("<p>start</p>")) << result.substr(0, 40);
  // The tail sits inside the tags past the bound, so it must go with them.
  EXPECT_EQ(result.find("tail"), std::string::npos);
  std::size_t divs = 0;
  // None of the kept tags is closed before the next one opens, so counting start tags gives the
  // depth reached.
  for (std::size_t pos = result.find("<div>"); pos != std::string::npos; pos = result.find("<div>", pos + 1)) ++divs;
  // The bound is inclusive: a tag at exactly that depth is kept and the next one is cut.
  EXPECT_EQ(divs, MAX_DESCRIPTION_DEPTH);
}

}  // namespace
}  // namespace bw

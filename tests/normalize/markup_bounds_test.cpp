/*
 * Checks the limits put on a description before it is parsed and sanitised, one on nesting and one
 * on bytes. The nesting tests use the real parser as the judge: endless markup must come out
 * shallow, and untidy but ordinary markup must come out uncut. The size tests then fix the exact
 * byte where a cut falls, and the last test follows both kinds of cut through the sanitiser to the
 * message that describes them.
 */
#include "normalize/markup_bounds.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <string>
#include <utility>
#include <vector>

#include "normalize/sanitizer.h"

namespace bw {
namespace {

// The deepest element of the parser's tree of the text.
std::size_t parsed_depth(std::string_view html) {
  // The text is parsed as the content of a body element, as a description would be, and no parse
  // errors are collected.
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::size_t deepest = 0;
  // An explicit stack replaces recursion, so a very deep tree cannot exhaust the call stack of the
  // test. The root has depth 0. Text nodes are counted as well, so text inside the deepest element
  // adds one level.
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    for (unsigned int i = 0; i < node->v.element.children.length; ++i) {
      stack.push_back({static_cast<const GumboNode*>(node->v.element.children.data[i]), depth + 1});
    }
  }
  // The tree belongs to the output, so it may be released only after the walk.
  gumbo_destroy_output(&options, output);
  return deepest;
}

// With numbered set, each "#" becomes the copy's index, so copy 12 of "<b id=#>" is "<b id=12>".
// The HTML rules keep at most three identical formatting elements to reopen, and differing
// attributes get round that limit.
std::string repeated(std::string_view piece, int times, bool numbered = false) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    std::string copy(piece);
    if (numbered) {
      for (std::size_t at = copy.find('#'); at != std::string::npos; at = copy.find('#', at))
        copy.replace(at, 1, std::to_string(i));
    }
    out += copy;
  }
  return out;
}

// Markup that nests without end, or looks as if it might: whatever the
// parser's rules make of it, the kept part never parses much deeper than the
// bound.
TEST(DescriptionBounds, HostileNestingIsCutNearTheBound) {
  // Some end tags here close nothing: "</span>" is ignored while a div is open inside the span, so
  // each copy goes two levels deeper. Others do work, such as "</main>", which closes the div too.
  // That is why the test checks the depth and not whether something was cut.
  const std::vector<std::pair<std::string, bool>> patterns = {
      {"<div>", false},
      {"<span>", false},
      {"<b>x", false},
      {"<b id=#><p>x", true},
      {"<div><b id=#></div>x", true},
      {"<p><b class=#>x", true},
      {"<li><section>", false},
      {"<span><div></span>", false},
      {"<main><div></main>", false},
      {"<x-a><div></x-a>", false},
      {"<a><div></a>x", false},
      {"<table><td>", false},
      {"<table><tr><td><b id=#>x</table>x", true},
      {"<svg><foreignObject><div>", false},
      {"<math><mi><div>", false},
      {"<svg><g>", false},
      {"<select><div>", false},
      {"<button><div>", false},
      {"<form><div></form>", false},
      {"<dl><dt><div>", false},
      {"<object><div></object>", false},
      {"<template><div>", false},
      {"<h1><div></h1>", false},
      {"<ul><li><div></li>", false},
      {"<font color=#><p>x</font>", true},
      {"<nobr><div>", false},
      {"<dd><ul>", false},
      {"<caption><div>", false},
      {"<i><u><s>x</p>", false},
  };
  for (const auto& [piece, numbered] : patterns) {
    const std::string hostile = repeated(piece, 4000, numbered);
    const BoundedMarkup bounded = bound_description_markup(hostile);
    // The bound may be exceeded because the parser adds elements of its own and reopens
    // formatting. With the 256 levels named in the message further down, the allowance is 776.
    EXPECT_LE(parsed_depth(bounded.kept), 3 * MAX_DESCRIPTION_DEPTH + 8) << piece;
  }
}

// Sloppy markup as boards send it (unclosed paragraphs, items and cells,
// formatting carried over, inline SVG) is read as the shallow tree it is.
TEST(DescriptionBounds, OrdinaryMarkupIsKeptWhole) {
  // A new paragraph, item or cell closes the one before it, so 2000 copies stay shallow. The
  // "<div>" inside the script and the comment is text and must not count as nesting. Each sample
  // also stays below the byte limit, so a cut could come only from misjudged depth.
  const std::vector<std::string> ordinary = {
      repeated("<p>Paragraph <b>bold<p>next", 2000),
      "<ul>" + repeated("<li>item <i>one", 2000) + "</ul>",
      "<table>" + repeated("<tr><td>a<td><b>b</b><th>c", 2000) + "</table>",
      repeated("<table><tr><td><b>x</td></tr></table>", 2000),
      "<dl>" + repeated("<dt>term<dd>definition", 2000) + "</dl>",
      repeated("<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/><circle r=\"1\"/></svg>", 2000),
      repeated("<h2>Title<h3>Sub<div>x</div>", 2000),
      repeated("<div><span>a <a href=\"https://x.test\">link</a><br><img src=\"https://x.test/a.png\"></span></div>",
               2000),
      repeated("<script>if (a < b) { document.write('<div>'); }</script><style>p{}</style><!-- <div> -->", 2000),
      repeated("<p><font face=x>a<p>b</font>", 2000),
      "<div>" + std::string(100000, 'x') + "</div>",
  };
  for (const std::string& html : ordinary) {
    const BoundedMarkup bounded = bound_description_markup(html);
    EXPECT_FALSE(bounded.cut.cut()) << html.substr(0, 60);
    EXPECT_EQ(bounded.kept.size(), html.size()) << html.substr(0, 60);
  }
}

TEST(DescriptionBounds, OversizeIsCutBetweenTokensAndCharacters) {
  struct Case {
    std::string html;
    std::size_t kept;
  };
  // Two bytes short of the limit, so whatever is appended starts inside it and runs across. In the
  // third case the "a" takes one of them and the three-byte character no longer fits, which leaves
  // the limit minus one.
  const std::string text(MAX_DESCRIPTION_BYTES - 2, 'a');
  const std::vector<Case> cases = {
      // a tag across the limit goes whole
      {text + "<a href=\"https://x.test\">link</a>", MAX_DESCRIPTION_BYTES - 2},
      // a comment across the limit goes whole
      {text + "<!-- a comment -->", MAX_DESCRIPTION_BYTES - 2},
      // a character across the limit goes whole (three bytes, one in)
      {text + "a\xE2\x82\xAC tail", MAX_DESCRIPTION_BYTES - 1},
      // text is cut at the limit
      {std::string(MAX_DESCRIPTION_BYTES + 10, 'b'), MAX_DESCRIPTION_BYTES},
  };
  for (const Case& c : cases) {
    const BoundedMarkup bounded = bound_description_markup(c.html);
    EXPECT_TRUE(bounded.cut.over_size);
    EXPECT_FALSE(bounded.cut.over_depth);
    EXPECT_EQ(bounded.cut.original_bytes, c.html.size());
    EXPECT_EQ(bounded.kept.size(), c.kept);
    EXPECT_EQ(bounded.cut.kept_bytes, c.kept);
  }
  // The limit is inclusive: a text of exactly that size is not cut.
  const BoundedMarkup exact = bound_description_markup(std::string(MAX_DESCRIPTION_BYTES, 'c'));
  EXPECT_FALSE(exact.cut.cut());
}

TEST(DescriptionBounds, TheSanitiserSaysWhatItCut) {
  DescriptionCut cut;
  EXPECT_EQ(sanitize_job_description("<p>Hello</p>", cut), "<p>Hello</p>");
  EXPECT_FALSE(cut.cut());

  // The paragraph is 12 bytes, the divs are 1,000,000 and "tail" is 4, which makes 1,000,016 and
  // stays under the size limit, so depth alone causes the cut. What is kept is the paragraph and
  // 256 divs of 5 bytes: 12 + 1,280 = 1,292.
  const std::string deep = "<p>start</p>" + repeated("<div>", 200000) + "tail";
  const std::string result = sanitize_job_description(deep, cut);
  EXPECT_TRUE(cut.over_depth);
  EXPECT_FALSE(cut.over_size);
  EXPECT_TRUE(result.starts_with("<p>start</p><div>")) << result.substr(0, 40);
  EXPECT_EQ(result.find("tail"), std::string::npos);
  EXPECT_EQ(describe_description_cut(cut),
            "description of 1,000,016 bytes cut to 1,292 bytes (markup nested deeper than 256 levels)");

  const std::string big(10 * 1024 * 1024, 'x');
  // The cut object still holds the result of the deep case. The message below names just the size
  // limit, so a call has to replace what the previous one left. Plain letters pass the sanitiser
  // unchanged, so the result is as long as the limit.
  EXPECT_EQ(sanitize_job_description(big, cut).size(), MAX_DESCRIPTION_BYTES);
  EXPECT_TRUE(cut.over_size);
  EXPECT_EQ(describe_description_cut(cut),
            "description of 10,485,760 bytes cut to 1,048,576 bytes (over the 1 MiB limit)");
}

}  // namespace
}  // namespace bw

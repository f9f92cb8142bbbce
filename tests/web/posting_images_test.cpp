/*
 * Runs posting HTML through the sanitiser and then through hold_back_remote_images, once with the
 * images held back and once with them asked for. The has_remote flag must be the same both times,
 * since it describes the posting and not the choice. The HTML differs only in the https src
 * attributes; an http or mailto source is gone in either result.
 */
#include <gtest/gtest.h>

#include "normalize/sanitizer.h"
#include "web/posting_images.h"

namespace bw::web {
namespace {

TEST(PostingImages, HeldBackUntilAskedAndThenOnlyHttps) {
  struct Case {
    const char* name;
    const char* raw;  // as a board sends it; sanitised first, as the page does
    bool has_remote;
    const char* held;   // shown by default
    const char* shown;  // shown when asked
  };
  const Case cases[] = {
      {"no images", "<p>Hello</p>", false, "<p>Hello</p>", "<p>Hello</p>"},
      {"one https pixel", "<p>a</p><img src='https://t.example/p.gif' width=1 height=1>", true,
       "<p>a</p><img width=\"1\" height=\"1\">",
       "<p>a</p><img src=\"https://t.example/p.gif\" width=\"1\" height=\"1\">"},
      {"source after other attributes", "<img alt=\"Logo\" src=\"HTTPS://cdn.example/l.png\">", true,
       "<img alt=\"Logo\">", "<img alt=\"Logo\" src=\"HTTPS://cdn.example/l.png\">"},
      {"http only", "<img src=\"http://t.example/p.gif\" alt=\"x\">", false, "<img alt=\"x\">", "<img alt=\"x\">"},
      {"escaped characters in the address", "<img src=\"https://t.example/p?a=1&amp;b=&quot;2\">", true, "<img>",
       "<img src=\"https://t.example/p?a=1&amp;b=&quot;2\">"},
      {"nested and mixed",
       "<ul><li><img src=\"https://a.example/1.png\"></li><li><img src=\"mailto:x@example.com\"></li></ul>"
       "<p><img src=\"https://b.example/2.png\" alt=\"two\"></p>",
       true, "<ul><li><img></li><li><img></li></ul><p><img alt=\"two\"></p>",
       "<ul><li><img src=\"https://a.example/1.png\"></li><li><img></li></ul>"
       "<p><img src=\"https://b.example/2.png\" alt=\"two\"></p>"},
      {"text that only looks like an image", "<p>&lt;img src=\"https://t.example/p.gif\"&gt;</p>", false,
       "<p>&lt;img src=\"https://t.example/p.gif\"&gt;</p>", "<p>&lt;img src=\"https://t.example/p.gif\"&gt;</p>"},
  };
  for (const auto& c : cases) {
    // Sanitised once, with the same string going to both calls, so a difference between held and
    // shown can only come from the flag.
    const std::string clean = sanitize_job_description(c.raw);
    const PostingImages held = hold_back_remote_images(clean, false);
    const PostingImages shown = hold_back_remote_images(clean, true);
    EXPECT_EQ(held.has_remote, c.has_remote) << c.name;
    EXPECT_EQ(shown.has_remote, c.has_remote) << c.name;
    // Printing the sanitised input tells a failure of the sanitiser from one of the step after it.
    EXPECT_EQ(held.html, c.held) << c.name << "\n" << clean;
    EXPECT_EQ(shown.html, c.shown) << c.name << "\n" << clean;
  }
}

}  // namespace
}  // namespace bw::web

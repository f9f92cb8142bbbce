/*
 * Tables of short sentences fix what is read from a job description as yearly pay and as a share
 * of travel. Both extractors must see through escaped markup, and the clean-up that does so is
 * tested by itself further down. Since that cleaned text is cached, one test switches between two
 * inputs to check that neither gets the other's result.
 */
#include "normalize/extractors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bw {
namespace {

constexpr std::nullopt_t NONE = std::nullopt;

struct SalaryCase {
  const char* text;
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
};

TEST(ExtractSalary, SentencesAndResults) {
  // Bounds are put in order, so "150k to 120k" gives 120000 and 150000. Cents are cut off, not
  // rounded: 1.005 times 1000 is just below 1005 in floating point and becomes 1004. Hourly pay,
  // zero and 1,500,000 give nothing. A bare number needs a pay word in its sentence, which is why
  // 120000 users are ignored. A 401k is never taken for pay, even beside a real salary. The first
  // sentence with a result wins over later ones.
  const SalaryCase cases[] = {
      {"The base salary range is $120,000 - $150,000 USD.", 120000, 150000},
      {"Salary: 150k to 120k", 120000, 150000},
      {"Compensation between 90k and 110k.", 90000, 110000},
      {"from $85,000 to $95,000", 85000, 95000},
      {"$150,000.00 - $180,000.00", 150000, 180000},
      {"$120.5k", 120500, NONE},
      {"Salary: 1.005k", 1004, NONE},
      {"Base pay: $150,000.99", 150000, NONE},
      {"$25 - $35 per hour.", NONE, NONE},
      {"$40/hr", NONE, NONE},
      {"Paid hourly: $30,000 - $40,000", NONE, NONE},
      {"We offer a 401k plan.", NONE, NONE},
      {"401k + bonus", NONE, NONE},
      {"$95,000+", 95000, NONE},
      {"Base pay: 120000", 120000, NONE},
      {"A team of 150 engineers", NONE, NONE},
      {"We have 120000 users", NONE, NONE},
      {"120k-140k", 120000, 140000},
      {"120K \u2013 140K", 120000, 140000},
      {"Salary \u2212 $90,000 \u2014 $100,000", 90000, 100000},
      {"$1,500,000", NONE, NONE},
      {"Salary: $0", NONE, NONE},
      // One bound past the limit: the range is dropped and the sentence goes
      // on to the single figures, where both ends of the failed range are
      // skipped by their context.
      {"Salary $90,000 - $1,500,000 or $95,000", 95000, NONE},
      {"Salary: $100k. Later: $120,000 - $150,000.", 100000, NONE},
      {"About us. Salary range $120,000 to $150,000!", 120000, 150000},
      {"&lt;p&gt;Salary: $100k&lt;/p&gt;", 100000, NONE},
      {"&amp;lt;p&amp;gt;Salary: $100k&amp;lt;/p&amp;gt;", 100000, NONE},
      {"<p>Salary</p><p>130000</p>", 130000, NONE},  // tags do not end sentences
      {"<p>Team</p><p>130000</p>", NONE, NONE},
      {"<b>Salary:</b> $130,000", 130000, NONE},
      {"\u00a3 45,000 - \u00a3 55,000 per annum", 45000, 55000},
      {"\u20ac60k+", 60000, NONE},
      {"Pay is 5 - 7 per hour", NONE, NONE},
      {"Salary $120,000 with 401k + bonus", 120000, NONE},
      {"", NONE, NONE},
      {"salary < 100k and more", 100000, NONE},
      // The caseless k also matches the Kelvin sign, which reads as a k.
      {"Salary 120\u212a", 120000, NONE},
      {"90\u212a - 110\u212a", 90000, 110000},
  };
  for (const SalaryCase& c : cases) {
    const SalaryRange result = extract_salary(std::string_view(c.text));
    EXPECT_EQ(result.min, c.min) << c.text;
    EXPECT_EQ(result.max, c.max) << c.text;
  }
  // No text at all gives the same empty range as an empty string.
  EXPECT_EQ(extract_salary(std::nullopt), SalaryRange{});
}

struct TravelCase {
  const char* text;
  std::optional<int> expected;
};

TEST(ExtractTravel, SentencesAndResults) {
  // A range counts by its upper end, so 10-20% gives 20. If that end is over 100 the lower one is
  // not used instead: 90-120% gives nothing. The word must be "travel" itself, so "travels" and
  // "Traveled" do not match, though "travel-related" does. Word and percentage must share a
  // sentence.
  const TravelCase cases[] = {
      {"Travel up to 25% of the time.", 25},
      {"Travel: 10-20%", 20},
      {"travel 10\u201320 percent", 20},
      {"Travel 10% \u2014 20%", 20},
      {"0% travel", 0},
      {"Up to 150% travel", NONE},
      {"Travel: 90-120%", NONE},
      {"25% of your time on the road", NONE},
      {"50% remote, travel 10%", 10},
      {"Travel is required. About 30% of the time.", NONE},
      {"Some travel-related work, 15 pct", 15},
      {"He travels 40% of the time", NONE},
      {"Traveled 40% last year", NONE},
      {"Willing to travel 5 percent", 5},
      {"Travelling 1,000% more", NONE},
      {"No travel. Travel 20% sometimes.", 20},
      {"&lt;b&gt;Travel&lt;/b&gt; 35%", 35},
      {"", NONE},
  };
  for (const TravelCase& c : cases) {
    EXPECT_EQ(extract_travel(std::string_view(c.text)), c.expected) << c.text;
  }
  EXPECT_EQ(extract_travel(std::nullopt), NONE);
}

TEST(ExtractTravel, EqualDistanceGoesToTheEarlierPercentage) {
  // "travel" spans 4..10; the percentages at 0 and 14 are both four
  // characters from it.
  EXPECT_EQ(extract_travel(std::string_view("20% travel xx 5%")), 20);
  // Here "travel" ends at 10 and the second percentage starts at 11, so it is one character away
  // against four for the first. The nearer one wins although it comes later.
  EXPECT_EQ(extract_travel(std::string_view("10% travel 30%")), 30);
}

TEST(PrepareExtractionText, DecodesTwiceStripsTagsAndKeepsLineFeeds) {
  // "< b and c >" has a letter after the bracket and is removed as a tag, while "< 5" stays as
  // text. Runs of blanks, tabs and carriage returns shrink to one space and the ends are trimmed,
  // but a line feed survives, and so does the no-break space from &nbsp;.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"<p>Hello</p>\t\t<p>World</p>", "Hello World"}, {"&amp;lt;b&amp;gt;bold&amp;lt;/b&amp;gt;", "bold"},
      {"a < 5 and c > d", "a < 5 and c > d"},          {"a < b and c > d", "a d"},
      {"line one\nline two", "line one\nline two"},    {"  spaced \r\f\v out  ", "spaced out"},
      {"caf&eacute; &nbsp;x", "caf\u00e9 \u00a0x"},    {"< / div >x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_prepare_extraction_text(std::string_view(c.input)), c.expected) << c.input;
  }
  EXPECT_EQ(_prepare_extraction_text(std::nullopt), "");
}

TEST(PrepareExtractionText, TheCachedTextBelongsToItsInput) {
  const std::string first = "<p>Salary: $90,000. Travel 10%.</p>";
  const std::string second = "<p>Salary: $120,000. Travel 30%.</p>";
  // The calls switch between extractors and between texts, and the second round returns to the
  // first text after the other has been used. A cached text reused for the wrong input would give
  // 90000 where 120000 is expected.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(extract_salary(first).min, 90000);
    EXPECT_EQ(extract_travel(first), 10);
    EXPECT_EQ(extract_travel(second), 30);
    EXPECT_EQ(extract_salary(second).min, 120000);
  }
}

TEST(PrepareExtractionText, InvalidUtf8IsReplacedNotFatal) {
  // The byte 0xFF cannot occur in UTF-8. It becomes one replacement character, and the amount
  // after it is still found.
  const std::string text = "Salary \xff $90,000";
  EXPECT_EQ(_prepare_extraction_text(text), "Salary \uFFFD $90,000");
  EXPECT_EQ(extract_salary(text).min, 90000);
}

}  // namespace
}  // namespace bw

// Postings mapped per second (mapping, both extractions and sanitising) over
// a corpus of postings of all eight providers, and the sanitiser's
// throughput beside gumbo's bare parse of the same descriptions.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "normalize/html_entities.h"
#include "normalize/normalizer.h"
#include "normalize/sanitizer.h"

namespace {

using nlohmann::json;

// Measures how fast provider postings become jobs and how fast their descriptions are sanitised. A
// seeded generator builds one payload shape per provider and stores each payload with the function
// that maps it; mapping them gives the HTML descriptions, and those give the plain-text variants.
// Each of these sets is built on first use and then shared, so the benchmarks compare like with
// like. gumbo's bare parse runs over the same texts as a yardstick, and a final group feeds the
// sanitiser very large or deeply nested input.
constexpr int POSTINGS_PER_PROVIDER = 150;  // 1,200 in all

// One sentence holds a bare ampersand, so the descriptions contain raw ampersands as well as the
// escaped one in the link. Another mentions 401k, a figure that is not a salary.
const char* const SENTENCES[] = {
    "You will design, build and operate the services that move millions of shipments every day.",
    "Our team owns the platform end to end, from the data model to the on-call rotation.",
    "We value clear writing, careful reviews and shipping small changes often.",
    "You have worked with distributed systems and know how they fail in production.",
    "Experience with PostgreSQL, Kafka or similar tools is a plus, but not required.",
    "We offer health, dental and vision insurance, a 401k plan with matching and generous leave.",
    "The interview process has four steps and usually takes two to three weeks.",
    "You will mentor engineers, shape our architecture and partner closely with product & design.",
    "We are an equal opportunity employer and welcome applicants from every background.",
    "This role reports to the Director of Engineering and works across three time zones.",
};
const char* const SALARY_SENTENCES[] = {
    "The base salary range for this role is $120,000 - $150,000 USD.",
    "Compensation between 95k and 125k, depending on experience.",
    "Salary: \u00a355,000 to \u00a365,000 per annum plus bonus.",
    "Pay starts from $85,000 to $105,000.",
};
const char* const TRAVEL_SENTENCES[] = {
    "Travel up to 25% of the time.",
    "Expect travel of 10-20% to customer sites.",
    "This role requires minimal travel (less than 5%).",
};
// Two entries carry a workplace word inside the location, so a location can disagree with the
// workplace field of the payload it lands in.
const char* const CITIES[] = {"New York, NY", "San Francisco, CA", "London",     "Berlin",
                              "Toronto, ON",  "Remote - US",       "Austin, TX", "Hybrid - Amsterdam"};

// Draws from the caller's generator, so adding or removing a single draw here changes every
// posting generated afterwards.
std::string description_html(std::mt19937& random) {
  std::string html;
  // Taking the array by reference keeps its length, which std::size needs.
  auto pick = [&](auto& items) { return items[random() % std::size(items)]; };
  // Gives 3 to 6 sections. Each holds ten sentences (four plain, one bold, five list items), so a
  // description has 30 to 60 of them before the extras.
  const int sections = 3 + static_cast<int>(random() % 4);
  for (int s = 0; s < sections; ++s) {
    html += "<h3>Section " + std::to_string(s + 1) + "</h3>";
    html += "<p>";
    for (int i = 0; i < 4; ++i) html += std::string(pick(SENTENCES)) + " ";
    html += "<strong>" + std::string(pick(SENTENCES)) + "</strong></p>";
    html += "<ul>";
    for (int i = 0; i < 5; ++i) html += "<li>" + std::string(pick(SENTENCES)) + "</li>";
    html += "</ul>";
  }
  // This link and span bring in attributes, an event handler, inline style and character
  // references, so the sanitiser has more to handle than bare tags.
  html += "<p><a href=\"https://careers.acme.com/benefits?ref=board&amp;id=" + std::to_string(random() % 1000) +
          "\" target=\"_blank\" onclick=\"track()\">Benefits</a> <span style=\"color:red\">&nbsp;</span></p>";
  // About half the descriptions get a salary sentence, a third a travel sentence and a fifth a
  // script, so the extractions meet texts both with and without a match.
  if (random() % 2) html += "<p>" + std::string(pick(SALARY_SENTENCES)) + "</p>";
  if (random() % 3 == 0) html += "<p>" + std::string(pick(TRAVEL_SENTENCES)) + "</p>";
  if (random() % 5 == 0) html += "<script>window.apply && apply()</script>";
  return html;
}

// Greenhouse sends its HTML escaped once more.
std::string escaped(const std::string& html) { return bw::escape_html(html); }

// The payload is already parsed JSON, so reading JSON text is not part of any measurement.
struct Posting {
  // std::function lets one type hold both the mappers without state and the BambooHR one, which
  // carries an id.
  std::function<bw::Job(const json&)> map;
  json payload;
};

std::vector<Posting> make_corpus() {
  // The fixed seed gives the same corpus on every run. Members of a braced list are evaluated left
  // to right, so the random draws inside the payloads below also happen in a fixed order.
  std::mt19937 random(20261220);
  std::vector<Posting> corpus;
  auto city = [&] { return std::string(CITIES[random() % std::size(CITIES)]); };
  for (int i = 0; i < POSTINGS_PER_PROVIDER; ++i) {
    // The ids run from 4974513007 to 4974513156, beyond 32 bits, hence the LL suffix.
    const std::string id = std::to_string(4974513007LL + i);
    // The content is escaped once more here, which descriptions() undoes. Pay is given in cents,
    // so 15000000 stands for 150,000, and only odd postings have it; even ones have an empty list
    // and at most a salary sentence in the text.
    corpus.push_back({[](const json& d) { return bw::greenhouse_to_job(d); },
                      {{"id", 4974513007LL + i},
                       {"title", "Senior Backend Engineer"},
                       {"company_name", "Acme"},
                       {"absolute_url", "https://job-boards.greenhouse.io/acme/jobs/" + id},
                       {"location", {{"name", city()}}},
                       {"content", escaped(description_html(random))},
                       {"offices", json::array({{{"name", "HQ"}, {"location", city()}}})},
                       {"metadata", json::array({{{"name", "Employment Type"}, {"value", "Full-time"}},
                                                 {{"name", "Work Model"}, {"value", "Hybrid"}}})},
                       {"pay_input_ranges",
                        i % 2 ? json::array({{{"min_cents", 15000000}, {"max_cents", 20000000}}}) : json::array()}}});
    // The payload has no company name, so the lambda supplies it. The same goes for the other
    // providers below except Rippling, whose payload names the company itself.
    corpus.push_back({[](const json& d) { return bw::ashby_to_job(d, "Acme"); },
                      {{"id", "7458d4e9-" + id},
                       {"title", "Software Engineer"},
                       {"employmentType", "FullTime"},
                       {"location", city()},
                       {"secondaryLocations", json::array({{{"location", city()}}})},
                       {"workplaceType", "Hybrid"},
                       {"isRemote", false},
                       {"jobUrl", "https://jobs.ashbyhq.com/acme/" + id},
                       {"descriptionHtml", description_html(random)},
                       {"compensation",
                        {{"summaryComponents", json::array({{{"compensationType", "Salary"},
                                                             {"interval", "1 YEAR"},
                                                             {"minValue", 180000},
                                                             {"maxValue", 220000}}})}}}}});
    // There is no workplace or pay field in this shape, only an address and the text.
    corpus.push_back(
        {[](const json& d) { return bw::teamtailor_to_job(d, "Acme AB"); },
         {{"id", id},
          {"url", "https://acme.teamtailor.com/jobs/" + id + "-backend-developer"},
          {"title", "Backend Developer"},
          {"content_html", description_html(random)},
          {"_jobposting",
           {{"employmentType", "FULL_TIME"},
            {"jobLocation",
             json::array({{{"address", {{"addressLocality", "Stockholm"}, {"addressCountry", "SE"}}}}})}}}}});
    // The text is spread over several fields: an HTML body, lists whose items have no enclosing
    // list element, a closing part in plain text with a blank line, and the salary as a sentence
    // instead of numbers.
    corpus.push_back(
        {[](const json& d) { return bw::lever_to_job(d, "Acme"); },
         {{"id", "5ac21346-" + id},
          {"text", "Senior Data Engineer"},
          {"categories",
           {{"commitment", "Full-time"}, {"location", city()}, {"allLocations", json::array({city(), city()})}}},
          {"workplaceType", "hybrid"},
          {"descriptionBody", description_html(random)},
          {"lists", json::array({{{"text", "What you'll do"},
                                  {"content", "<li>Build pipelines</li><li>Own SLAs &amp; alerts</li>"}},
                                 {{"text", "Requirements"}, {"content", "<li>5+ years with Python</li>"}}})},
          {"additionalPlain", "Acme is an equal opportunity employer.\n\nWe look forward to meeting you."},
          {"hostedUrl", "https://jobs.lever.co/acme/" + id},
          {"salaryDescriptionPlain", "Base salary range for Toronto is $140,000 - $170,000."}}});
    // Here the id is a small number that differs from the one in the posting's address, and the
    // salary comes as plain numbers with a separate unit.
    corpus.push_back({[](const json& d) { return bw::polymer_to_job(d, "Acme"); },
                      {{"id", 41828 + i},
                       {"title", "Backend Engineer"},
                       {"description", description_html(random)},
                       {"kind", "full_time"},
                       {"city", "Cambridge"},
                       {"state_region", "MA"},
                       {"country", "US"},
                       {"remoteness_pretty", "Remote friendly"},
                       {"salary_min", 150000},
                       {"salary_max", 180000},
                       {"salary_unit", "YEAR"},
                       {"job_post_url", "https://jobs.polymer.co/acme/" + id}}});
    // The id is passed to the mapper on its own, since the payload holds it only inside the
    // address. It is captured by value because the lambda outlives this loop pass. The null fields
    // make the mapper deal with keys that are present but have no value.
    corpus.push_back({[id](const json& d) { return bw::bamboohr_to_job(d, "Acme", id); },
                      {{"jobOpeningShareUrl", "https://acme.bamboohr.com/careers/" + id},
                       {"jobOpeningName", "Sales Engineer"},
                       {"employmentStatusLabel", "Full-Time"},
                       {"location", {{"city", "Frankfurt am Main"}, {"state", "Hesse"}}},
                       {"atsLocation", {{"country", "Germany"}, {"state", nullptr}, {"city", "Frankfurt am Main"}}},
                       {"isRemote", nullptr},
                       {"locationType", "2"},
                       {"description", description_html(random)}}});
    // The telecommuting flag is false while the workplace type says hybrid, so this shape has two
    // fields about the same matter.
    corpus.push_back(
        {[](const json& d) { return bw::workable_to_job(d, "Acme"); },
         {{"title", "Senior Data Engineer"},
          {"shortcode", "97904BAC" + id},
          {"employment_type", "Full-time"},
          {"telecommuting", false},
          {"workplace_type", "hybrid"},
          {"url", "https://apply.workable.com/j/97904BAC" + id},
          {"locations",
           json::array({{{"city", "San Francisco"}, {"region", "California"}, {"country", "United States"}}})},
          {"description", description_html(random)}}});
    // The description is an object of two HTML parts, and the second work location is a fixed
    // remote entry next to the random city.
    corpus.push_back(
        {[](const json& d) { return bw::rippling_to_job(d); },
         {{"uuid", "0b1c2d3e-" + id},
          {"name", "Systems Administrator"},
          {"companyName", "Acme Robotics"},
          {"url", "https://ats.rippling.com/acme-robotics/jobs/" + id},
          {"description", {{"company", "<p>Acme Robotics builds robots.</p>"}, {"role", description_html(random)}}},
          {"workLocations", json::array({city(), "Remote (US)"})},
          {"employmentType", {{"id", "Salaried, full-time"}, {"label", "SALARIED_FT"}}},
          {"payRangeDetails",
           json::array(
               {{{"frequency", "YEAR"}, {"rangeStart", 80000.0}, {"rangeEnd", 95000.0}, {"isRemote", false}}})}}});
  }
  return corpus;
}

const std::vector<Posting>& corpus() {
  static const std::vector<Posting> postings = make_corpus();
  return postings;
}

// The descriptions as HTML (Greenhouse's decoded), the sanitiser's input
// once a page shows them.
const std::vector<std::string>& descriptions() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const Posting& posting : corpus()) {
      // Reading the description without a check relies on every mapper filling it, which holds as
      // long as each payload above has a text.
      std::string description = *posting.map(posting.payload).description;
      // Text that begins with an escaped less-than sign has been escaped as a whole and is decoded
      // once. Looking only at the start leaves alone a description that merely contains such a
      // sign further in.
      if (description.rfind("&lt;", 0) == 0) description = bw::decode_html_entities(description);
      out.push_back(std::move(description));
    }
    return out;
  }();
  return texts;
}

// The same descriptions as plain text without markup or references, as some
// boards send them; the sanitiser passes these over without a parse.
const std::vector<std::string>& plain_descriptions() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const std::string& html : descriptions()) {
      std::string text = bw::_prepare_extraction_text(html);
      // Extraction text may still hold ampersands or less-than signs. Replacing them one for one
      // leaves nothing that could begin a tag or a reference, and keeps the length unchanged.
      for (char& c : text) {
        if (c == '&' || c == '<') c = '+';
      }
      out.push_back(std::move(text));
    }
    return out;
  }();
  return texts;
}

// Gives the input size that the throughput figures are based on, so they count bytes read and not
// bytes produced.
std::int64_t total_bytes(const std::vector<std::string>& texts = descriptions()) {
  std::int64_t bytes = 0;
  for (const std::string& text : texts) bytes += static_cast<std::int64_t>(text.size());
  return bytes;
}

// The difference between this and BM_MapPostingsUnsanitised is the sanitiser's share of the work.
void BM_MapPostings(benchmark::State& state) {
  const auto& postings = corpus();
  for (auto _ : state) {
    for (const Posting& posting : postings) {
      bw::Job job = posting.map(posting.payload);
      job.description = bw::sanitize_job_description(job.description);
      benchmark::DoNotOptimize(job);
    }
  }
  // One item is one posting, so ten iterations over the corpus count as 12,000.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(postings.size()));
  state.counters["postings"] = static_cast<double>(postings.size());
}
BENCHMARK(BM_MapPostings)->Unit(benchmark::kMillisecond);

// The same without the sanitiser: mapping and both extractions.
void BM_MapPostingsUnsanitised(benchmark::State& state) {
  const auto& postings = corpus();
  for (auto _ : state) {
    for (const Posting& posting : postings) benchmark::DoNotOptimize(posting.map(posting.payload));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(postings.size()));
}
BENCHMARK(BM_MapPostingsUnsanitised)->Unit(benchmark::kMillisecond);

void BM_SanitizeDescriptions(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : descriptions()) benchmark::DoNotOptimize(bw::sanitize_job_description(text));
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.counters["descriptions"] = static_cast<double>(descriptions().size());
  state.counters["mean_bytes"] = static_cast<double>(total_bytes()) / static_cast<double>(descriptions().size());
}
BENCHMARK(BM_SanitizeDescriptions)->Unit(benchmark::kMillisecond);

void gumbo_parse_all(benchmark::State& state, const std::vector<std::string>& texts) {
  GumboOptions options = kGumboDefaultOptions;
  // Parses each text as the content of a body element, as suits a description, instead of as a
  // whole document.
  options.fragment_context = GUMBO_TAG_BODY;
  // No parse errors are recorded, so collecting them does not add to the yardstick's time.
  options.max_errors = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
      benchmark::DoNotOptimize(output);
      // The tree is freed inside the loop, so the time includes taking it down and memory does not
      // pile up. The same options are passed again because they hold the deallocator.
      gumbo_destroy_output(&options, output);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
}

// Reads the same texts as BM_SanitizeDescriptions, so their throughputs compare directly.
void BM_GumboParseOnly(benchmark::State& state) { gumbo_parse_all(state, descriptions()); }
BENCHMARK(BM_GumboParseOnly)->Unit(benchmark::kMillisecond);

void BM_SanitizePlainText(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : plain_descriptions()) {
      benchmark::DoNotOptimize(bw::sanitize_job_description(text));
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(plain_descriptions()));
}
BENCHMARK(BM_SanitizePlainText)->Unit(benchmark::kMillisecond);

// The counterpart of BM_SanitizePlainText: it shows what a parse of those texts would cost.
void BM_GumboParsePlainText(benchmark::State& state) { gumbo_parse_all(state, plain_descriptions()); }
BENCHMARK(BM_GumboParsePlainText)->Unit(benchmark::kMillisecond);

// Both extractions run on the HTML itself and together count as one item, so the rate is
// descriptions per second and not calls.
void BM_ExtractSalaryAndTravel(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : descriptions()) {
      benchmark::DoNotOptimize(bw::extract_salary(text));
      benchmark::DoNotOptimize(bw::extract_travel(text));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(descriptions().size()));
}
BENCHMARK(BM_ExtractSalaryAndTravel)->Unit(benchmark::kMillisecond);

// Hostile postings: the sanitiser's time on one description of up to 10 MiB,
// however nested (the description is cut at 1 MiB and at 256 levels).
constexpr std::size_t TEN_MIB = 10 * 1024 * 1024;

// Appends numbered pieces until the size is reached, then cuts to exactly that size, so the last
// piece may be broken off inside a tag. For example, size 12 with five-character pieces takes
// three of them and drops the last three characters. A piece must not always be empty, or the text
// would never grow.
std::string filled(std::size_t size, const std::function<std::string(std::size_t)>& piece) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += piece(i);
  out.resize(size);
  return out;
}

// Builds all six inputs on the first call and keeps them for the rest of the run, about 50 MiB
// together. The argument must be 0 to 5, in the order the inputs are added.
const std::string& hostile_input(int which) {
  static const std::vector<std::string> inputs = [] {
    std::vector<std::string> all;
    all.push_back(
        filled(TEN_MIB, [](std::size_t i) { return std::string(SENTENCES[i % std::size(SENTENCES)]) + " "; }));
    all.push_back(filled(TEN_MIB, [](std::size_t i) {
      return "<p>" + std::string(SENTENCES[i % std::size(SENTENCES)]) + " <b>bold</b></p>";
    }));
    all.push_back(filled(TEN_MIB, [](std::size_t) { return std::string("<div>"); }));
    std::string deep;
    // 200,000 tags of five characters come to 1,000,000 bytes, just under 1 MiB, so this input
    // stays within the size limit and tests the nesting limit alone.
    for (int i = 0; i < 200000; ++i) deep += "<div>";
    all.push_back(deep + "x");
    std::string wide;
    // 255 open elements with a paragraph inside make 256 levels, so this input sits right at the
    // nesting limit while also being far over the size limit.
    for (int i = 0; i < 255; ++i) wide += "<div>";
    all.push_back(wide + filled(TEN_MIB, [](std::size_t) { return std::string("<p>x</p>"); }));
    // Each element gets a different id because HTML parsing keeps at most three identical
    // formatting elements open for reopening. With distinct ids the list keeps growing, and so
    // does the work for each new paragraph.
    all.push_back(filled(TEN_MIB, [](std::size_t i) { return "<b id=" + std::to_string(i) + "><p>x"; }));
    return all;
  }();
  return inputs[static_cast<std::size_t>(which)];
}

void BM_SanitizeHostile(benchmark::State& state) {
  const std::string& input = hostile_input(static_cast<int>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    // A fresh record for each pass, so the kept size read after the call belongs to that call.
    bw::DescriptionCut cut;
    benchmark::DoNotOptimize(bw::sanitize_job_description(input, cut));
    kept = cut.kept_bytes;
  }
  // Input and kept size are shown side by side, which tells how much of the input the measured
  // time was really spent on after the cut.
  state.counters["input_bytes"] = static_cast<double>(input.size());
  state.counters["kept_bytes"] = static_cast<double>(kept);
}
// 0 flat text, 1 flat paragraphs, 2 nested unclosed divs (all 10 MiB),
// 3 200,000 unclosed divs, 4 255 open divs then 10 MiB of paragraphs,
// 5 10 MiB of formatting elements the parser reopens in each paragraph.
BENCHMARK(BM_SanitizeHostile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The board mappings on arbitrary JSON, and the XML feed readers on arbitrary
// bytes: only the mappings' own UserError or the readers' DataError may come
// out, and every text in a record is valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "ats/common/client.h"
#include "ats/personio/client.h"
#include "ats/teamtailor/client.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "normalize/board_mappings.h"
#include "normalize/normalizer.h"

namespace {

void check(const bw::Job& job) {
  for (const std::string* text :
       {&job.source, &job.source_job_id, &job.title, &job.company, &job.url, &job.workplace_type}) {
    if (!bw::is_valid_utf8(*text)) std::abort();
  }
  for (const auto* text : {&job.location, &job.salary, &job.description, &job.job_type}) {
    if (*text && !bw::is_valid_utf8(**text)) std::abort();
  }
  (void)bw::sanitize_job_description(job.description);
}

template <typename Map>
void run(Map map) {
  try {
    check(map());
  } catch (const bw::UserError&) {
    // A refused posting is a correct outcome.
  }
}

void check_text(const std::string& text) {
  if (!bw::is_valid_utf8(text)) std::abort();
}

// What a feed reader makes of the bytes: positions that the mapping takes
// or refuses, or a DataError for a document that is not a feed.
void read_feeds(std::string_view bytes) {
  try {
    const nlohmann::json positions = bw::ats::personio::_read_personio_feed(bytes);
    const bw::ats::PersonioBoard board{"acme", "jobs.personio.de"};
    for (const auto& position : positions) run([&] { return bw::personio_to_job(position, board, "Acme"); });
  } catch (const bw::http::DataError&) {
  }
  try {
    for (const auto& [key, value] : bw::ats::teamtailor::_read_rss_remote_values(bytes)) {
      check_text(key);
      check_text(value);
    }
  } catch (const bw::http::DataError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json payload = nlohmann::json::parse(data, data + size, nullptr, false);
  if (payload.is_discarded()) {
    read_feeds(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  run([&] { return bw::greenhouse_to_job(payload); });
  run([&] { return bw::ashby_to_job(payload, "Acme"); });
  run([&] { return bw::teamtailor_to_job(payload, "Acme"); });
  run([&] { return bw::lever_to_job(payload, "Acme"); });
  run([&] { return bw::polymer_to_job(payload, "Acme"); });
  run([&] { return bw::workable_to_job(payload, "Acme"); });
  run([&] {
    return bw::bamboohr_to_job(payload, "Acme", payload.is_object() ? payload.value("id", nlohmann::json()) : nullptr);
  });
  run([&] { return bw::rippling_to_job(payload); });
  const bw::ats::WorkdayBoard workday{'A', "wd5", "acme", "External"};
  run([&] {
    return bw::workday_to_job(payload.is_object() ? payload.value("detail", nlohmann::json()) : payload,
                              payload.is_object() ? payload.value("listing", nlohmann::json()) : payload, workday,
                              "Acme");
  });
  run([&] { return bw::smartrecruiters_to_job(payload, "Acme"); });
  (void)bw::normalize_job_type(payload);
  (void)bw::normalize_workplace_type(payload);
  return 0;
}

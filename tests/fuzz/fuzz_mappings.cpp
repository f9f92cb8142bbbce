// The eight mappings on arbitrary JSON: only the mappings' own UserError may
// come out, and every text in the record is valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/errors.h"
#include "foundation/text.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json payload = nlohmann::json::parse(data, data + size, nullptr, false);
  if (payload.is_discarded()) return 0;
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
  (void)bw::normalize_job_type(payload);
  (void)bw::normalize_workplace_type(payload);
  return 0;
}

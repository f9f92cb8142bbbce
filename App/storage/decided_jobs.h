// Every job the user decided on, with its evaluation: the rows of the jobs
// download.
#pragma once

#include <vector>

#include "storage/database.h"
#include "storage/records.h"

namespace bw {

struct DecidedJob {
  Job job;
  Evaluation evaluation;
};

// Newest decision first.
std::vector<DecidedJob> load_decided_jobs(UnitOfWork& uow);

}  // namespace bw

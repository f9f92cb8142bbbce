// When the last complete searches ended: the one reader and the one writer
// of the search-state row. The dashboard's new-jobs window lies between the
// two times.
#pragma once

#include <optional>

#include "foundation/time_util.h"
#include "storage/database.h"

namespace bw {

struct LastSearch {
  std::optional<UtcTime> completed_at;           // the latest complete search
  std::optional<UtcTime> previous_completed_at;  // the one before it
};

// Nothing known when no search has completed, or when the row cannot be read
// (logged): a page showing these times still shows.
LastSearch read_last_search(UnitOfWork& uow);

// Moves the latest time into the previous one and stamps at, to the second.
void record_completed_search(UnitOfWork& uow, UtcTime at);

}  // namespace bw

/*
 * Reads and writes the two completion times kept in the search-state row, turning a failed read
 * into empty times.
 */
#include "storage/last_search.h"

#include "foundation/log.h"

namespace bw {

LastSearch read_last_search(UnitOfWork& uow) {
  try {
    const auto state = get_search_state(uow);
    if (!state) return {};
    return LastSearch{state->last_completed_at, state->previous_completed_at};
  } catch (const std::exception& error) {
    get_logger(LogChannel::APP).warning(std::string("Could not read the search state: ") + error.what());
    return {};
  }
}

void record_completed_search(UnitOfWork& uow, UtcTime at) {
  SearchState state = get_or_create_search_state(uow);
  // The latest time must be moved first, because the next line overwrites it.
  state.previous_completed_at = state.last_completed_at;
  state.last_completed_at = std::chrono::floor<std::chrono::seconds>(at);
  save_search_state(uow, state);
}

}  // namespace bw

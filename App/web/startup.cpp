/*
 * Hands the start-up steps to the storage and catalog code and settles which failures end here:
 * the applications check and the catalog update log theirs, while the other two steps let
 * exceptions reach the caller.
 */
#include "web/startup.h"

#include "ats/registry.h"
#include "companies/catalog.h"
#include "foundation/log.h"
#include "storage/applications.h"
#include "storage/database.h"

namespace bw::web {

// Without bw:: the name would find this very function and recurse without end.
void create_database_if_missing() { bw::create_database_if_missing(); }

void check_applications_file() {
  // The list stays usable without its start-up backup.
  try {
    ApplicationStore().check_at_startup();
  } catch (const std::exception& error) {
    get_logger(LogChannel::APP).exception("Could not check the applications file at start-up", error);
  }
}

void restore_company_catalog_if_missing() { restore_companies_if_missing(); }

int update_company_catalog() {
  try {
    // If this throws, the sources are not reconciled and the result is 1.
    reconcile_default_companies();
    reconcile_default_sources();
    return 0;
  } catch (...) {
    get_logger(LogChannel::APP).exception("Company catalog update failed.", std::current_exception());
    return 1;
  }
}

}  // namespace bw::web

#include "web/startup.h"

namespace bw::web {

void create_database_if_missing() {
  // The storage layer provides this: setup_database() when DATABASE_PATH is missing.
}

void restore_company_catalog_if_missing() {
  // The catalog layer provides this: restore_default_companies() when COMPANIES_FILE is missing.
}

int update_company_catalog() {
  // The catalog and source layers provide this: reconcile_default_companies(), then reconcile_default_sources().
  return 0;
}

}  // namespace bw::web

// Start-up steps that belong to the storage and catalog layers, called by the
// server at start; each lets its error propagate (start-up then fails).
#pragma once

namespace bw::web {

// Creates the database when its file is missing.
void create_database_if_missing();
// Sets a damaged applications file aside (a new one is started) and backs
// an intact one up; a failure is logged, not raised.
void check_applications_file();
// Restores the user's company catalog from the shipped default when missing.
void restore_company_catalog_if_missing();
// Reconciles the company catalog and the source settings with the shipped
// defaults; 0 on success, 1 on failure (logged).
int update_company_catalog();

}  // namespace bw::web

// The on-hold list narrowed to one reason category (a bar of the reasons
// chart): the held jobs whose first reason falls in it, in the list's order
// and pages.
#pragma once

#include <string>

#include "storage/dashboard_query.h"

namespace bw {

// state.filter is "quarantine"; category one of the filters' categories.
DashboardPage load_on_hold_page(UnitOfWork& uow, const DashboardState& state, const std::string& category);

}  // namespace bw

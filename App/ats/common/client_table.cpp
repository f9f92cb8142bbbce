/*
 * Binds client_module names to the probe_board functions of the provider clients in one constant
 * table. One accessor exposes the whole table as a span and the other looks up a single entry by
 * name, so both hand out views of the same static storage.
 */
#include "ats/common/client_table.h"

#include <array>

#include "ats/ashby/client.h"
#include "ats/bamboohr/client.h"
#include "ats/greenhouse/client.h"
#include "ats/lever/client.h"
#include "ats/personio/client.h"
#include "ats/polymer/client.h"
#include "ats/rippling/client.h"
#include "ats/smartrecruiters/client.h"
#include "ats/teamtailor/client.h"
#include "ats/workable/client.h"
#include "ats/workday/client.h"

namespace bw::ats {

namespace {

const std::array<ClientOperations, 11> TABLE{{
    {"ats.ashby.client", &ashby::probe_board},
    {"ats.bamboohr.client", &bamboohr::probe_board},
    {"ats.greenhouse.client", &greenhouse::probe_board},
    {"ats.lever.client", &lever::probe_board},
    {"ats.polymer.client", &polymer::probe_board},
    {"ats.rippling.client", &rippling::probe_board},
    {"ats.workable.client", &workable::probe_board},
    {"ats.teamtailor.client", &teamtailor::probe_board},
    {"ats.personio.client", &personio::probe_board},
    {"ats.smartrecruiters.client", &smartrecruiters::probe_board},
    {"ats.workday.client", &workday::probe_board},
}};

}  // namespace

std::span<const ClientOperations> client_operations() { return TABLE; }

// Compares names exactly, case included, so "ats.Lever.client" gives nullptr. The returned pointer
// refers into TABLE, so callers must not free it and can keep it.
const ClientOperations* find_client_operations(std::string_view client_module) {
  for (const auto& entry : TABLE) {
    if (entry.client_module == client_module) return &entry;
  }
  return nullptr;
}

}  // namespace bw::ats

// The job database as the server's handlers reach it: units of work on the
// process's pooled connections and the whole-database operations, behind one
// object the server's entry builds and hands on.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "storage/database.h"

namespace bw {

class JobDatabase {
 public:
  // fn(uow) in a reading / writing unit of work, committed when fn returns.
  template <class Fn>
  decltype(auto) read(Fn&& fn) const {
    return with_unit_of_work(UnitOfWork::Mode::READ, std::forward<Fn>(fn));
  }
  template <class Fn>
  decltype(auto) write(Fn&& fn) const {
    return with_unit_of_work(UnitOfWork::Mode::WRITE, std::forward<Fn>(fn));
  }

  bool is_initialized() const { return database_is_initialized(); }
  DatabaseStats stats() const { return get_database_stats(); }
  DatabaseCheckResult check() const { return check_database(); }
  // Backs an existing file up, drops every table not preserved and sets the
  // schema up again; the backup's path, or nothing without a file.
  std::optional<std::filesystem::path> recreate(const std::set<std::string, std::less<>>& preserve_tables) const {
    return setup_database(preserve_tables);
  }
};

}  // namespace bw

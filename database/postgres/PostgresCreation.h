#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Creates the course tables of `schema` in the PostgreSQL database that
// `uri` names, all in one transaction or none. A table that exists is never
// touched. Returns why it failed, or an empty text; the URI is shown
// without its password.
std::string CreatePostgresCourseTables(const std::string& uri, std::string_view schema);

}  // namespace quorvane

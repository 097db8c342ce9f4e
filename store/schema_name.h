#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talmidor {

// The longest schema name the server keeps as written; a longer one is cut by the server
// without an error, so that two installations could end up in one schema.
inline constexpr std::size_t kMaxSchemaNameBytes = 63;

// Returns an empty text when NAME may name an installation's schema on the server, otherwise
// why not, in a sentence that names the schema (for the administrator's tools and logs): empty,
// longer than 63 bytes, a blank at the start or the end, or a control character.
std::string schemaNameProblem(std::string_view name);

}  // namespace talmidor

/*
 * Checks a proposed schema name against each rule in turn and returns a sentence for the first one
 * it breaks, or an empty text when it passes.
 */
#include "store/schema_name.h"

#include <algorithm>

namespace talmidor {

std::string schemaNameProblem(std::string_view name) {
  const std::string quoted = "schema \"" + std::string(name) + "\"";
  if (name.empty()) return "the schema name is empty";
  if (name.size() > kMaxSchemaNameBytes)
    return quoted + " is longer than 63 bytes (" + std::to_string(name.size()) +
           "): the server would cut it and could mix it up with another installation's";
  if (name.front() == ' ' || name.back() == ' ') return quoted + " starts or ends with a blank";
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass, so UTF-8 letters are accepted while tabs, newlines and DEL are
    // refused.
    return byte < 0x20 || byte == 0x7f;
  });
  if (control) return "schema name has a control character";
  return {};
}

}  // namespace talmidor

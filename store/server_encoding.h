#pragma once
// A statement's parameters in libpq's binary form, shared by a single statement and a
// pipeline of them so that both prepare a statement under the same signature.

#include <array>
#include <string>
#include <vector>

#include "store/server_connection.h"

namespace talmidor {

// The parameters of one statement in libpq's binary form, and the statement's signature (its
// text and parameter types), under which it is prepared on a connection. The values point into
// params and into numbers: params must outlive it.
struct EncodedStatement {
  std::vector<unsigned> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  std::vector<std::array<char, 8>> numbers;
  std::string signature;

  EncodedStatement(const std::string& sql, const std::vector<ServerParam>& params);
  int count() const { return static_cast<int>(types.size()); }
};

}  // namespace talmidor

#pragma once
// The rights of the roles an installation's programs connect as on the data server: the
// administrator's role owns the schema and makes the data files; the operators' role reads
// and writes their records and nothing more.

#include <cstdint>
#include <string>

namespace talmidor {

// Gives role (the operators') exactly what the program needs on the schema of the selected
// server: to use the schema, and to read, insert, change and delete the records of every
// data file, those there and those the running role makes later; nothing that creates, alters
// or drops, and whatever it had beyond that is taken back. The running role must own the
// schema. 0; otherwise a status with problem saying why and what to do: 1 for a role that
// does not exist or is the running role itself, 46 when the running role does not own the
// schema, 95 when the server is gone.
int16_t grantOperatorRights(const std::string& role, std::string& problem);

}  // namespace talmidor

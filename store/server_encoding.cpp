/*
 * Turns a statement's parameters into the parallel arrays libpq takes for a binary call (type,
 * value pointer, length, format 1) and builds a signature from the SQL text, a zero byte and one
 * letter per parameter type, so one text with different parameter types gets a different
 * signature.
 */
#include "store/server_encoding.h"

#include <cstdint>

namespace talmidor {

namespace {

// Type identifiers of the parameters (the server's built-in types).
constexpr unsigned kByteaType = 17;
constexpr unsigned kInt8Type = 20;
constexpr unsigned kInt4Type = 23;
constexpr unsigned kTextType = 25;

}  // namespace

EncodedStatement::EncodedStatement(const std::string& sql, const std::vector<ServerParam>& params)
    : types(params.size()),
      values(params.size()),
      lengths(params.size()),
      formats(params.size(), 1),
      numbers(params.size()),
      signature(sql) {
  signature += '\0';
  for (size_t i = 0; i < params.size(); ++i) {
    const ServerParam& p = params[i];
    switch (p.kind) {
      case ServerParam::Kind::Bytes:
      case ServerParam::Kind::Text:
        types[i] = p.kind == ServerParam::Kind::Text ? kTextType : kByteaType;
        // A null pointer would send SQL NULL, so an empty buffer without data is given an empty
        // string instead.
        values[i] = p.bytes.data() ? p.bytes.data() : "";
        lengths[i] = static_cast<int>(p.bytes.size());
        break;
      case ServerParam::Kind::Int4:
      case ServerParam::Kind::Int8: {
        // Network byte order, as the server reads a binary integer.
        const int size = p.kind == ServerParam::Kind::Int4 ? 4 : 8;
        const auto v = static_cast<uint64_t>(p.number);
        for (int b = 0; b < size; ++b) {
          // Example: Int4 with number 258 writes bytes 00 00 01 02; a negative number keeps its
          // two's-complement low bytes.
          numbers[i][static_cast<size_t>(b)] = static_cast<char>(v >> (8 * (size - 1 - b)));
        }
        types[i] = size == 4 ? kInt4Type : kInt8Type;
        values[i] = numbers[i].data();
        lengths[i] = size;
        break;
      }
      case ServerParam::Kind::Null:
        types[i] = kByteaType;
        values[i] = nullptr;
        break;
    }
    // The letter is 'a' plus the type's low five bits: int4 (23) gives 'x', bytea (17) gives 'r'.
    signature += static_cast<char>('a' + (types[i] & 0x1F));
  }
}

}  // namespace talmidor

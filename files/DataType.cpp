/*
 * Turns a type's name, in upper or lower case, into the library's base type plus a bit count where
 * the two differ.
 */
#include "files/DataType.h"

#include <utility>

#include "support/Text.h"

std::optional<DataType> ParseDataType(std::string_view name) {
  static const std::pair<const char*, OIIO::TypeDesc::BASETYPE> types[] = {
      {"uint8", OIIO::TypeDesc::UINT8}, {"int8", OIIO::TypeDesc::INT8},     {"uint16", OIIO::TypeDesc::UINT16},
      {"int16", OIIO::TypeDesc::INT16}, {"uint32", OIIO::TypeDesc::UINT32}, {"int32", OIIO::TypeDesc::INT32},
      {"half", OIIO::TypeDesc::HALF},   {"float", OIIO::TypeDesc::FLOAT},   {"double", OIIO::TypeDesc::DOUBLE}};
  const std::string lower = Lowercase(name);
  for (const auto& [typeName, base] : types)
    if (lower == typeName) return DataType{OIIO::TypeDesc(base), 0, typeName};
  // No base type has these widths, so "uint10" becomes UINT16 with bits 10.
  if (lower == "uint10" || lower == "uint12")
    return DataType{OIIO::TypeDesc(OIIO::TypeDesc::UINT16), lower == "uint10" ? 10 : 12, lower};
  return std::nullopt;
}

// Written out by hand: a type added to ParseDataType must be added here too.
const char* DataTypeNames() { return "uint8, uint10, uint12, uint16, uint32, int8, int16, int32, half, float, double"; }

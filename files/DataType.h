#pragma once

#include <OpenImageIO/typedesc.h>

#include <optional>
#include <string>
#include <string_view>

// A data type for -d: uint8, int8, uint16, int16, uint32, int32, half, float, double,
// and uint10 and uint12 (16-bit values written with that many bits where the format
// can, as DPX and TIFF do).
struct DataType {
  OIIO::TypeDesc type;
  int bits = 0;  // 0: the type's own
  std::string name;
};
std::optional<DataType> ParseDataType(std::string_view name);
const char* DataTypeNames();

#pragma once

#include <string>

class Console;
class Operator;
struct CommandLine;
struct ToolOptions;

// --preview FILE.png: a contact sheet to choose settings from, without the server.
// Each row is one render at full size, its layers scaled down side by side:
//   Input | LowFreq | HighFreq x4 | Output
// through the display transform (see DisplayTransform.h), the detail layer spread by a
// gain of 4. --wedge NAME=V1,V2,... renders one row per value of one control (its
// option's name or its ID, in any case; values as the command line takes them), each
// labelled with its option and value. The sheet is an 8-bit picture for looking at,
// written atomically and read back before it takes its name.

// Writes the sheet a command line asks for, if any. True when the command line also
// names outputs to write; false when the sheet was all it asked for. A Usage Failure
// for --wedge without --preview, an unknown control or value, or a sequence.
bool WriteContactSheetIfAsked(const CommandLine& line, const ToolOptions& options, Operator& tool, Console& console);

// The width of one picture on the sheet, at most.
inline constexpr int SheetTileWidth = 480;

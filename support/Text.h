#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the parts of varnel.

std::string Lowercase(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A number as people write it: up to six significant digits, no trailing zeros
// (0.01, 3, 0.33, 1e-06).
std::string FormatNumber(double value);
// A byte count in the largest binary unit that keeps it readable ("1.5 GiB").
std::string FormatBytes(double bytes);

// The whole text as a finite number (a leading '+' is allowed); nothing otherwise.
std::optional<double> ParseNumber(std::string_view text);
// The whole text as a whole number in [low, high]; nothing otherwise.
std::optional<long long> ParseInteger(std::string_view text, long long low, long long high);

// A file name in quotes when it holds spaces, for messages.
std::string Quoted(std::string_view text);

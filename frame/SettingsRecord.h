#pragma once

#include <string>

class Operator;

// The settings a render ran with, as one line of text: the tool's class, then each
// control's ID and value in declared order ("Tavrin.Quorlin Colorspace=0 Hue=1 ...
// High=0.005859375 ..."). Sizes given in pixels appear as the fractions of the width
// they were set as. Numbers carry 17 significant digits, so equal text means equal
// settings. Outputs carry it in their metadata, so that a person or a later run can
// tell how a file was made.
std::string SettingsRecord(const std::string& classID, const Operator& tool);

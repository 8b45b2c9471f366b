#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "frame/ToolOptions.h"

class Operator;

// The tool's panel as JSON, for the page to build its controls from: read from the
// declarations in declared order, never from a list of our own.
//   {"tool": {"classID", "name", "description"},
//    "input": {"width", "height"},
//    "pages": ["Settings", "Channels"],
//    "controls": [{"id", "label", "page", "kind": "combo|checkbox|slider|number|label|text",
//                  "option", "entries", "min", "max", "start", "startText", "size", "width"}],
//    "mainOutput": the main output's ID,
//    "radius": {"high", "low", "blend": the IDs --radius sets, "linked": false}}
// (the session adds the input's file and the outputs with the files named for them).
// "size" is true for a control whose value is a fraction of the image width (shown in
// pixels of the input too), as the class's facts say (ControlOption::size);
// "startText" is the starting value as the command line writes it. "radius" is there for
// a class that has --radius (ToolOptions::radius); the session sets "linked" when its
// command line gave --radius, so that the page starts with High and Low linked.
nlohmann::json PanelDescription(const Operator& tool, const std::string& classID, const ToolOptions& options,
                                int inputWidth, int inputHeight);


#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/ToolOptions.h"

// A settings record (SettingsRecord.h) read back from a file: the class of the tool that
// made it, then each token's key and value in recorded order. A token is KEY=VALUE, the
// value either running to the next space or in double quotes, which may hold spaces.
// Keys that are no control's ID carry further facts of the render (the effect mask,
// colour management): they are kept here, and left to those who read them.
struct RecordedSettings {
  std::string classID;
  std::vector<std::pair<std::string, std::string>> values;  // (key, value), quotes taken off
};

// The record in `text`, or nothing when the text is not of a record's form (a caption
// another program left in ImageDescription): a class ID holding neither '=' nor '"',
// then at least one token, every one KEY=VALUE with a quoted value closed.
std::optional<RecordedSettings> ParseRecordedSettings(std::string_view text);

// The value recorded for `key` (the last, if twice), or null.
const std::string* RecordedValue(const RecordedSettings& record, std::string_view key);

// The recorded values of the tool's controls, in recorded order: a token counts when its
// key is exactly a control's ID, and is read as that control's option reads its value
// (a recorded number as a plain number: sizes are recorded as the fractions they were set
// as). Every other key is passed over. A usage Failure (ControlOption::Parse's) for a
// value its control does not take.
std::vector<std::pair<const ControlOption*, ControlValue>> RecordedControls(const RecordedSettings& record,
                                                                           const ToolOptions& options);

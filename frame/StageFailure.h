#pragma once

#include <string>

// The stages of a frame, for what their failures say.
enum class FrameStage { Read, Render, Write };

// Inside a stage, once its own Failures are rethrown: what the stage says of any other
// exception of the frame whose main input is `path`, naming the stage ("a.exr: out of
// memory while reading", "a.exr: the render failed: ..."), so that a fault while a file
// is read is not told as the render's.
[[noreturn]] void ThrowStageFailure(FrameStage stage, const std::string& path);

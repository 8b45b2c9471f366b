#pragma once

#include "frame/Frame.h"
#include "frame/FrameChecks.h"
#include "frame/Render.h"
#include "support/Failure.h"

class Console;

// --dry-run: lists on stdout each frame of the job, in order, what would be done with
// it and the outputs it would write, reading no pixels of any input:
//   frame 1001: render o.1001.exr, d.1001.exr
//   frame 1002: skip o.1002.exr, d.1002.exr                  (--skip-existing)
//   frame 1003: render o.1003.exr, d.1003.exr (o.1003.exr: made with other settings)
//   frame 1004: fail s.1004.exr: cannot read its header: ...
// (a single image has no "frame N: "). The inputs' headers are read for the settings
// and the existing outputs checked as --skip-existing checks them. With --report the
// report lists the frames as "not run", "skipped" or "failed" (and with --report -
// the listing is left out, the report saying the same). Ends as the run would: a frame
// that would fail makes it ExitCode::Processing, a single image the failure's code.
ExitCode DryRun(const Job& job, Console& console);

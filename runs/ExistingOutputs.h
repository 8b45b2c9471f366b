#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/Frame.h"
#include "frame/FrameChecks.h"
#include "frame/Render.h"

class Console;

// What --skip-existing and --dry-run know about a frame's outputs before rendering it.
//
// The rule: a frame is left alone only when every one of its outputs is a regular file
// that opens through a fresh reader, whose last row (or last row of tiles) decodes,
// and whose settings record equals the one the frame would render with, the token of
// its input included (see InputToken): an output of another input, or of this one since
// changed, is stale, and so is one made before varnel recorded its input (but for an
// output written over its input, which took that input's place). The record is
// read from the attribute "varnel:Settings", else from "ImageDescription". A file
// without either, made by another program or by a varnel that did not write it, is
// rendered again, as is every output of a frame when any one of them fails the rule.
// Files only take their names once complete, so a file that fails is one that was
// damaged or cut short afterwards.

// The settings record in a file's header: "varnel:Settings", else "ImageDescription",
// else empty.
std::string SettingsInHeader(const OIIO::ImageSpec& header);

// The settings record the frame would render with (see SettingsRecord): reads only
// the main input's header, for the width that sizes in pixels are fractions of, and
// sets the tool's controls as the render will. An input Failure when the header does
// not open.
std::string ExpectedSettings(const Job& job, std::optional<long long> frame);

// The names of the frame's outputs, the layered file last (the job's own names for a
// single image).
std::vector<std::string> OutputNames(const Job& job, std::optional<long long> frame);

// Whether the frame's outputs satisfy the rule for the frame's record `settings` (each
// output's own, see OutputRecord): nothing when they do, else the first reason why not
// ("o.0001.exr: not there").
std::optional<std::string> WhyNotUpToDate(const Job& job, std::optional<long long> frame, const std::string& settings,
                                          const Console& console);

// The whole rule for one frame: true when it may be left alone. `settings` takes the
// record the frame would render with (empty when its input's header does not open, in
// which case the frame is rendered, to fail there); with -v the reason a frame is
// rendered again is noted.
bool OutputsUpToDate(const Job& job, std::optional<long long> frame, Console& console, std::string& settings);

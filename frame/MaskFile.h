#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/FramePattern.h"
#include "frame/ToolOptions.h"

class Console;
class Request;
class Image;

// An effect mask from a file (--mask): the host blends the chosen outputs of a render
// with its input by the mask, so that the tool works everywhere and shows only where
// the mask is 1 (see host/EffectMask.h).

enum class MaskChannel {
  Automatic,  // alpha when the file has an alpha channel, else luminance
  Alpha,
  Red,
  Green,
  Blue,
  Luminance,  // 0.2126 R + 0.7152 G + 0.0722 B (Rec. 709); a grey pixel gives its value exactly
};

// What the command line says about the mask.
struct MaskOptions {
  std::string file;                  // --mask; empty for none
  MaskChannel channel = MaskChannel::Automatic;  // --mask-channel
  bool invert = false;               // --invert-mask
  std::vector<std::string> outputs;  // --mask-outputs, as given; empty: the main output
};

// The channel's name as --mask-channel takes it: "A", "R", "G", "B", "luminance", or
// "automatic".
const char* MaskChannelName(MaskChannel channel);
// --mask-channel A|R|G|B|luminance, in any case (alpha, red, green, blue, luma too).
std::optional<MaskChannel> ParseMaskChannel(std::string_view text);
// --mask-outputs: output names separated by commas, each checked later.
std::vector<std::string> ParseMaskOutputs(std::string_view text);

// The mask of a job: its file or sequence, and the outputs it applies to.
struct MaskJob {
  std::string name;
  std::optional<FramePattern> pattern;  // set for a mask sequence
  MaskChannel channel = MaskChannel::Automatic;
  bool invert = false;
  std::vector<const LinkOption*> outputs;
};

// The mask job for `options`, or nothing without --mask. Output names are the tool's
// output IDs in any case ("output", "lowfreq", "highfreq"). A still mask serves every
// frame of a sequence; a mask with a frame field must hold a file for every frame
// rendered, and when the frames are those on disk, no frame the input lacks. Usage
// Failures for unknown outputs, an input Failure naming the first frame that does
// not match.
std::optional<MaskJob> MakeMaskJob(const MaskOptions& options, const ToolOptions& tool, bool sequence,
                                   const std::vector<long long>& frames, bool framesFromDisk);

// The mask's file for a frame (its own name for a still mask).
std::string MaskFileName(const MaskJob& mask, std::optional<long long> frame);

// The outputs a mask applies to, from output IDs in any case ("output", "lowfreq",
// "highfreq"), each once: the main output when `names` is empty. A usage Failure for
// a name the tool has no output of.
std::vector<const LinkOption*> MaskedOutputs(const std::vector<std::string>& names, const ToolOptions& tool);

// The channel a mask is taken from in an image with or without alpha: Automatic is
// alpha when there is one, else luminance. Nothing when alpha is asked of an image
// without it.
std::optional<MaskChannel> ChosenMaskChannel(MaskChannel given, bool hasAlpha);
// The mask values of a host image, one per pixel, row after row: its `channel` (not
// Automatic), a NaN counted as 0 (none of the effect). Values outside 0..1 stay as
// they are; the blend takes them as 0 or 1.
std::vector<float> MaskPlane(const Image& image, MaskChannel channel);
// --invert-mask: each value m becomes 1 - m (after any resize).
void InvertMask(std::vector<float>& values);

// The mask values of one frame, one per pixel of a width x height frame, row after row:
// the chosen channel of the host image the file reads as, a NaN counted as 0, resized
// to the frame with OpenImageIO's "triangle" filter (bilinear, widened to the
// footprint when shrinking, so it never overshoots) when its size differs, then
// inverted (1 - m) with --invert-mask. Input Failures name the file.
std::vector<float> ReadMask(const MaskJob& mask, std::optional<long long> frame, int width, int height,
                            Console& console);

// Blends each masked output of `request` with `input` by `values` (see ApplyEffectMask):
// the detail output from neutral detail, the others from the input.
void ApplyMask(const MaskJob& mask, const std::vector<float>& values, const Image& input, const Request& request);

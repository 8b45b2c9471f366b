#pragma once

#include <optional>
#include <string>

class Operator;
struct LayersJob;
struct PsdJob;
struct OutputLayout;
struct FrameColour;
struct Job;

// The settings a render ran with, as one line of text: the tool's class, then each
// control's ID and value in declared order ("Tavrin.Quorlin Colorspace=0 Hue=1 ...
// High=0.005859375 ..."). Sizes given in pixels appear as the fractions of the width
// they were set as. Numbers carry 17 significant digits, so equal text means equal
// settings. Outputs carry it in their metadata, so that a person or a later run can
// tell how a file was made.
std::string SettingsRecord(const std::string& classID, const Operator& tool);

// The whole record of one frame of a job: the tool's settings as they are set (above),
// then whatever else of the job changes its pixels, when the job asks for it:
//   mask=SHA1 mask-channel=automatic mask-invert=off mask-outputs=Output
//   colorconfig=SHA1 in-colorspace=NAME working-space=NAME out-colorspace=NAME
// with the SHA-1 of the frame's mask file and of the colour config's file ("built-in"
// for the image library's own spaces), the spaces as settled for the frame (`colour`),
// and values holding a space or a quote in double quotes. A job with neither has the
// tool's record only, as outputs made before these were recorded carry it. The mask's
// digest is `maskDigest` when the frame has read it, else it is taken here; an input
// Failure when the mask file cannot be read.
std::string FrameSettingsRecord(const Job& job, std::optional<long long> frame, const std::optional<FrameColour>& colour,
                                const std::string& maskDigest = {});

// What an output's record holds of the file it was made from, so that an output of
// another file, or of this one since changed, is told from one made from it:
// "BYTES:MTIME:SHA1", the file's size, its modification time (seconds and nanoseconds
// since 1970, UTC) and the SHA-1 of its first and last 64 KiB (of all of it when it is
// no longer than 128 KiB), which is cheap for a file of any size. Empty when `path` is
// no regular file that reads.
std::string InputToken(const std::string& path);
// The record a frame's outputs carry before their encodings: `frameRecord`, then
// " input=TOKEN" of the frame's main input file `inputPath`, when it has one.
std::string WithInput(const std::string& frameRecord, const std::string& inputPath);

// The record one output file carries: its frame's (with its input, above), then what
// of the encoding asked for changes the values stored: " type=half" (-d for a colour
// output, or the output's own type) and a lossy compression (" compression=dwaa:45").
// A later run asking for other values renders again; one asking only for another
// lossless packing of them does not.
std::string OutputRecord(const std::string& frameRecord, const OutputLayout& layout);
// The same for the layered file: " type=" for -d, " compression=" for a lossy
// --compression.
std::string LayersRecord(const std::string& frameRecord, const LayersJob& layers);
// The layered document's (--psd): the frame's record with its type.
std::string PsdRecord(const std::string& frameRecord, const PsdJob& psd);

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/PixelLayout.h"

namespace varnel {

// How a Tool is loaded.
struct LoadOptions {
  // Folders of ".plugin" files. Empty: those of VARNEL_PLUGIN_PATH (colon-separated),
  // else the plug-in folder beside this library: lib/varnel/plugins installed, plugins/
  // in the build tree.
  std::vector<std::string> pluginFolders;
  std::string classID = "Tavrin.Quorlin";
  // Warnings (a plug-in that fails to load, a value outside its slider's range) go to
  // stderr as the command line's "varnel: warning: ..." lines, each text once per Tool;
  // quiet drops them.
  bool quiet = false;
  // When set, each warning of a render or a recombine goes to it instead, as the
  // command line's text without "varnel: warning: ", once per call (the command line
  // warns once per run), called on the calling thread once the call is done.
  std::function<void(const std::string&)> warning = {};
};

// One control as the tool declares it.
struct ControlInfo {
  std::string id;                    // "High"; Set takes it in any case
  std::string name;                  // as the panel shows it
  std::string kind;                  // "number", "combo", "checkbox" or "text"
  bool size = false;                 // a fraction of the image width: takes "12px"
  std::optional<double> min, max;    // the slider's range
  std::optional<double> start;       // the starting value
  std::vector<std::string> entries;  // a combo's
  std::string meaning;               // in a few words; "" when unknown
};

// One image output, in declared order.
struct OutputInfo {
  std::string id;  // "Output", "LowFreq", "HighFreq"
  std::string meaning;
  bool data = false;  // the detail rather than colour
};

// An effect mask, as varnel --mask applies it (the host's blend, host/EffectMask.h):
// each output it names is blended with what the tool was given by the mask value m of
// each pixel, so that the effect shows where m is 1 and not where it is 0. m at or
// below 0, and NaN, give the input bit for bit, m at or above 1 the tool's result bit
// for bit, values between a linear mix. The detail (HighFreq) is blended with neutral
// detail (0.5 in red, green and blue) rather than with the input. Every field has its
// default, so that EffectMask{matte, "A"} names the first ones only (without warnings).
struct EffectMask {
  // An image of the input's width and height, of any channels by PixelLayout's rule (a
  // single channel is grey). A mask of another size is refused: the command line
  // resizes a mask file, the library takes the caller's as it is.
  ImageView image = {};
  // As --mask-channel: "A", "R", "G", "B" or "luminance" (Rec. 709; grey gives its
  // value exactly), in any case. Empty: alpha when the image has it, else luminance.
  std::string channel = {};
  // As --invert-mask: m becomes 1 - m, a NaN counted as 0 first (so it gives 1).
  bool invert = false;
  // As --mask-outputs: output IDs in any case, each entry also a list separated by
  // commas. Empty: the main output ("Output") only.
  std::vector<std::string> outputs = {};
};

// What Tool::RenderFiles does beyond the tool's controls, as varnel's options of the
// same names do; each left empty is not asked for. Every field has its default, so that
// FileOptions{.mask = "matte.png"} names only those it sets (without warnings).
struct FileOptions {
  std::string mask = {};                      // --mask FILE: blends the outputs it names with the input
  std::string maskChannel = {};               // --mask-channel A|R|G|B|luminance
  bool invertMask = false;               // --invert-mask
  std::vector<std::string> maskOutputs = {};  // --mask-outputs: output IDs; empty: the main output
  std::string colourConfig = {};              // --colorconfig FILE
  std::string inColourSpace = {};             // --in-colorspace NAME
  std::string workingSpace = {};              // --working-space NAME
  std::string outColourSpace = {};            // --out-colorspace NAME
  std::string dataType = {};                  // -d TYPE
  std::string compression = {};               // --compression NAME[:LEVEL]
  std::string layers = {};                    // --layers FILE.exr: every output in one file as well
  std::string psd = {};                       // --psd FILE.psd: the layered document as well
  std::string psdType = {};                   // --psd-type uint8|uint16|float (default uint16)
  // --max-memory: what the frame may use, and each input file's decoding (its child
  // process's address space beyond what it starts with). Empty: the command line's
  // default, half of the physical memory or of the control group's limit when lower.
  std::optional<size_t> maxMemory = {};
};

// Colour management for Render and Recombine in memory, as varnel's options of the same
// names (see the README's Colour management): the input is converted from its space to
// the working space before the tool runs, and the colour outputs (Output, LowFreq) from
// the working space to the output space after; the detail stays in the working space.
// All empty: no colour management, every value passes as stored.
struct ColourOptions {
  std::string colourConfig = {};    // --colorconfig FILE; empty: $OCIO, else the image library's built-in spaces
  std::string inColourSpace = {};   // --in-colorspace NAME
  std::string workingSpace = {};    // --working-space NAME (default: the input's space)
  std::string outColourSpace = {};  // --out-colorspace NAME (default: the input's space)
  // The space the image's file said it holds (ImageInfo::colourSpace), taken when
  // inColourSpace is empty as varnel takes a file's tag; else the config's default.
  std::string inputTag = {};
};

// What ReadImage tells of a file beyond its pixels.
struct ImageInfo {
  // One name a channel of the pixels, in their order ("R", "G", "B", "A", "Z"; "Y" for
  // grey), as the file names them; "A" for an alpha the reader added.
  std::vector<std::string> channelNames;
  // The file's type of its colour channels, as -d names types: "uint8", "uint16",
  // "half", "float" ...; "uint10" and "uint12" for fewer bits than the type's.
  std::string type;
  // The colour space the file says it holds (varnel's own record of it first), as the
  // command line reads its tag; empty when it says none.
  std::string colourSpace;
  // The compression it was written with, as --compression takes it ("zip", "dwaa:45");
  // empty when the format has none.
  std::string compression;
  // The header's metadata, each value as the image library holds it: an integer, a
  // number or a text (others, such as matrices and byte blocks, as the library's text).
  std::vector<std::pair<std::string, std::variant<int, float, std::string>>> attributes;
};

// How WriteImage writes a file without one to be laid out like.
struct WriteOptions {
  std::string dataType = {};     // as -d: "uint8", "uint16", "half", "float" ...; empty: float where the format holds it
  std::string compression = {};  // as --compression NAME[:LEVEL]; empty: the format's default
  // Further metadata, set as given (an integer, a number or a text) after varnel's own.
  std::vector<std::pair<std::string, std::variant<int, float, std::string>>> attributes = {};
  // The names of the channels beyond colour and alpha; empty: "channel4", ...
  std::vector<std::string> extraNames = {};
  // The colour space the pixels are in, for the file's tag; empty: none.
  std::string colourSpace = {};
};

// How ReadImage reads a file.
struct ReadOptions {
  // As FileOptions::maxMemory: the memory the file's decoding may take.
  std::optional<size_t> maxMemory = {};
};

// A memory size as --max-memory takes it: bytes, or with K, M, G or T (powers of 1024),
// or a percentage of the memory varnel may use ("50%"). Anything else is an Error (usage)
// with the command line's message.
size_t MemorySize(std::string_view text);

// The tool in process: loaded through the plug-in loader as varnel loads it, set by
// control IDs with the command line's rules, rendered on images in memory or on files.
// Every error is a varnel::Error with the command line's message. One Tool renders one
// image at a time (a call waits for one running on another thread); use a Tool per
// thread to render several at once, all sharing the process's thread pool.
class Tool {
 public:
  explicit Tool(const LoadOptions& options = {});
  ~Tool();
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  std::vector<ControlInfo> Controls() const;
  std::vector<OutputInfo> Outputs() const;
  // The class, the plug-in file and its version entries.
  std::string ClassID() const;
  std::string File() const;
  std::vector<std::pair<std::string, std::string>> Version() const;

  // Sets a control as the command line's --ID VALUE does: a number, a size also as
  // "12px" (pixels of the input's width), a combo entry's name in any case, on/off for a
  // checkbox. An unknown ID or a value the control does not take is an Error (usage).
  void Set(std::string_view id, std::string_view value);
  // A number, exactly as given; NaN and infinities are refused as on the command line.
  void Set(std::string_view id, double value);
  // Colour management for Render and Recombine from now on (RenderFiles takes its own,
  // FileOptions). The config and the names are checked here: a config file that is
  // missing or does not load is an Error (input), a space it does not have an Error
  // (usage) naming the option and listing its spaces, as on the command line.
  void SetColour(const ColourOptions& colour);
  // Every control back to its starting value, and no colour management.
  void Reset();

  // Renders the image and returns every output (in Outputs() order) with the input's
  // channels, interleaved; with a mask, the outputs it names blended by it.
  std::vector<ImageBuffer> Render(const ImageView& input, const EffectMask* mask = nullptr);
  // The same into images of the caller's layout, one per output in Outputs() order (a
  // null pixels pointer skips that output); each must have the input's size and channels.
  void Render(const ImageView& input, const std::vector<WritableImageView>& outputs, const EffectMask* mask = nullptr);
  // Reads `input`, renders, and writes the outputs named (ID, path) as varnel does with
  // the same settings and `options`: the same job and stages, so the same bytes, laid out
  // like the input, each file carrying the settings record and taking its name only once
  // all are complete. Before any pixel is read it makes varnel's checks: every output's
  // folder exists, its format is one varnel writes and holds the channels, and the frame
  // fits the memory limit. Errors are varnel's for the same command line.
  void RenderFiles(const std::string& input, const std::vector<std::pair<std::string, std::string>>& outputs,
                   const FileOptions& options = {});

  // Rebuilds the main output from the layers LowFreq (`low`) and HighFreq (`detail`),
  // edited or not, as `varnel recombine` does (with SetColour's spaces, those the layers
  // were made with: the tone is taken back from the output space to the working space,
  // the input to it too, and the Output to the output space): the tool's own recombination step, so that
  // unedited layers give back Render's Output bit for bit. It reads the settings made on
  // this tool: "Color Space", "Hue", "Sat", "Val" and the "Channels" boxes; "High", "Low"
  // and "Blend" do not enter (the blend is in the detail), so that a tool set for Render
  // recombines the layers it made as it is. HSV mode, a "Channels" box off and a mode
  // other than RGB and HSV take values from the image the layers were made from, so they
  // need `input` (an Error, usage, without it). All of one width and height. The result
  // has the input's channels, or without it the low layer's colour and alpha (its first
  // channels, at most 4), with the detail's alpha; further channels are the input's.
  ImageBuffer Recombine(const ImageView& low, const ImageView& detail, const ImageView* input = nullptr);
  // The same into an image of the caller's layout, of that size and those channels.
  void Recombine(const ImageView& low, const ImageView& detail, const ImageView* input, const WritableImageView& output);
  // The channels of Recombine's result for layers and input of these channel counts (no
  // input: 0).
  static int RecombinedChannels(int lowChannels, int inputChannels);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every call that reads a file (ReadImage, WriteImage's `like`, RenderFiles' input and
// mask) decodes it as varnel does, in a child process of the decoder program
// varnel-decoder (installed beside the plug-in folder, lib/varnel/), under the command
// line's limits: memory (maxMemory), CPU and wall-clock time. A file the image library
// crashes, hangs or runs out of memory on is an Error (input, code 3) naming the file and
// why, and this process goes on. Without the program every such call is an Error
// (processing): files are never decoded in the caller's process.

// Reads an image file as varnel does (pixels as stored, to float, premultiplied),
// channels by PixelLayout's rule: grey files give 1 or 2 channels, others red, green,
// blue, then alpha, then their further channels (alpha 1 when the file has none).
ImageBuffer ReadImage(const std::string& path, const ReadOptions& options = {});
// The same, and what the file tells of the image into `info`.
ImageBuffer ReadImage(const std::string& path, ImageInfo& info, const ReadOptions& options = {});
// Writes an image with varnel's checked writer, laid out like the file `like` (its
// channels, types, windows, compression and metadata), which must have as many channels
// beyond colour and alpha as the image. Nothing is left under `path` on failure.
void WriteImage(const std::string& path, const ImageView& image, const std::string& like);
// Writes an image with varnel's checked writer in the format of `path`'s extension, of
// the type, compression and metadata `options` give: channels by PixelLayout's rule
// (named R, G, B, A or Y, A, and the extra names), the settings varnel writes of any
// output (Software). A type or compression the format does not take is an Error (usage)
// as -d and --compression give it; nothing is left under `path` on failure.
void WriteImage(const std::string& path, const ImageView& image, const WriteOptions& options);

}  // namespace varnel

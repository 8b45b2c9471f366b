/*
 * Makes one picture that compares settings: a row per wedge value, and in each row the input, the
 * tone layer, the detail layer and the main output. Rows turns the command line into labelled
 * settings. WriteContactSheetIfAsked checks the request, renders each row in memory with the one
 * tool, and draws through Label and Paste. WriteChecked then puts the finished sheet on disk. The
 * tool's controls are set back at the end, since the same tool may go on to a normal job.
 */
#include "cli/ContactSheet.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "files/DisplayTransform.h"
#include "files/OutputImage.h"
#include "files/SafeOutput.h"
#include "frame/CommandLine.h"
#include "frame/ToolRender.h"
#include "host/Link.h"
#include "host/ToolClassFacts.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// Used for both the detail column's picture and its title, so the factor shown is the factor
// applied.
constexpr float DetailGain = 4.0f;
constexpr int Gap = 8;
constexpr int LabelHeight = 26;
constexpr int FontSize = 16;
const char* const Font = "DejaVuSans";  // Debian's fonts-dejavu-core

// The settings point into the ToolOptions' controls, so those options must outlive the rows.
struct Row {
  std::string label;
  ControlSettings settings;
};

// Matches the option without its first two characters, or the ID of its input, in any case; the
// first match wins. The result refers into options.controls, and its address ends up in the rows'
// settings.
const ControlOption& WedgeControl(const ToolOptions& options, const std::string& name) {
  for (const ControlOption& control : options.controls)
    if (EqualsIgnoringCase(name, control.option.substr(2)) || EqualsIgnoringCase(name, control.input->Description.ID.Text()))
      return control;
  throw UsageError("--wedge: the tool has no control " + name + " (varnel --describe lists them)");
}

std::string Shown(const ControlValue& value) {
  if (value.unit == ControlValue::Unit::Text) return value.text;
  return FormatNumber(value.number) + (value.unit == ControlValue::Unit::Pixels ? "px" : "");
}

// Each row's settings, and its label: the options given, then the wedge's value.
std::vector<Row> Rows(const CommandLine& line, const ToolOptions& options) {
  // The label says the options as given: --radius, not the values it implies.
  std::string given;
  if (line.radius) given += "--radius " + Shown(*line.radius) + " ";
  // The first impliedByRadius entries came from --radius, not from the user. With 3 implied of 5
  // controls, only entries 3 and 4 are named.
  for (size_t i = line.impliedByRadius; i < line.controls.size(); ++i)
    given += line.controls[i].first->option + " " + Shown(line.controls[i].second) + " ";
  if (!line.wedge) {
    // Each piece above ends in a space, which is cut here. The empty case is split off first
    // because size() - 1 would wrap around.
    given = given.empty() ? std::string("starting values") : given.substr(0, given.size() - 1);
    return {{given, line.controls}};
  }
  const size_t equals = line.wedge->find('=');
  // Refuses a missing equals sign, a missing name as in "=3" and a missing list as in "radius=".
  if (equals == std::string::npos || equals == 0 || equals + 1 == line.wedge->size())
    throw UsageError("--wedge takes NAME=V1,V2,..., not '" + *line.wedge + "'");
  const std::string name = line.wedge->substr(0, equals);
  // radius moves High and Low together, with Blend 0.5 unless it is set already.
  const bool radius = options.radius && EqualsIgnoringCase(name, "radius");
  const ControlOption& control = radius ? options.radius->value : WedgeControl(options, name);
  std::vector<Row> rows;
  const std::string values = line.wedge->substr(equals + 1);
  // The bound is <= so that a trailing comma is noticed. "4,8" has size 3: after "8" start is 4
  // and the loop ends. "4,8," has size 4: start is 4 again, the text is empty and the error is
  // thrown.
  for (size_t start = 0; start <= values.size();) {
    size_t comma = values.find(',', start);
    if (comma == std::string::npos) comma = values.size();
    const std::string text = values.substr(start, comma - start);
    if (text.empty()) throw UsageError("--wedge: an empty value in '" + *line.wedge + "'");
    // Each row starts from a fresh copy of the line's controls, so one wedge value doesn't carry
    // over into the next row. The label keeps the value as typed.
    Row row{given + control.option + " " + text, line.controls};
    const ControlValue value = control.Parse(text);
    if (radius) {
      ControlSettings moved;
      for (const size_t index : {options.radius->high, options.radius->low})
        moved.emplace_back(&options.controls[index], value);
      const ControlSettings blend = ImpliedByRadius(options, value, line.controls);
      // High and Low are already in moved, so only the blend's setting is taken from what the
      // radius implies, and none if there is no such setting.
      for (const auto& setting : blend)
        if (setting.first == &options.controls[options.radius->blend]) moved.push_back(setting);
      row.settings.insert(row.settings.end(), moved.begin(), moved.end());
    } else {
      row.settings.emplace_back(&control, value);
    }
    rows.push_back(std::move(row));
    start = comma + 1;
  }
  return rows;
}

// Pastes an 8-bit picture of the image, scaled to the tile, at (x, y).
void Paste(OIIO::ImageBuf& sheet, const Image& image, int tileWidth, const DisplayTransform& transform, int x, int y) {
  const Ref<Image> small = ScaledDown(image, tileWidth);
  std::vector<uint8_t> pixels = DisplayPixels(*small, transform);
  // The buffer wraps the pixels without copying them, so the vector must live until the paste is
  // done. It has to hold three bytes per pixel.
  OIIO::ImageBuf tile(OIIO::ImageSpec(small->Width(), small->Height(), 3, OIIO::TypeDesc::UINT8), pixels.data());
  if (!OIIO::ImageBufAlgo::paste(sheet, x, y, 0, 0, tile)) throw ProcessingError("cannot make the contact sheet: " + sheet.geterror());
}

// x is the text's left edge and y its baseline, not its top. Callers pass 18 pixels below the top
// of a 26 pixel strip, which leaves 8 for descenders.
void Label(OIIO::ImageBuf& sheet, int x, int y, const std::string& text) {
  const float white[3] = {0.92f, 0.92f, 0.92f};
  if (!OIIO::ImageBufAlgo::render_text(sheet, x, y, text, FontSize, Font, white))
    throw ProcessingError("cannot draw the contact sheet's labels: " + sheet.geterror() + " (the font " + Font +
                          " comes with Debian's fonts-dejavu-core)");
}

// Writes to a temporary name and reads that file back before Commit, so a failed write or read
// throws before the commit is reached. The pixels read back are not compared with the sheet.
void WriteChecked(const OIIO::ImageBuf& sheet, const std::string& path) {
  FrameFiles files;
  files.Create(path, [&](const std::string& temporary) {
    // The format comes from the final path's extension, while the data goes to the temporary name.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw OutputError(path + ": no image format is known for its extension");
    if (!out->open(temporary, sheet.spec()) || !sheet.write(out.get()) || !out->close())
      throw OutputError(path + ": cannot write the contact sheet: " + out->geterror());
    auto in = OIIO::ImageInput::open(temporary);
    std::vector<uint8_t> back(sheet.spec().image_bytes());
    if (!in || !in->read_image(0, 0, 0, -1, OIIO::TypeDesc::UINT8, back.data()))
      throw OutputError(path + ": the contact sheet written does not read back: " + OIIO::geterror());
    return true;
  });
  files.Commit();
}

}  // namespace

// Returns whether the caller has a normal job left to run: true without --preview, and with it
// only if the command line also names an output.
bool WriteContactSheetIfAsked(const CommandLine& line, const ToolOptions& options, Operator& tool, Console& console) {
  bool namesOutputs = false;
  for (const auto& [link, name] : line.links) namesOutputs = namesOutputs || link->output;
  if (!line.preview) {
    if (line.wedge) throw UsageError("--wedge needs --preview FILE.png, the sheet its rows go to");
    return true;
  }
  if (line.positional.size() != 1) throw UsageError("--preview needs one input file");
  if (line.frames) throw UsageError("--preview works on one image: give one frame's file, without --frames");
  // The sheet shows the tool's layers as stored: what would change them is refused
  // rather than left out of the picture.
  if (!line.mask.file.empty()) throw UsageError("--preview shows the layers unmasked: render with --mask without --preview");
  if (line.colourConfig || line.inColourSpace || line.workingSpace || line.outColourSpace)
    throw UsageError("--preview shows the layers as stored: render with the colour options without --preview");
  const std::vector<Row> rows = Rows(line, options);
  const std::string& path = *line.preview;
  {
    // The folder and the format are checked before the input is opened, so a bad path costs no
    // render. An empty folder means the current directory. With the error code, is_directory
    // returns false rather than throwing.
    std::error_code error;
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
      throw OutputError(path + ": the folder " + folder.string() + " does not exist");
    if (!OIIO::ImageOutput::create(path)) {
      // Fetching the library's pending error clears it; the message below takes its place.
      OIIO::geterror();
      throw OutputError(path + ": no image format is known for its extension");
    }
  }

  InputImage file = InputImage::Open(line.positional.front(), console);
  const OIIO::TypeDesc type = file.ColourType();
  const bool floatFile = type.basetype == OIIO::TypeDesc::FLOAT || type.basetype == OIIO::TypeDesc::HALF ||
                         type.basetype == OIIO::TypeDesc::DOUBLE;
  const Ref<Image> input = file.Read(console);
  // A tile is never wider than the input, so small images are not enlarged.
  const int tileWidth = std::min(input->Width(), SheetTileWidth);
  // Keeps the aspect ratio: a 3840x2160 input at a tile width of 480 gives 2160 * 480 / 3840 =
  // 270. The product is formed in 64 bits so that large images can't overflow it, and a very flat
  // image still gets one line.
  const int tileHeight = std::max(1, static_cast<int>(static_cast<long long>(input->Height()) * tileWidth / input->Width()));

  // The columns: the tone, the detail and the main output, as the class's facts and the
  // declarations say.
  const ClassFacts* facts = ClassFactsOf(line.toolClass);
  // The index found is used for the rendered layers too, so RenderInMemory must return them in the
  // order of options.outputs.
  auto outputIndex = [&](const std::function<bool(const LinkOption&)>& is, const char* what) {
    for (size_t i = 0; i < options.outputs.size(); ++i)
      if (is(options.outputs[i])) return static_cast<int>(i);
    throw ProcessingError(std::string("the tool has no ") + what + " for the contact sheet");
  };
  auto named = [&](const char* id) {
    // A null id, as when the class has no facts, matches no output, so the lookup ends in the
    // error above.
    return [id](const LinkOption& link) { return id && std::string_view(link.description->ID.Text()) == id; };
  };
  const int low = outputIndex(named(facts ? facts->tone : nullptr), "tone layer");
  const int high = outputIndex(named(facts ? facts->detail : nullptr), "detail layer");
  const int output = outputIndex([](const LinkOption& link) { return link.main; }, "main output");
  auto label = [&](int index) { return std::string(options.outputs[static_cast<size_t>(index)].description->ID.Text()); };

  const int columns = 4;
  // A gap stands before the first column and after each one. With 480x270 tiles the width is 8 + 4
  // * 488 = 1960, a row is 26 + 270 + 8 = 304 high, and two rows with the title strip make 634.
  const int width = Gap + columns * (tileWidth + Gap);
  const int rowHeight = LabelHeight + tileHeight + Gap;
  const int height = LabelHeight + static_cast<int>(rows.size()) * rowHeight;
  OIIO::ImageBuf sheet(OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::UINT8));
  const float background[3] = {0.11f, 0.12f, 0.13f};
  OIIO::ImageBufAlgo::fill(sheet, background);
  const std::string titles[columns] = {options.inputs.front().description->ID.Text(), label(low),
                                       label(high) + " x" + FormatNumber(DetailGain), label(output)};
  for (int c = 0; c < columns; ++c) Label(sheet, Gap + c * (tileWidth + Gap), LabelHeight - 8, titles[c]);

  const DisplayTransform colour = ColourDisplay(floatFile);
  const DisplayTransform detail{DisplayCurve::Detail, DetailGain};
  for (size_t r = 0; r < rows.size(); ++r) {
    const int top = LabelHeight + static_cast<int>(r) * rowHeight;
    std::vector<Ref<Image>> layers;
    try {
      layers = RenderInMemory(tool, options, *input, rows[r].settings, input->Width(), console);
    } catch (const Failure&) {
      // A Failure keeps its own type and exit code; other exceptions are wrapped below with the
      // file and the row that failed.
      throw;
    } catch (const std::exception& error) {
      throw ProcessingError(file.Path() + ": the render for " + rows[r].label + " failed: " + error.what());
    }
    // Checked before the layers are dereferenced for pasting.
    for (const int index : {low, high, output})
      if (!layers[static_cast<size_t>(index)]) throw ProcessingError(file.Path() + ": the tool made no layer for the sheet");
    Label(sheet, Gap, top + LabelHeight - 8, rows[r].label);
    // The order must match the titles, and the detail layer must stay at index 2, where the loop
    // below picks the detail transform.
    const Image* pictures[columns] = {input.Get(), layers[static_cast<size_t>(low)].Get(), layers[static_cast<size_t>(high)].Get(),
                                      layers[static_cast<size_t>(output)].Get()};
    for (int c = 0; c < columns; ++c)
      Paste(sheet, *pictures[c], tileWidth, c == 2 ? detail : colour, Gap + c * (tileWidth + Gap), top + LabelHeight);
  }
  // The job that may follow starts from the declared values, as on any command line.
  for (const ControlOption& control : options.controls) {
    // A number control that declares no start value goes back to 0.
    if (control.kind == ControlKind::Text)
      control.input->SetText("");
    else
      control.input->SetValue(control.input->Description.StartValue.value_or(0.0));
  }
  WriteChecked(sheet, path);
  console.Note("wrote the contact sheet " + path + " (" + std::to_string(rows.size()) + " rows)");
  return namesOutputs;
}

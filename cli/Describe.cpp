/*
 * Builds the texts printed about the tool: the panel description, the help page with its
 * plain-text form, and the version lines. Nothing is printed here; the functions hand back a
 * string or a HelpPage. The helpers in the unnamed namespace turn one declaration, a control or a
 * link, into the cells of a table row, and DescribeText and MainHelpPage set those rows under
 * headings. The tool's rows follow its declarations, so a new control shows up without a change
 * here, while the rows for the program's own options are written out by hand.
 */
#include "cli/Describe.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>

#include "files/OutputImage.h"
#include "host/DataTypes.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "support/HelpPage.h"
#include "support/Text.h"
#include "support/TextTable.h"

#ifndef VARNEL_VERSION
// Stands in when the build defines no version, so that VersionText still has something to print.
#define VARNEL_VERSION "0"
#endif

namespace {

// The kind of value the control takes, but for those a panel shows otherwise: a number on
// a slider or on a control of another kind the host names, and a label, which takes none.
std::string KindName(const LinkDescription& description, const ControlOption* option) {
  if (description.ControlKind == CLSID_InputControl_Label()) return "label";
  // A control without an option counts as a plain number here, so the two tests below can still
  // name it from the kind the host declares.
  const ControlKind kind = option ? option->kind : ControlKind::Number;
  if (kind == ControlKind::Number && description.ControlKind == CLSID_InputControl_Slider()) return "slider";
  // A kind that is neither label nor slider is shown by its own identifier in lower case. An empty
  // ControlKind falls through to ControlKindName.
  if (kind == ControlKind::Number && !description.ControlKind.IsEmpty()) return Lowercase(description.ControlKind.Text());
  return ControlKindName(kind);
}

std::string LabelAndID(const LinkDescription& description) {
  return "\"" + std::string(description.Name.Text()) + "\" (" + description.ID.Text() + ")";
}

// Gathers the parts that apply and joins them with "; ", so a control with nothing to tell gives
// an empty cell. `option` may be null: the meaning, the starting value and the size note are then
// left out, while combo entries and the range still come from the description.
std::string ControlDetails(const LinkDescription& description, const ControlOption* option) {
  std::vector<std::string> parts;
  if (option && !option->meaning.empty()) parts.push_back(option->meaning);
  if (!description.ComboEntries.empty()) {
    std::string entries;
    // The number is the entry's position counted from 0, so entries A and B print as "A = 0, B =
    // 1".
    for (size_t entry = 0; entry < description.ComboEntries.size(); ++entry)
      entries += (entry ? ", " : "") + description.ComboEntries[entry] + " = " + std::to_string(entry);
    parts.push_back(entries);
  }
  // The test is whether a bound is declared, not what it is, so a bound of 0 still shows. A range
  // open at one end prints "-" for the missing side.
  if (description.RangeMin || description.RangeMax)
    parts.push_back("range " + (description.RangeMin ? FormatNumber(*description.RangeMin) : std::string("-")) + " to " +
                    (description.RangeMax ? FormatNumber(*description.RangeMax) : std::string("-")));
  // A text control has no number to start from, so it is passed over, as is a control without an
  // option, which has no Show to format with.
  if (option && option->kind != ControlKind::Text) {
    if (description.StartValue)
      parts.push_back("starts at " + option->Show(*description.StartValue));
    else
      parts.push_back("no starting value (reads as 0)");
  }
  if (option && option->size) parts.push_back("a size, or pixels with px");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// Matches by address, so `input` must be one of the objects the options were built from. Null
// means that the control has no option on the command line, which the callers have to expect. The
// result points into options.controls.
const ControlOption* OptionFor(const ToolOptions& options, const Input* input) {
  for (const ControlOption& control : options.controls)
    if (control.input == input) return &control;
  return nullptr;
}

// Starts from the meaning and adds a part only where it applies. The separator depends on whether
// any text came before, so a link without a meaning does not begin with "; ".
std::string LinkDetails(const LinkOption& link) {
  std::string text = link.meaning;
  if (link.description->LinkNumber) text += (text.empty() ? "" : "; ") + ("link " + std::to_string(*link.description->LinkNumber));
  if (link.data) text += std::string(text.empty() ? "" : "; ") + "data: float where the format holds it";
  return text;
}

// "Varnel, by Tavrin: Experimental Frequency Separation", as a tool menu names the tool.
std::string ToolTitle(const ToolIdentity& identity) {
  // The class ID stands in for a missing name. An empty author or description drops out together
  // with its separator, so name N and description D alone give "N: D".
  std::string title = identity.name.empty() ? identity.classID : identity.name;
  if (!identity.author.empty()) title += ", by " + identity.author;
  if (!identity.description.empty()) title += ": " + identity.description;
  return title;
}

// "--high, --low": the options that take pixels.
std::string SizeOptions(const ToolOptions& options) {
  // An empty result tells both callers to leave out their sentence about sizes.
  std::string list;
  for (const ControlOption& control : options.controls)
    if (control.size) list += (list.empty() ? "" : ", ") + control.option;
  return list;
}

// A missing starting value is shown as 0, where ControlDetails says in words that there is none. A
// text control gives an empty cell.
std::string StartText(const ControlOption& control) {
  const std::optional<double>& start = control.input->Description.StartValue;
  return control.kind == ControlKind::Text ? "" : "starts at " + control.Show(start.value_or(0.0));
}

// The main input is given as a bare file name, so it prints as INPUT rather than as an option. A
// main output keeps its options, the short one first, as in "-o, --output".
std::string LinkOptionText(const LinkOption& link, bool isInput) {
  if (isInput && link.main) return "INPUT";
  return link.shortOption.empty() ? link.option : link.shortOption + ", " + link.option;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Fills one table in three passes, the controls page by page, then the image inputs, then the
// outputs, and appends the note on sizes and the version entries. `options` must have been built
// from this same `tool`, since OptionFor pairs them by address.
std::string DescribeText(const Operator& tool, const ToolOptions& options, const ToolIdentity& identity) {
  TextTable table;
  table.Heading(ToolTitle(identity) + "\n" + identity.classID + ", from " + FileName(identity.file));
  const std::vector<std::string>& pages = tool.Pages();
  // Page -1 holds the controls that belong to no page and comes first; 0 and up index `pages`. The
  // cast keeps the comparison signed: against an unsigned size, -1 would turn into a huge number
  // and the loop would never run.
  for (int page = -1; page < static_cast<int>(pages.size()); ++page) {
    bool any = false;
    for (const auto& input : tool.Inputs()) {
      const LinkDescription& description = input->Description;
      // Image inputs are left to their own section below, where their options and link numbers are
      // shown.
      if (description.Page != page || description.DataType == CLSID_DataType_Image()) continue;
      // The heading waits for the first control of the page, so "Controls on no page" does not
      // appear when there are none.
      if (!any) table.Heading(page < 0 ? std::string("Controls on no page") : pages[static_cast<size_t>(page)]);
      any = true;
      const ControlOption* option = OptionFor(options, input.get());
      // A control without an option is still listed, with an empty first cell.
      table.Row({option ? option->option : "", KindName(description, option), LabelAndID(description),
                 ControlDetails(description, option)});
    }
    // A declared page with no controls to list still gets its heading.
    if (!any && page >= 0) table.Heading(pages[static_cast<size_t>(page)]);
  }
  table.Heading("Image inputs");
  for (const LinkOption& link : options.inputs)
    table.Row({LinkOptionText(link, true), "image", LabelAndID(*link.description), LinkDetails(link)});
  table.Heading("Outputs");
  for (const LinkOption& link : options.outputs)
    table.Row({LinkOptionText(link, false), "image", LabelAndID(*link.description), LinkDetails(link)});

  std::string text = table.Text("  ");
  // Left out when no control takes pixels. On an input 1200 pixels wide, 12px is set as 12 / 1200
  // = 0.01.
  if (const std::string sizes = SizeOptions(options); !sizes.empty())
    text += "\nSizes (" + sizes +
            ") are fractions of the image width; they also take a number of\n"
            "pixels, as in 12px, set as 12 / the input's width.\n";
  text += "\nVersion of " + FileName(identity.file) + "\n";
  if (identity.version.empty()) text += "  (no version entries)\n";
  TextTable version;
  for (const auto& [name, value] : identity.version) version.Row({name, value});
  return text + version.Text("  ");
}

// Builds the page as data, which HelpText turns into text. With null `options` the usage line
// falls back to a fixed "-o OUTPUT" and the closing text carries `missing`, which is not used
// otherwise.
HelpPage MainHelpPage(const ToolOptions* options, const std::string& classID, const std::string& missing) {
  HelpPage page;
  page.name = "varnel";
  page.summary = "frequency separation of image files: LowFreq, HighFreq and their recombination";
  page.seeAlso = {"varnel-serve", "varnel-recombine"};
  std::string usage = "varnel [options] INPUT...";
  if (options) {
    for (const LinkOption& link : options->outputs) {
      // The main output is shown as required, by its short form if it has one, and the others in
      // brackets by their long form. A main output with -o and a second one with --lowfreq add "
      // -o OUTPUT [--lowfreq FILE]".
      const std::string flag = link.main && !link.shortOption.empty() ? link.shortOption : link.option;
      usage += link.main ? " " + flag + " OUTPUT" : " [" + flag + " FILE]";
    }
  } else {
    usage += " -o OUTPUT";
  }
  page.usage = {usage};
  page.intro.push_back(
      "Runs the tool " + classID +
      " on image files: EXR, TIFF, PNG, JPEG, DPX and the\n"
      "other formats OpenImageIO reads and writes, chosen by extension. A file name\n"
      "with a frame number field (# for four digits, @ for one, %0Nd for N) names a\n"
      "sequence of frames. Several inputs (photos/*.jpg) make a batch, whose outputs\n"
      "are named from each input's {dir}, {stem}, {ext} and {name}, as in\n"
      "varnel photos/*.jpg --high 4px -o 'out/{stem}_retouched.tif'.\n"
      "`varnel serve INPUT` shows the tool's panel and its layers live in a browser\n"
      "(varnel serve --help).");

  // This has to be a reference: rows added to a copy would not reach the page.
  TextTable& table = page.options;
  if (options) {
    table.Heading("Outputs:");
    for (const LinkOption& link : options->outputs)
      table.Row({LinkOptionText(link, false) + " FILE", "write \"" + std::string(link.description->Name.Text()) + "\"" +
                                                            (link.meaning.empty() ? "" : ": " + link.meaning)});
    // Set at the first input that is not the main one, so the heading is left out when there are
    // no others. The main input already stands in the usage line.
    bool extraInputs = false;
    for (const LinkOption& link : options->inputs)
      if (!link.main) {
        if (!extraInputs) table.Heading("Further image inputs:");
        extraInputs = true;
        table.Row({link.option + " FILE", "read \"" + std::string(link.description->Name.Text()) + "\""});
      }
    table.Heading("Controls (what each does, its range and its starting value):");
    for (const ControlOption& control : options->controls)
      table.Row({control.option + " " + control.ValueHint(),
                 control.meaning.empty() ? std::string(control.input->Description.Name.Text()) : control.meaning,
                 control.RangeText(), StartText(control)});
    // The radius option is held apart from options->controls, so the loop above does not reach it.
    if (options->radius)
      table.Row({options->radius->value.option + " " + options->radius->value.ValueHint(), options->radius->value.meaning});
  }
  // From here the rows are fixed text, shown with or without the tool. An empty first cell
  // continues the row above it.
  table.Heading("Options:");
  table.Row({"-d, --data-type TYPE", "type of the outputs (default: the input's; data outputs are float):"});
  // The type names come from DataTypeNames, while the compression names below are spelled out and
  // have to be kept in step by hand.
  table.Row({"", DataTypeNames()});
  table.Row({"--output-type TYPE", "one output's type, over -d's (also --lowfreq-type, --highfreq-type; a"});
  table.Row({"", "data output takes it rather than float: --highfreq-type half)"});
  table.Row({"--compression NAME", "compression of the outputs (default: the input's where the format"});
  table.Row({"", "holds it, and zip for HighFreq where the input's is lossy):"});
  table.Row({"", "EXR none, rle, zips, zip[:1-9], piz, pxr24, b44, b44a,"});
  table.Row({"", "dwaa[:N], dwab[:N]; TIFF none, lzw, zip[:1-9], packbits;"});
  table.Row({"", "PNG zip[:0-9]; JPEG jpeg[:1-100]"});
  table.Row({"--frames LIST", "frames of a sequence: N, A-B, A-BxS, comma lists (default: those on disk)"});
  table.Row({"--stop-on-error", "stop a sequence or a batch at the first frame or file that fails"});
  table.Row({"--colorconfig FILE", "OpenColorIO config (default: $OCIO, else the library's built-in spaces)"});
  table.Row({"--in-colorspace NAME", "the input's colour space (default: its file's tag, else the config's default)"});
  table.Row({"--working-space NAME", "run the tool in this colour space (default: the input's, no conversion)"});
  table.Row({"--out-colorspace NAME", "colour space of Output and LowFreq (default: the input's)"});
  table.Row({"--layers FILE.exr", "write every output into one multi-layer EXR (lowfreq.*, highfreq.*)"});
  table.Row({"--psd FILE.psd", "write a layered Photoshop document that GIMP, Krita and Photoshop open as"});
  table.Row({"", "the stack: LowFreq under HighFreq in Linear Light (showing Output), input hidden"});
  table.Row({"--psd-type TYPE", "uint16 (default), uint8 or float: the document's channels"});
  table.Row({"--mask FILE", "show the effect only where the mask is 1: blend with the input by it"});
  table.Row({"--mask-channel C", "A, R, G, B or luminance (default: A if the mask has alpha, else luminance)"});
  table.Row({"--invert-mask", "use 1 - mask"});
  table.Row({"--mask-outputs LIST", "outputs the mask applies to, comma-separated (default: output)"});
  table.Row({"--skip-existing", "leave frames whose outputs are complete and made with these settings"});
  table.Row({"--dry-run", "list the frames, their outputs and which would be skipped; render nothing"});
  table.Row({"--report FILE", "write a JSON record of the run (- for stdout), also when it fails or is stopped"});
  table.Row({"--chunk K/N", "render the K-th of N even shares of the frames (a farm task's index and count)"});
  table.Row({"--verify full", "decode every output whole once written (default: its header and layout)"});
  table.Row({"--preview FILE.png", "write a contact sheet: Input | LowFreq | HighFreq x4 | Output"});
  table.Row({"--wedge NAME=V1,V2,...", "one row of the sheet per value of one control (or of radius)"});
  table.Row({"--threads N", "threads to render with (default: the CPUs varnel may run on)"});
  table.Row({"--max-memory SIZE", "memory a frame may use: 8G, 512M, 50% ... (default: half of the"});
  table.Row({"", "physical memory, or of the cgroup's limit when lower)"});
  table.Row({"--plugins DIR", "plug-in folder, may be repeated (default: the folders of"});
  table.Row({"", "$VARNEL_PLUGIN_PATH, else plugins/ beside varnel, else the installed"});
  table.Row({"", "../lib/varnel/plugins from varnel's folder)"});
  table.Row({"--tool CLASSID", "the tool to run (default: Tavrin.Quorlin)"});
  table.Row({"-q, --quiet", "print errors only"});
  table.Row({"-v, --verbose", "say what is read, set and written"});
  table.Row({"--describe", "print the tool's controls, outputs and version, and exit"});
  table.Row({"--version", "print the versions, and exit"});
  table.Row({"-h, --help", "print this, and exit"});
  if (!options) page.closing.push_back("The tool's own options are not shown: " + missing);
  if (options)
    if (const std::string sizes = SizeOptions(*options); !sizes.empty())
      page.closing.push_back("Sizes (" + sizes + ") are fractions of the image width; 12px is 12 pixels of the input.");
  // The exit codes are repeated here as words, so a change to their numbers needs a change to this
  // text too.
  page.closing.push_back(
      "varnel recombine --help: rebuild Output from edited LowFreq and HighFreq layers.\n"
      "Exit codes: 0 done; 1 processing error; 2 bad usage; 3 input missing, unreadable or\n"
      "unsupported; 4 output cannot be written.");
  return page;
}

std::string HelpText(const ToolOptions* options, const std::string& classID, const std::string& missing) {
  return HelpPageText(MainHelpPage(options, classID, missing));
}

// A null `identity` ends the text after the first line. The plug-in's file is shown as stored, not
// cut to its last part as DescribeText does.
std::string VersionText(const ToolIdentity* identity) {
  std::string text = std::string("varnel ") + VARNEL_VERSION + " (OpenImageIO " + OIIO_VERSION_STRING + ")\n";
  if (!identity) return text;
  text += ToolTitle(*identity) + "\n";
  text += identity->classID + " from " + identity->file + "\n";
  TextTable table;
  for (const auto& [name, value] : identity->version) table.Row({name, value});
  return text + table.Text("  ");
}

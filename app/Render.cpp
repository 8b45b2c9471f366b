#include "app/Render.h"

#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "app/Console.h"
#include "app/Failure.h"
#include "app/SafeOutput.h"
#include "app/SettingsRecord.h"
#include "app/Text.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/Request.h"

namespace {

std::string NameOf(const Job::File& file, std::optional<long long> frame) {
  return file.pattern && frame ? file.pattern->Name(*frame) : file.name;
}

// An output's folder must exist before any work is done (and its format be one varnel
// writes, of a channel count it holds: CheckWritable).
void CheckOutput(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error))
    throw OutputError(path + ": the folder " + folder.string() + " does not exist");
  if (fs::is_directory(path, error)) throw OutputError(path + ": is a folder");
}

// The render needs every input, every output and one image of scratch, each of the
// main input's size, and it is refused before anything is allocated when that passes
// the limit.
void CheckMemory(const std::vector<InputImage>& inputs, size_t outputs, size_t limit) {
  const InputImage& main = inputs.front();
  const size_t images = inputs.size() + outputs + 1;
  const size_t each = main.HostImageBytes();
  const bool overflows = each > std::numeric_limits<size_t>::max() / images;
  const size_t needed = overflows ? std::numeric_limits<size_t>::max() : each * images;
  if (needed <= limit) return;
  const OIIO::ImageSpec& header = main.Header();
  throw ProcessingError(main.Path() + ": a " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                        " image needs " + (overflows ? std::string("more than 16 EiB") : FormatBytes(static_cast<double>(needed))) +
                        " to render (" + std::to_string(images) + " images of " + FormatBytes(static_cast<double>(each)) +
                        "), above the memory limit of " + FormatBytes(static_cast<double>(limit)) + " (--max-memory)");
}

// "set Low = 0.0234375 (12px of 512)", and whether the value lies outside the control's
// declared range, where the tool decides what it means.
std::string SettingNote(const ControlOption& control, const ControlValue& value, double number, int width) {
  const LinkDescription& description = control.input->Description;
  std::string note = std::string("set ") + description.ID.Text() + " = " + control.Show(number);
  if (value.unit == ControlValue::Unit::Pixels)
    note += " (" + FormatNumber(value.number) + "px of " + std::to_string(width) + ")";
  if ((description.RangeMin && number < *description.RangeMin) || (description.RangeMax && number > *description.RangeMax))
    note += ", outside its range " + FormatNumber(description.RangeMin.value_or(number)) + " to " +
            FormatNumber(description.RangeMax.value_or(number)) + ": passed on as given";
  return note;
}

}  // namespace

void RenderFrame(const Job& job, std::optional<long long> frame, Console& console) {
  std::vector<InputImage> inputs;
  for (const Job::File& file : job.inputs) inputs.push_back(InputImage::Open(NameOf(file, frame), console));
  for (const Job::File& file : job.outputs) {
    CheckOutput(NameOf(file, frame));
    CheckWritable(NameOf(file, frame), inputs.front(), file.layout);
  }
  CheckMemory(inputs, job.tool->Outputs().size(), job.memoryLimit);
  for (const InputImage& input : inputs) console.Note(input.Summary());

  // The inputs hold the frame's images only while it renders.
  struct Connections {
    const Job& job;
    void Drop() {
      for (const Job::File& file : job.inputs) file.link->input->Connect(nullptr);
    }
    ~Connections() { Drop(); }
  } connections{job};

  Operator& tool = *job.tool;
  std::vector<Ref<Parameter>> results;
  std::string settings;  // as the controls were set, for the outputs' metadata
  try {
    std::vector<Ref<Image>> images;
    for (size_t i = 0; i < inputs.size(); ++i) {
      images.push_back(inputs[i].Read(console));
      job.inputs[i].link->input->Connect(images.back().Get());
    }
    const int width = images.front()->Width();
    for (const auto& [control, value] : job.controls) {
      if (value.unit == ControlValue::Unit::Text) {
        control->input->SetText(value.text);
        continue;
      }
      const double number = value.unit == ControlValue::Unit::Pixels ? value.number / width : value.number;
      control->input->SetValue(number);
      if (console.Verbose()) console.Note(SettingNote(*control, value, number, width));
    }
    settings = SettingsRecord(job.toolClass, tool);
    Request request(tool);
    tool.Render(request);
    for (const Job::File& file : job.outputs) results.push_back(request.GetOutputData(file.link->output));
    connections.Drop();
  } catch (const Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw ProcessingError(inputs.front().Path() + ": out of memory while rendering");
  } catch (const std::exception& error) {
    throw ProcessingError(inputs.front().Path() + ": the render failed: " + error.what());
  }

  FrameFiles files;
  for (size_t i = 0; i < job.outputs.size(); ++i) {
    const Job::File& file = job.outputs[i];
    const auto* image = dynamic_cast<const Image*>(results[i].Get());
    if (!image) throw ProcessingError(inputs.front().Path() + ": the tool made no " + file.layout.label + " image");
    const std::string path = NameOf(file, frame);
    OutputLayout layout = file.layout;
    layout.settings = settings;
    const WriteReport report = WriteImage(path, *image, inputs.front(), layout, files, console);
    console.Note("wrote " + path + " (" + file.layout.label + ", " + report.type + ")");
  }
  files.Commit();
}

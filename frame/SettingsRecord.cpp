#include "frame/SettingsRecord.h"

#include <sstream>

#include "files/FileDigest.h"
#include "files/OutputEncoding.h"
#include "files/OutputImage.h"
#include "frame/ColourManagement.h"
#include "frame/Job.h"
#include "frame/LayeredFile.h"
#include "host/DataTypes.h"
#include "host/Link.h"
#include "host/Operator.h"

namespace {

// A value as the record writes it: as it is, or in double quotes when it holds a space
// or a quote, so that a reader can split the record at its spaces.
std::string RecordValue(const std::string& value) {
  if (!value.empty() && value.find_first_of(" \"") == std::string::npos) return value;
  return '"' + value + '"';
}

}  // namespace

std::string SettingsRecord(const std::string& classID, const Operator& tool) {
  std::ostringstream text;
  text.precision(17);
  text << classID;
  for (const auto& input : tool.Inputs()) {
    const LinkDescription& description = input->Description;
    if (description.DataType == CLSID_DataType_Image() || description.ControlKind == CLSID_InputControl_Label()) continue;
    const Ref<Parameter> value = input->Value();
    text << ' ' << description.ID.Text() << '=';
    if (const auto* number = dynamic_cast<const Number*>(value.Get()))
      text << number->Value;
    else if (const auto* words = dynamic_cast<const Text*>(value.Get()))
      text << '"' << words->Value << '"';
  }
  return text.str();
}

std::string FrameSettingsRecord(const Job& job, std::optional<long long> frame, const std::optional<FrameColour>& colour,
                                const std::string& maskDigest) {
  std::string record = SettingsRecord(job.toolClass, *job.tool);
  if (job.mask) {
    std::string outputs;
    for (const LinkOption* link : job.mask->outputs) outputs += (outputs.empty() ? "" : ",") + std::string(link->description->ID.Text());
    record += " mask=" + (maskDigest.empty() ? FileDigest(MaskFileName(*job.mask, frame)) : maskDigest) + " mask-channel=" + MaskChannelName(job.mask->channel) +
              " mask-invert=" + (job.mask->invert ? "on" : "off") + " mask-outputs=" + RecordValue(outputs);
  }
  if (job.colour && colour)
    record += " colorconfig=" + RecordValue(job.colour->config->Identity()) + " in-colorspace=" + RecordValue(colour->input) +
              " working-space=" + RecordValue(colour->working) + " out-colorspace=" + RecordValue(colour->output);
  return record;
}

std::string OutputRecord(const std::string& frameRecord, const OutputLayout& layout) {
  std::string record = frameRecord;
  // -d is for the colour outputs: a data output is float unless its own type is given.
  if (layout.type && (layout.ownType || !layout.data)) record += " type=" + layout.type->name;
  if (layout.compression && IsLossyCompression(*layout.compression)) record += " compression=" + RecordValue(*layout.compression);
  return record;
}

std::string LayersRecord(const std::string& frameRecord, const LayersJob& layers) {
  std::string record = frameRecord;
  if (layers.type) record += " type=" + layers.type->name;
  if (layers.compression && IsLossyCompression(*layers.compression)) record += " compression=" + RecordValue(*layers.compression);
  return record;
}

#include "frame/SettingsRecord.h"

#include <OpenImageIO/hash.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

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

// How much of each end of an input the token's digest reads.
constexpr long long TokenEnd = 64 * 1024;

}  // namespace

std::string InputToken(const std::string& path) {
  struct stat named {};  // first by name, so that a FIFO is never opened
  if (path.empty() || stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  struct stat facts {};  // then of the file opened, so that the facts and the bytes are of one file
  if (!file || fstat(fileno(file.get()), &facts) != 0 || !S_ISREG(facts.st_mode)) return {};
  const long long size = facts.st_size;
  // The first and the last bytes, or all of them: where the headers, offset tables and
  // the first and last pixels lie, read at the cost of one small file.
  std::vector<char> bytes(static_cast<size_t>(std::min(size, 2 * TokenEnd)));
  const size_t head = static_cast<size_t>(std::min(size, TokenEnd));
  bool read = std::fread(bytes.data(), 1, head, file.get()) == head;
  if (read && bytes.size() > head) {
    const long long tail = static_cast<long long>(bytes.size() - head);
    read = fseeko(file.get(), static_cast<off_t>(size - tail), SEEK_SET) == 0 &&
           std::fread(bytes.data() + head, 1, bytes.size() - head, file.get()) == bytes.size() - head;
  }
  if (!read) return {};
  OIIO::SHA1 digest;
  digest.append(bytes.data(), bytes.size());
  char modified[48];
  std::snprintf(modified, sizeof modified, "%lld.%09ld", static_cast<long long>(facts.st_mtim.tv_sec),
                static_cast<long>(facts.st_mtim.tv_nsec));
  return std::to_string(size) + ":" + modified + ":" + digest.digest();
}

std::string WithInput(const std::string& frameRecord, const std::string& inputPath) {
  const std::string token = InputToken(inputPath);
  return token.empty() ? frameRecord : frameRecord + " input=" + token;
}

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

std::string PsdRecord(const std::string& frameRecord, const PsdJob& psd) {
  return frameRecord + " psd-type=" + PsdDepthName(psd.depth);
}

std::string LayersRecord(const std::string& frameRecord, const LayersJob& layers) {
  std::string record = frameRecord;
  if (layers.type) record += " type=" + layers.type->name;
  if (layers.compression && IsLossyCompression(*layers.compression)) record += " compression=" + RecordValue(*layers.compression);
  return record;
}

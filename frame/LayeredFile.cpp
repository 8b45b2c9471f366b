/*
 * Writes several rendered images as the layers of one EXR, and reads a single layer back out of an
 * image file. WriteLayers builds parallel lists, the header's channels and the place in memory
 * each comes from, then opens the file through FrameFiles, writes it in strips, closes it and
 * decodes it again. ReadLayer goes the other way: it matches channel names under a prefix to the
 * host's B, G, R, A slots, then copies those channels into a new Image.
 */
#include "frame/LayeredFile.h"

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <system_error>

#include "files/LibraryReason.h"
#include "files/OutputMetadata.h"
#include "files/SafeOutput.h"
#include "files/WritePlan.h"
#include "files/WriteStrips.h"
#include "host/Link.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

constexpr int Red = 2, Green = 1, Blue = 0, Alpha = 3;  // offsets in a host pixel
const char* const ColourNames[] = {"B", "G", "R", "A"};  // in host order

std::string LibraryError(const std::string& error) { return LibraryReason(error, "the image library"); }

// Half stays half; every other type, uint8 and uint16 included, becomes float.
OIIO::TypeDesc HalfOrFloat(OIIO::TypeDesc type) { return type == OIIO::TypeHalf ? OIIO::TypeHalf : OIIO::TypeFloat; }

// Decodes every channel of every pixel and throws the values away, so it needs memory for the
// whole image as floats. Fetching the library's error clears it; the caller reports only that the
// check failed.
bool ReadsBackWhole(const std::string& path) {
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
  if (!in) {
    OIIO::geterror();
    return false;
  }
  const OIIO::ImageSpec& header = in->spec();
  std::vector<float> pixels(header.image_pixels() * static_cast<size_t>(header.nchannels));
  const bool whole = in->read_image(0, 0, 0, header.nchannels, OIIO::TypeFloat, pixels.data());
  in->geterror();
  return whole;
}

}  // namespace

std::string LayerPrefix(const LinkOption& link) {
  return link.main ? std::string() : Lowercase(link.description->ID.Text()) + ".";
}

void WriteLayers(const std::string& path, const LayersJob& layers, const std::string& settings,
                 const std::vector<const Image*>& images, const InputImage& source, FrameFiles& files, Console& console) {
  const OIIO::ImageSpec& from = source.Header();
  // `images` runs parallel to `layers.outputs`: entry i of one belongs to entry i of the other,
  // here and in the loop over the layers below.
  const Image* main = nullptr;
  for (size_t i = 0; i < layers.outputs.size(); ++i)
    if (layers.outputs[i]->main) main = images[i];
  if (!main) throw ProcessingError(path + ": the tool made no main output for the layered file");

  // The file's channels: where in which image, with names and types.
  std::vector<ChannelSource> sources;
  // The size comes from the main output, but the origin and display window from the input, so a
  // cropped render keeps its place in the frame.
  OIIO::ImageSpec header(main->Width(), main->Height(), 0, OIIO::TypeFloat);
  header.x = from.x;
  header.y = from.y;
  header.full_x = from.full_x;
  header.full_y = from.full_y;
  header.full_width = from.full_width;
  header.full_height = from.full_height;
  header.channelnames.clear();
  // The one place that adds a channel: `sources`, the names and the types must grow together,
  // since entry n of each describes channel n of the file.
  auto add = [&](const Image* image, int offset, const std::string& name, OIIO::TypeDesc type) {
    sources.push_back({image, offset});
    header.channelnames.push_back(name);
    header.channelformats.push_back(type);
  };
  const OIIO::TypeDesc mainType = HalfOrFloat(layers.type ? layers.type->type : source.ColourType());
  for (int c : {Red, Green, Blue, Alpha}) add(main, c, ColourNames[c], mainType);
  const std::vector<std::string>& extras = main->ExtraChannels();
  // An extra channel follows the colour channels in a host pixel, so extra e is at ColourChannels
  // + e. It takes its type from the input's channel of the same name, and is float where there is
  // none.
  for (size_t e = 0; e < extras.size(); ++e) {
    OIIO::TypeDesc type = OIIO::TypeFloat;
    for (const FileChannel& channel : source.Channels())
      if (channel.name == extras[e]) type = HalfOrFloat(channel.type);
    add(main, Image::ColourChannels + static_cast<int>(e), extras[e], type);
  }
  for (size_t i = 0; i < layers.outputs.size(); ++i) {
    if (layers.outputs[i]->main) continue;
    const std::string prefix = LayerPrefix(*layers.outputs[i]);
    for (int c : {Red, Green, Blue, Alpha}) add(images[i], c, prefix + ColourNames[c], OIIO::TypeFloat);
  }
  header.nchannels = static_cast<int>(sources.size());
  // Index 3 holds because the main output's R, G, B, A are added before anything else.
  header.alpha_channel = 3;  // "A"
  header.attribute("PixelAspectRatio", from.get_float_attribute("PixelAspectRatio", 1.0f));
  // The picture's time, as each output's file has it (else the image library stamps
  // the time of writing, and the same render writes other bytes).
  if (const std::string taken = from.get_string_attribute("DateTime"); !taken.empty()) header.attribute("DateTime", taken);
  TimeOfPicture(header, source.Path());
  if (!settings.empty()) header.attribute("varnel:Settings", settings);
  // The input's compression is taken over only from an .exr, as another format's name for its
  // compression need not mean anything to the EXR writer.
  const std::string compression = from.get_string_attribute("compression");
  const bool fromEXR = Lowercase(std::filesystem::path(source.Path()).extension().string()) == ".exr";
  header.attribute("compression", layers.compression ? *layers.compression
                                  : fromEXR && !compression.empty() ? compression
                                                                    : std::string("zip"));
  // Checked before the file is created, because every channel is written at the main output's
  // size.
  for (const Image* image : images)
    if (image->Width() != main->Width() || image->Height() != main->Height())
      throw ProcessingError(path + ": the outputs differ in size");

  LibraryQuiet quiet(console);
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  if (!out || std::string_view(out->format_name()) != "openexr")
    throw OutputError(path + ": a layered file is an OpenEXR file (.exr)");
  std::string temporary;
  // The file is opened under the name Create passes in, which is kept because the check at the end
  // must read that file rather than `path`.
  const bool opened = files.Create(path, [&](const std::string& name) {
    temporary = name;
    return out->open(name, header);
  });
  if (!opened) throw OutputError(path + ": cannot write it: " + LibraryError(out->geterror()));

  const size_t budget = StripBudget(Image::BytesFor(main->Width(), main->Height(), main->Channels()));
  const StripsWritten strips = WriteStrips(*out, PlanWrite(out->spec(), sources), budget);
  if (!strips.written) throw OutputError(path + ": cannot write it: " + LibraryError(strips.error));
  // Closing comes before the read back: the writer may hold data until then, and closing can
  // itself fail.
  if (!out->close()) throw OutputError(path + ": cannot write it: " + LibraryError(out->geterror()));
  if (!ReadsBackWhole(temporary))
    throw OutputError(path + ": cannot write it: the file written does not read back whole (is the disk full?)");
}

Ref<Image> ReadLayer(const std::string& path, const std::string& prefix, Console& console) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw InputError(path + ": no such file");
  LibraryQuiet quiet(console);
  OIIO::ImageSpec config;
  // Without this the library would multiply colour by alpha when it reads a format that stores the
  // two unassociated.
  config.attribute("oiio:UnassociatedAlpha", 1);  // as stored
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &config);
  if (!in) throw InputError(path + ": cannot read it as an image: " + LibraryError(OIIO::geterror()));
  const OIIO::ImageSpec header = in->spec();
  if (header.deep || header.depth > 1 || header.width <= 0 || header.height <= 0)
    throw InputError(path + ": not a flat image");

  int found[4] = {-1, -1, -1, -1};  // file channel of blue, green, red, alpha
  int others = 0, lone = -1;
  for (int c = 0; c < header.nchannels; ++c) {
    const std::string name = c < static_cast<int>(header.channelnames.size()) ? header.channelnames[c] : std::string();
    // An empty prefix lets every name through; the test for a dot below then keeps "lowfreq.R" out
    // of the main layer. With the prefix "lowfreq.", "LowFreq.R" leaves "r" and fills the red
    // slot.
    if (name.size() < prefix.size() || !EqualsIgnoringCase(std::string_view(name).substr(0, prefix.size()), prefix)) continue;
    const std::string rest = Lowercase(std::string_view(name).substr(prefix.size()));
    if (rest.find('.') != std::string::npos) continue;  // another layer's
    bool colour = false;
    for (int k = 0; k < 4; ++k)
      if (found[k] < 0 && (rest == Lowercase(ColourNames[k]) || (k == Alpha && rest == "alpha") ||
                           (k == Red && rest == "red") || (k == Green && rest == "green") || (k == Blue && rest == "blue"))) {
        found[k] = c;
        colour = true;
        break;
      }
    // Candidates for grey: the first channel that is neither a colour nor the file's alpha, unless
    // a "y" turns up later and replaces it.
    if (!colour && c != header.alpha_channel) {
      ++others;
      if (lone < 0 || rest == "y") lone = c;
    }
  }
  if (found[Red] < 0 && found[Green] < 0 && found[Blue] < 0) {
    // Several candidates are ambiguous unless one is Y: "Z" with "Y" reads Y as grey, while "Z"
    // with "depth" is refused.
    if (lone < 0 || (others != 1 && Lowercase(header.channelnames[static_cast<size_t>(lone)].substr(prefix.size())) != "y"))
      throw InputError(path + ": no layer " + (prefix.empty() ? std::string("of colour channels") : "'" + prefix.substr(0, prefix.size() - 1) + "'") +
                       " (R, G, B and A" + (prefix.empty() ? "" : " under " + prefix) + ")");
    found[Red] = found[Green] = found[Blue] = lone;
  }
  // Some colour channels without the others is an error, never filled in; grey has set all three
  // by now.
  for (int k : {Red, Green, Blue})
    if (found[k] < 0)
      throw InputError(path + ": the layer " + (prefix.empty() ? std::string("R, G, B") : prefix) + " lacks its " +
                       ColourNames[k] + " channel");

  std::vector<float> pixels(header.image_pixels() * static_cast<size_t>(header.nchannels));
  if (!in->read_image(0, 0, 0, header.nchannels, OIIO::TypeFloat, pixels.data()))
    throw InputError(path + ": cannot read it: " + LibraryError(in->geterror()));
  Ref<Image> image = Ref<Image>::Adopt(new Image(header.width, header.height));
  const float* from = pixels.data();
  for (int y = 0; y < header.height; ++y) {
    float* to = image->Row(y);
    // `from` steps by the file's channel count, `to` by the host's. A file of R, G, B gives found
    // = {2, 1, 0, -1}: blue comes from channel 2, and only alpha can be missing here and become 1.
    for (int x = 0; x < header.width; ++x, from += header.nchannels, to += Image::ColourChannels)
      for (int k = 0; k < 4; ++k) to[k] = found[k] >= 0 ? from[found[k]] : 1.0f;
  }
  return image;
}

#include "gimp/LayerFormat.h"

#include <string>

namespace {

uint32_t TopOf(GimpPrecision precision) {
  switch (precision) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U8_GAMMA: return 255u;
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U16_GAMMA: return 65535u;
    case GIMP_PRECISION_U32_LINEAR:
    case GIMP_PRECISION_U32_GAMMA: return 4294967295u;
    default: return 0;
  }
}

const char* SampleName(uint32_t top) {
  return top == 255u ? "u8" : top == 65535u ? "u16" : top == 4294967295u ? "u32" : "float";
}

bool Linear(GimpPrecision precision) {
  switch (precision) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U32_LINEAR:
    case GIMP_PRECISION_HALF_LINEAR:
    case GIMP_PRECISION_FLOAT_LINEAR:
    case GIMP_PRECISION_DOUBLE_LINEAR: return true;
    default: return false;
  }
}

// babl's name of a format: "R'G'B'A u8", "YaA float" and so on.
const Babl* Named(const LayerFormat& format, bool premultiplied, bool withAlpha, const char* sample) {
  const char* curve = format.linear ? "" : "'";
  std::string name;
  if (format.colours == 1)
    name = std::string("Y") + curve;
  else
    name = std::string("R") + curve + "G" + curve + "B" + curve;
  if (withAlpha) {
    if (premultiplied) {
      // "R'aG'aB'aA": each colour premultiplied
      name = format.colours == 1 ? std::string("Y") + curve + "a"
                                 : std::string("R") + curve + "aG" + curve + "aB" + curve + "a";
    }
    name += "A";
  }
  name += std::string(" ") + sample;
  return babl_format_with_space(name.c_str(), format.space);
}

}  // namespace

const Babl* LayerFormat::Float(bool premultiplied, bool withAlpha) const {
  return Named(*this, premultiplied, withAlpha, "float");
}

const Babl* LayerFormat::Stored(bool withAlpha) const { return Named(*this, false, withAlpha, SampleName(top)); }

GimpImageType LayerFormat::ImageType(bool withAlpha) const {
  if (colours == 1) return withAlpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE;
  return withAlpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE;
}

LayerFormat FormatOf(gint32 drawable, GimpPrecision precision) {
  LayerFormat format;
  format.colours = gimp_drawable_is_gray(drawable) ? 1 : 3;
  format.alpha = gimp_drawable_has_alpha(drawable);
  format.linear = Linear(precision);
  format.top = TopOf(precision);
  format.space = babl_format_get_space(gimp_drawable_get_format(drawable));
  return format;
}

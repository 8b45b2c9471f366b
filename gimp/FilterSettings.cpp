#include "gimp/FilterSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool SameId(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

FilterSettings FilterSettings::Starting(const std::vector<varnel::ControlInfo>& declared, int layerWidth) {
  FilterSettings settings;
  const double radius = std::max(1.0, std::round(0.0025 * layerWidth));
  for (const varnel::ControlInfo& control : declared) {
    double value = control.start.value_or(0.0);
    if (SameId(control.id, "High") || SameId(control.id, "Low")) value = radius;
    if (SameId(control.id, "Blend")) value = 0.5;
    settings.controls.push_back({control, value});
  }
  return settings;
}

ControlSetting* FilterSettings::Find(std::string_view id) {
  for (ControlSetting& setting : controls)
    if (SameId(setting.control.id, id)) return &setting;
  return nullptr;
}

const ControlSetting* FilterSettings::Find(std::string_view id) const {
  return const_cast<FilterSettings*>(this)->Find(id);
}

std::string FilterSettings::Saved() const {
  std::string saved;
  for (const ControlSetting& setting : controls) saved += setting.control.id + "=" + Number(setting.value) + "\n";
  saved += std::string("masks=") + (masks ? "1" : "0") + "\n";
  saved += "preview=" + preview + "\n";
  return saved;
}

void FilterSettings::Restore(std::string_view saved) {
  while (!saved.empty()) {
    const size_t end = std::min(saved.find('\n'), saved.size());
    const std::string_view line = saved.substr(0, end);
    saved.remove_prefix(std::min(end + 1, saved.size()));
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string text(line.substr(equals + 1));
    if (line.substr(0, equals) == "preview") {
      preview = text;
      continue;
    }
    char* rest = nullptr;
    const double value = std::strtod(text.c_str(), &rest);
    if (rest == text.c_str() || !std::isfinite(value)) continue;
    if (line.substr(0, equals) == "masks")
      masks = value != 0.0;
    else if (ControlSetting* setting = Find(line.substr(0, equals)))
      setting->value = value;
  }
}

void FilterSettings::ApplyTo(varnel::Tool& tool) const {
  for (const ControlSetting& setting : controls) {
    if (setting.control.size)
      tool.Set(setting.control.id, Number(setting.value) + "px");
    else if (setting.control.kind == "combo" && setting.value >= 0 &&
             setting.value < static_cast<double>(setting.control.entries.size()))
      tool.Set(setting.control.id, setting.control.entries[static_cast<size_t>(setting.value)]);
    else
      tool.Set(setting.control.id, setting.value);
  }
}

std::string FilterSettings::StackRefusal() const {
  // The stack is an RGB separation of every channel: LowFreq under HighFreq in Linear Light.
  if (const ControlSetting* mode = Find("Colorspace"); mode && std::lround(mode->value) != 0) {
    const size_t entry = static_cast<size_t>(std::max(0L, std::lround(mode->value)));
    const std::string name = entry < mode->control.entries.size() ? mode->control.entries[entry] : Number(mode->value);
    return mode->control.name + " " + name +
           " recombines in another space than the layer stack, LowFreq under HighFreq in Linear Light, "
           "which is RGB: render " + name + " with varnel's own outputs";
  }
  for (const char* id : {"Red", "Green", "Blue"})
    if (const ControlSetting* box = Find(id); box && box->value < 0.5)
      return box->control.name + " off keeps the input's " + Lowercase(box->control.name) +
             " in the Output, which the layer stack cannot show (it recombines every channel): "
             "leave it on, or render with varnel's own outputs";
  return "";
}

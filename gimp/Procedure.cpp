/*
 * Turns the tool's control declarations into the argument list that GIMP registers, and reads a
 * call's arguments back into settings. Both directions go by position and take a control's type
 * from TypeOf, so they agree as long as they are given the same controls in the same order.
 */
#include "gimp/Procedure.h"

#include <cctype>

namespace {

constexpr int Fixed = 3;  // run mode, image, drawable

std::string Lowercase(std::string text) {
  // std::tolower takes an int in unsigned char's range or EOF, so a byte that is negative as a
  // char is converted first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

GimpPDBArgType TypeOf(const varnel::ControlInfo& control) {
  if (control.kind == "number") return GIMP_PDB_FLOAT;
  if (control.kind == "text") return GIMP_PDB_STRING;
  return GIMP_PDB_INT32;
}

}  // namespace

std::string ControlMeaning(const varnel::ControlInfo& control) {
  std::string meaning = control.name + (control.meaning.empty() ? "" : ": " + control.meaning);
  if (control.size) meaning += ", in pixels";
  return meaning;
}

namespace {

// The meaning, and how a script gives the value.
std::string ArgumentMeaning(const varnel::ControlInfo& control) {
  std::string meaning = ControlMeaning(control);
  if (control.kind == "combo") {
    meaning += " (";
    for (size_t k = 0; k < control.entries.size(); ++k)
      meaning += (k ? ", " : "") + std::to_string(k) + " " + control.entries[k];
    meaning += ")";
  }
  if (control.kind == "checkbox") meaning += " (0 off, 1 on)";
  return meaning;
}

}  // namespace

ProcedureArguments::ProcedureArguments(const std::vector<varnel::ControlInfo>& controls) {
  definitions_ = {{GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
                  {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
                  {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input layer")}};
  texts_.reserve(2 * controls.size() + 2);
  for (const varnel::ControlInfo& control : controls) {
    texts_.push_back(Lowercase(control.id));
    texts_.push_back(ArgumentMeaning(control));
  }
  texts_.push_back("masks");
  texts_.push_back("A white layer mask on each new layer (0 no, 1 yes)");
  // The definitions hold pointers into texts_, so they are taken only once it has stopped growing.
  // Control k has its name at 2k and its description at 2k + 1: two controls fill 0 to 3, and
  // masks has 4 and 5.
  for (size_t k = 0; k < controls.size(); ++k)
    definitions_.push_back({TypeOf(controls[k]), texts_[2 * k].data(), texts_[2 * k + 1].data()});
  definitions_.push_back({GIMP_PDB_INT32, texts_[texts_.size() - 2].data(), texts_.back().data()});
}

bool ReadArguments(const GimpParam* params, int count, FilterSettings& settings) {
  // Two controls need exactly 3 + 2 + 1 = 6 arguments; the check also keeps the reads below within
  // that count.
  if (count != Fixed + static_cast<int>(settings.controls.size()) + 1) return false;
  for (size_t k = 0; k < settings.controls.size(); ++k) {
    const GimpParam& param = params[Fixed + k];
    ControlSetting& setting = settings.controls[k];
    // A mismatch stops here with the earlier controls already stored, so settings is complete only
    // when the result is true.
    if (param.type != TypeOf(setting.control)) return false;
    if (param.type == GIMP_PDB_FLOAT)
      setting.value = param.data.d_float;
    else if (param.type == GIMP_PDB_INT32)
      setting.value = param.data.d_int32;
  }
  const GimpParam& masks = params[count - 1];
  if (masks.type != GIMP_PDB_INT32) return false;
  settings.masks = masks.data.d_int32 != 0;
  return true;
}

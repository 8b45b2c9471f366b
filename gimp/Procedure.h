#pragma once

#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "api/Tool.h"
#include "gimp/FilterSettings.h"

// The filter's procedure, for the menu, Script-Fu and batch mode. Its arguments are
// made from the tool's declarations: run mode, image, drawable, then one per control in
// declared order, named by its ID in lower case (a number or size as FLOAT, sizes in
// pixels; a combo's entry index or a checkbox's 0/1 as INT32), then "masks" (INT32).
// It returns the group and the two layers it added.
inline constexpr const char* ProcedureName = "plug-in-varnel-separate";

// What a control is, for a tooltip (an argument's description adds how its value is given).
std::string ControlMeaning(const varnel::ControlInfo& control);

// The argument list, whose strings the object keeps alive for gimp_install_procedure.
class ProcedureArguments {
 public:
  explicit ProcedureArguments(const std::vector<varnel::ControlInfo>& controls);
  const std::vector<GimpParamDef>& Definitions() const { return definitions_; }

 private:
  std::vector<std::string> texts_;
  std::vector<GimpParamDef> definitions_;
};

// The settings a call gives (after run mode, image and drawable), into `settings`, made
// from the same declarations; false when the count or a type does not match them.
bool ReadArguments(const GimpParam* params, int count, FilterSettings& settings);

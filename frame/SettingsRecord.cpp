#include "frame/SettingsRecord.h"

#include <sstream>

#include "host/DataTypes.h"
#include "host/Link.h"
#include "host/Operator.h"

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

/*
 * Reads a declaration's tag list once into typed fields, and works out an input's current value
 * from what was set or, failing that, from those fields.
 */
#include "host/Link.h"

#include "host/DataTypes.h"
#include "host/Tags.h"

namespace {

std::optional<double> OptionalDouble(const TagList& tags, uint32_t tag) {
  // Testing for the tag first keeps an absent value distinct from a declared 0.0.
  if (!tags.Has(tag)) return std::nullopt;
  return tags.GetDouble(tag);
}

}  // namespace

LinkDescription::LinkDescription(const FuID& name, const FuID& id, const TagList& tags, int page)
    : Name(name),
      ID(id),
      Tags(tags),
      Page(page),
      DataType(tags.GetIdentifier(Tag::DataType)),
      ControlKind(tags.GetIdentifier(Tag::ControlKind)),
      ComboEntries(tags.AllTexts(Tag::ComboEntry)),
      RangeMin(OptionalDouble(tags, Tag::RangeMin)),
      RangeMax(OptionalDouble(tags, Tag::RangeMax)),
      StartValue(OptionalDouble(tags, Tag::StartValue)),
      Width(OptionalDouble(tags, Tag::ControlWidth)) {
  if (tags.Has(Tag::LinkNumber)) LinkNumber = tags.GetInteger(Tag::LinkNumber);
}

Ref<Parameter> Input::Value() const {
  // A set value wins whatever the declared type. The fallbacks below aren't stored, so each call
  // on an unset number or text input makes a new object.
  if (value_) return value_;
  const FuID& type = Description.DataType;
  if (type == CLSID_DataType_Number()) return Ref<Parameter>::Adopt(new Number(Description.StartValue.value_or(0.0)));
  if (type == CLSID_DataType_Text()) return Ref<Parameter>::Adopt(new Text(""));
  return {};
}

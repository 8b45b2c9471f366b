#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/FuID.h"
#include "host/Parameter.h"
#include "host/RefObject.h"
#include "host/TagList.h"

// What a declaration's tag list says, read back by the host to show a panel or to build
// a command line. Absent tags stay empty.
struct LinkDescription {
  FuID Name;
  FuID ID;
  TagList Tags;  // as declared, in order
  int Page = -1;  // index into Operator::Pages(); -1 before any page
  FuID DataType;
  FuID ControlKind;
  std::vector<std::string> ComboEntries;
  std::optional<double> RangeMin, RangeMax, StartValue, Width;
  std::optional<int64_t> LinkNumber;

  LinkDescription(const FuID& name, const FuID& id, const TagList& tags, int page);
};

// An operator's input: a control with a value, or an image link.
class Input {
 public:
  Input(const FuID& name, const FuID& id, const TagList& tags, int page) : Description(name, id, tags, page) {}

  const LinkDescription Description;

  // Set by the host: a number for a number input, a text for a text input, an image for
  // an image input (null disconnects). The input keeps its own reference.
  void SetValue(double value) { value_ = Ref<Parameter>::Adopt(new Number(value)); }
  void SetText(std::string value) { value_ = Ref<Parameter>::Adopt(new Text(std::move(value))); }
  void Connect(Parameter* source) { value_ = Ref<Parameter>::Share(source); }
  // The current value: what was set, or for a number input its starting value (0.0 when
  // it declares none); null for an unconnected image input.
  Ref<Parameter> Value() const;

 private:
  Ref<Parameter> value_;
};

// An operator's output, an image link. What it holds is per request (see Request).
class Output {
 public:
  Output(const FuID& name, const FuID& id, const TagList& tags, int page) : Description(name, id, tags, page) {}

  const LinkDescription Description;
};

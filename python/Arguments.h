#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

// The arguments of one call of the module's functions, taken as a Python function
// with these parameters takes them: its own (`positional` by place or by name, then
// `named` by name only) and the tool's controls, by the keyword describe() gives each.
// The functions are bound as (*args, **kwargs), so that a wrong argument is refused here
// in a line that names it, never with the binding's listing of every argument's value
// (a whole array printed).
class CallArguments {
 public:
  // A TypeError, as Python words it, for too many positional arguments, one given twice,
  // a required one missing, or a keyword that is neither the function's nor a control's:
  // "separate() got an unexpected keyword argument 'x'; it takes ...", listing them.
  CallArguments(std::string function, const pybind11::args& args, const pybind11::kwargs& kwargs,
                std::vector<std::string> positional, size_t required, std::vector<std::string> named,
                std::vector<std::string> controls);

  // The argument of that name, None when not given.
  pybind11::object Get(const std::string& name) const;
  // The controls given, by keyword.
  const pybind11::dict& Controls() const { return controls_; }
  const std::string& Function() const { return function_; }

 private:
  std::string function_;
  pybind11::dict own_;
  pybind11::dict controls_;
};

// "high, low, blend": names for a message.
std::string NameList(const std::vector<std::string>& names);

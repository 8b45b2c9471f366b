/*
 * Sorts the arguments of one Python call into two dicts, the function's own and the tool's
 * controls, and refuses a wrong call with a TypeError while doing so. Positional values are filed
 * first, under their names, so that the keyword pass can spot a duplicate and the last pass can
 * look for missing arguments by name alone. Get() then reads the function's own arguments from the
 * first dict.
 */
#include "python/Arguments.h"

#include <algorithm>

namespace py = pybind11;

namespace {

bool Among(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

CallArguments::CallArguments(std::string function, const py::args& args, const py::kwargs& kwargs,
                             std::vector<std::string> positional, size_t required, std::vector<std::string> named,
                             std::vector<std::string> controls)
    : function_(std::move(function)) {
  const std::string call = function_ + "()";
  if (args.size() > positional.size()) {
    const auto count = [](size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    throw py::type_error(call + " takes " + count(positional.size(), "positional argument") + " (" + NameList(positional) +
                         ") but " + std::to_string(args.size()) + (args.size() == 1 ? " was" : " were") + " given");
  }
  for (size_t i = 0; i < args.size(); ++i) own_[py::str(positional[i])] = args[i];
  for (const auto& [key, value] : kwargs) {
    const std::string keyword = py::str(key);
    if (Among(positional, keyword) || Among(named, keyword)) {
      // Catches a call such as f(a, image=b), where the positional pass has already filed `image`.
      if (own_.contains(key)) throw py::type_error(call + " got multiple values for argument '" + keyword + "'");
      own_[key] = value;
    } else if (Among(controls, keyword)) {
      // Controls are looked up last, so a function's own name wins over a control of the same
      // keyword.
      controls_[key] = value;
    } else {
      std::vector<std::string> own = positional;
      own.insert(own.end(), named.begin(), named.end());
      throw py::type_error(call + " got an unexpected keyword argument '" + keyword + "'; it takes " + NameList(own) +
                           (controls.empty() ? std::string() : " and the tool's controls " + NameList(controls)));
    }
  }
  // `required` counts from the front of `positional` and must not exceed its size, or the index
  // runs past the end.
  for (size_t i = 0; i < required; ++i)
    if (!own_.contains(py::str(positional[i])))
      throw py::type_error(call + " missing required argument '" + positional[i] + "'");
}

py::object CallArguments::Get(const std::string& name) const {
  const py::str key(name);
  // An argument left out and one passed as None both come back as None.
  return own_.contains(key) ? py::reinterpret_borrow<py::object>(own_[key]) : py::none();
}

// The Python module varnel: the tool in process on numpy arrays, through the library
// (api/Tool.h).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/Error.h"
#include "api/Tool.h"
#include "python/Arguments.h"
#include "python/ImageClasses.h"

namespace py = pybind11;

namespace {

// Tools for the calls in flight: a call takes one (making one when none is free) and
// gives it back, so that renders on several Python threads run at once, each on its own
// tool object. Never destroyed, since the interpreter may end with tools in use. Each
// keeps the warnings of its call, which the call raises through Python's warnings once
// it holds the interpreter again.
struct PooledTool {
  // Declared before the tool, so it is destroyed after it and the callback has a list to write to
  // for as long as the tool lives.
  std::vector<std::string> warnings;
  std::unique_ptr<varnel::Tool> tool;
  PooledTool() {
    varnel::LoadOptions load;
    // The callback holds the address of this object, so a PooledTool must stay where it was made:
    // the pool and its borrowers pass it round by unique_ptr and do not move the object itself. It
    // appends to a plain vector and touches no Python, because it may run while the GIL is
    // released.
    load.warning = [this](const std::string& text) { warnings.push_back(text); };
    tool = std::make_unique<varnel::Tool>(load);
  }
};

// A list of idle tools behind a mutex. The list grows to the largest number of calls that were in
// flight at once and does not shrink, so a later call finds a tool already loaded.
class ToolPool {
 public:
  static ToolPool& Process() {
    static ToolPool* pool = new ToolPool();
    return *pool;
  }
  std::unique_ptr<PooledTool> Take() {
    {
      std::lock_guard lock(mutex_);
      // The tool given back last is taken first. The pointer is moved out before pop_back(), which
      // would otherwise destroy the tool with its slot.
      if (!free_.empty()) {
        std::unique_ptr<PooledTool> tool = std::move(free_.back());
        free_.pop_back();
        return tool;
      }
    }
    // Reached with the lock already released, so the mutex covers the list and not the loading of
    // a tool.
    return std::make_unique<PooledTool>();
  }
  void Give(std::unique_ptr<PooledTool> tool) {
    // Settings and warnings are cleared on the way back, before the tool is in the list again, so
    // Take() can hand it out as it is. This happens outside the lock too, while the tool still
    // belongs to this thread alone.
    tool->tool->Reset();
    tool->warnings.clear();
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(tool));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PooledTool>> free_;
};

// The category of the warnings the tool gives (a value outside its slider's range):
// varnel.Warning, a UserWarning.
PyObject* WarningCategory = nullptr;

// Holds one pooled tool for the length of a call and gives it back in its destructor, so a call
// that ends in an exception returns its tool as well. Needs to be the first local of a function,
// so that it outlives the views and options made for the tool.
struct Borrowed {
  std::unique_ptr<PooledTool> pooled = ToolPool::Process().Take();
  // Initialised from `pooled`, so it must stay declared after it.
  varnel::Tool* tool = pooled->tool.get();
  ~Borrowed() {
    if (pooled) ToolPool::Process().Give(std::move(pooled));
  }
  varnel::Tool* operator->() { return tool; }
  // The call's warnings, with the command line's text; an error when a filter makes
  // them errors.
  void Warn() {
    // The list is taken out of the tool before any warning is raised, since PyErr_WarnEx can run
    // Python code and the loop can end in a throw. Needs the GIL, so callers run it after the
    // block that released it.
    std::vector<std::string> warnings = std::move(pooled->warnings);
    pooled->warnings.clear();
    for (const std::string& text : warnings)
      if (PyErr_WarnEx(WarningCategory, text.c_str(), 1) != 0) throw py::error_already_set();
  }
};

// The array as float32 of shape (height, width, channels): float32 as it is, whatever its
// strides; other floats converted; unsigned integers scaled by their range to 0..1.
py::array AsFloatImage(const py::array& given, bool& flat) {
  // Tested first because ViewOf() reads shape(0) and shape(1) without looking at the number of
  // dimensions.
  if (given.ndim() != 2 && given.ndim() != 3)
    throw py::value_error("an image is an array of shape (height, width) or (height, width, channels), not of " +
                          std::to_string(given.ndim()) + " dimensions");
  // Tells the caller that the array had no channel axis, so that it can return its result in the
  // same shape.
  flat = given.ndim() == 2;
  const py::dtype type = given.dtype();
  const char kind = type.kind();
  py::module_ numpy = py::module_::import("numpy");
  py::array array = given;
  if (kind == 'f') {
    // An array that is float32 already is kept as the caller's own object, with no copy. Half and
    // double go through astype, which makes a new array.
    if (!py::isinstance<py::array_t<float>>(given)) array = given.attr("astype")(numpy.attr("float32"));
  } else if (kind == 'u') {
    // The largest value of the type, from its size in bytes: uint8 gives 2^8 - 1 = 255, uint16
    // gives 2^16 - 1 = 65535.
    const double top = std::ldexp(1.0, static_cast<int>(type.itemsize()) * 8) - 1.0;
    // Divides in float64 and rounds to float32 once, at the end. Converting a uint32 straight to
    // float32 would lose its low bits before the division. As an example, uint8 128 becomes 128 /
    // 255 = 0.50196, and 255 becomes exactly 1.
    array = py::array(given.attr("astype")(numpy.attr("float64")).attr("__truediv__")(top).attr("astype")(numpy.attr("float32")));
  } else {
    throw py::type_error("an image of dtype " + type.attr("name").cast<std::string>() +
                         " cannot be separated: give float32 (used as is), another float (converted), or an unsigned "
                         "integer (scaled by its range to 0..1)");
  }
  // Any strides of whole floats are read in place; others (a byte-offset view) are copied.
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
    if (array.strides(axis) % static_cast<py::ssize_t>(sizeof(float)) != 0 ||
        reinterpret_cast<std::uintptr_t>(array.data()) % alignof(float) != 0) {
      // The layout counts its strides in whole floats, which a float field of a 6-byte record
      // cannot give: 6 % 4 = 2. The packed copy has strides that divide evenly on each axis, so
      // the loop can stop here.
      array = numpy.attr("ascontiguousarray")(array);
      break;
    }
  return array;
}

// Describes an array to the library without copying it. The view borrows the array's memory, so
// the array must outlive it, and it expects float32 with strides that are multiples of 4 bytes,
// which AsFloatImage() and OutputArray() see to.
varnel::ImageView ViewOf(const py::array& array) {
  varnel::ImageView view;
  view.pixels = static_cast<const float*>(array.data());
  // numpy counts strides in bytes, the layout in floats. A packed (1080, 1920, 4) array has
  // strides of 30720, 16 and 4 bytes, which become 7680, 4 and 1. The type is signed because a
  // flipped view has negative strides.
  const auto floats = [&](py::ssize_t axis) { return static_cast<std::ptrdiff_t>(array.strides(axis) / 4); };
  auto checkedInt = [](py::ssize_t size) {
    // numpy sizes are 64-bit and the layout's are int, so a larger one is refused here and not cut
    // down by the cast.
    if (size > std::numeric_limits<int>::max()) throw py::value_error("an image dimension of " + std::to_string(size) + " is too large");
    return static_cast<int>(size);
  };
  view.layout.height = checkedInt(array.shape(0));
  view.layout.width = checkedInt(array.shape(1));
  view.layout.channels = array.ndim() == 3 ? checkedInt(array.shape(2)) : 1;
  view.layout.rowStride = floats(0);
  view.layout.pixelStride = floats(1);
  // With two dimensions there is one channel and no third stride to ask for; a step of 1 fills the
  // field.
  view.layout.channelStride = array.ndim() == 3 ? floats(2) : 1;
  return view;
}

// Makes a packed array whose values are not yet set, so the library has to write all of it. Takes
// just the counts from the layout and ignores its strides, which may describe another array, as in
// Recombine(). `flat` drops the channel axis and so belongs with a single channel.
py::array_t<float> NewImage(const varnel::PixelLayout& layout, bool flat) {
  if (flat) return py::array_t<float>({layout.height, layout.width});
  return py::array_t<float>({layout.height, layout.width, layout.channels});
}

// mutable_data() throws on a read-only array. For arrays given with out=, OutputArray() has
// refused those before, in a message that names the output.
varnel::WritableImageView WritableViewOf(py::array& array) {
  const varnel::ImageView view = ViewOf(array);
  return {static_cast<float*>(array.mutable_data()), view.layout};
}

// An array given with out= for one output: float32 of the image's shape, writable, of
// whole-float strides (a view of a larger array is written in place).
py::array OutputArray(const py::handle& given, const py::array& image, const char* name) {
  // Nothing here is converted, unlike the inputs: a converted copy would receive the result and
  // leave the caller's own array unchanged. What does not fit is refused instead.
  if (!py::isinstance<py::array>(given)) throw py::type_error(std::string("out: ") + name + " is not a numpy array");
  py::array array = py::reinterpret_borrow<py::array>(given);
  if (!py::isinstance<py::array_t<float>>(array))
    throw py::type_error(std::string("out: ") + name + " is of dtype " + array.dtype().attr("name").cast<std::string>() +
                         ", not float32");
  if (!array.writeable()) throw py::value_error(std::string("out: ") + name + " is read-only");
  bool same = array.ndim() == image.ndim();
  // The number of dimensions is compared first, and the loop stops at the first difference, so
  // shape(axis) is asked just for axes both arrays have. A (4, 6, 1) array therefore does not pass
  // for a (4, 6) image.
  for (py::ssize_t axis = 0; same && axis < image.ndim(); ++axis) same = array.shape(axis) == image.shape(axis);
  if (!same) throw py::value_error(std::string("out: ") + name + " is not of the image's shape");
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
    if (array.strides(axis) % static_cast<py::ssize_t>(sizeof(float)) != 0)
      throw py::value_error(std::string("out: ") + name + " has strides of part floats");
  return array;
}

// Outputs given with out= that share memory would be written over each other: refused,
// exactly (numpy.shares_memory), so that views of one array that interleave without
// sharing an element (channels of one buffer) are taken.
void CheckApart(const std::vector<py::array>& arrays, const std::vector<varnel::OutputInfo>& declared) {
  const py::object sharesMemory = py::module_::import("numpy").attr("shares_memory");
  // Takes each pair once: three outputs give 0-1, 0-2 and 1-2. The two vectors must run in the
  // same order, since the message names an array by the output at its index.
  for (size_t a = 0; a < arrays.size(); ++a)
    for (size_t b = a + 1; b < arrays.size(); ++b)
      if (sharesMemory(arrays[a], arrays[b]).cast<bool>())
        throw py::value_error("out: " + declared[a].id + " and " + declared[b].id +
                              " share memory; each output needs an array of its own");
}

// max_memory: None (the command line's default), a number of bytes, or a text as
// --max-memory takes it ("8G", "512M", "50%").
std::optional<size_t> MaxMemory(const py::object& given) {
  // An empty optional leaves the limit to the library, which is not the same as a limit of 0.
  if (given.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(given)) return varnel::MemorySize(given.cast<std::string>());
  // Any integer (numpy's too), but not a bool.
  if (!py::isinstance<py::bool_>(given) && (py::isinstance<py::int_>(given) || py::hasattr(given, "__index__"))) {
    // PyNumber_Index turns a numpy integer into a Python int and returns a new reference, which
    // reinterpret_steal takes over without counting it again.
    const auto bytes = py::reinterpret_steal<py::int_>(PyNumber_Index(given.ptr())).cast<long long>();
    // Tested while the number is still signed: as a size_t, -1 would be an enormous limit.
    if (bytes <= 0) throw py::value_error("max_memory is a number of bytes above 0, or a text such as \"8G\" or \"50%\"");
    return static_cast<size_t>(bytes);
  }
  throw py::type_error("max_memory is a number of bytes or a text such as \"8G\" or \"50%\", not " +
                       std::string(py::str(given.get_type().attr("__name__"))));
}

// A mask as float32 of shape (height, width) or (height, width, channels), converted as
// an image is, bool as 0 and 1.
py::array AsFloatMask(const py::object& given) {
  if (!py::isinstance<py::array>(given))
    throw py::type_error("mask is a numpy array of shape (height, width) or (height, width, channels), not " +
                         std::string(py::str(given.get_type().attr("__name__"))));
  const auto array = py::reinterpret_borrow<py::array>(given);
  // AsFloatImage() makes the same test, but its message speaks of an image and it raises a plain
  // ValueError. Testing here first gives a message about the mask and a varnel.Error.
  if (array.ndim() != 2 && array.ndim() != 3)
    throw varnel::Error(varnel::Error::Usage, "a mask is an array of shape (height, width) or (height, width, channels), not of " +
                                                  std::to_string(array.ndim()) + " dimensions");
  bool flat = false;
  // Booleans are of neither the float nor the unsigned kind that AsFloatImage() takes, so they are
  // made float32 first, False as 0 and True as 1, and then pass through it unscaled.
  if (array.dtype().kind() == 'b') return AsFloatImage(array.attr("astype")(py::module_::import("numpy").attr("float32")), flat);
  return AsFloatImage(array, flat);
}

// A control's keyword, or an output's name: its ID lowercased ("High" is high=), as
// describe() keys the controls.
std::string KeywordOf(const std::string& id) {
  std::string keyword = id;
  // tolower() is undefined for a negative char, hence the step through unsigned char. Two control
  // IDs that differ in case alone would end up with one keyword, so IDs must differ by more than
  // that.
  for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return keyword;
}

// "output, lowfreq, highfreq": the tool's outputs by name, in declared order.
std::string OutputNames(const varnel::Tool& tool) {
  std::string names;
  for (const varnel::OutputInfo& output : tool.Outputs()) {
    if (!names.empty()) names += ", ";
    names += KeywordOf(output.id);
  }
  return names;
}

// mask_outputs: None, a text of names separated by commas (as --mask-outputs), or a
// sequence of such texts; the library splits them.
std::vector<std::string> MaskOutputs(const varnel::Tool& tool, const py::object& given) {
  if (given.is_none()) return {};
  // Must come before the loop: a Python text is itself a sequence, and "output" would be taken as
  // six names of one letter each.
  if (py::isinstance<py::str>(given)) return {given.cast<std::string>()};
  std::vector<std::string> names;
  for (const py::handle& name : given) {
    if (!py::isinstance<py::str>(name)) throw py::type_error("mask_outputs takes names of the tool's outputs: " + OutputNames(tool));
    names.push_back(name.cast<std::string>());
  }
  return names;
}

// Passes one Python value to the tool as a text or a number. The tests run from the narrowest to
// the widest, and the last one lets in numpy scalars through their __float__.
void SetControl(varnel::Tool& tool, const std::string& id, const py::handle& value) {
  // None counts as not given, so the tool keeps the value it starts with.
  if (value.is_none()) return;
  if (py::isinstance<py::str>(value)) return tool.Set(id, value.cast<std::string>());
  // A Python bool is also an int, so it is tested first: True is set as 1.0, False as 0.0.
  if (py::isinstance<py::bool_>(value)) return tool.Set(id, value.cast<bool>() ? 1.0 : 0.0);
  if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) || py::hasattr(value, "__float__"))
    return tool.Set(id, value.cast<double>());
  throw py::type_error(id + " takes a number or a text such as \"3px\", not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

// The keywords of the tool's controls, read from its declarations.
std::vector<std::string> ControlKeywords(const varnel::Tool& tool) {
  std::vector<std::string> keywords;
  for (const varnel::ControlInfo& control : tool.Controls()) keywords.push_back(KeywordOf(control.id));
  return keywords;
}

// The arguments of a call, the tool's controls among them. The command line's --radius
// is no control: its keyword is refused naming what to give instead.
CallArguments ArgumentsOf(const varnel::Tool& tool, const char* function, const py::args& args, const py::kwargs& kwargs,
                          const std::vector<std::string>& positional, const std::vector<std::string>& named) {
  const std::vector<std::string> controls = ControlKeywords(tool);
  if (kwargs.contains("radius") && std::find(controls.begin(), controls.end(), "radius") == controls.end())
    throw py::type_error(std::string(function) + "(): 'radius' is varnel's --radius, no control of the tool " + tool.ClassID() +
                         ": give high and low one size and blend=0.5");
  // Passing positional.size() as the required count makes each positional argument compulsory:
  // recombine() without highfreq ends here.
  return CallArguments(function, args, kwargs, positional, positional.size(), named, controls);
}

// Sets the controls given as keywords, in the tool's declared order.
void SetControls(varnel::Tool& tool, const py::dict& given) {
  // Goes by the tool's declarations and not by the dict, so the order in which the caller wrote
  // the keywords does not change the order of the Set() calls, nor which of two bad values is
  // reported. No keyword is passed over silently, since CallArguments has refused those that match
  // no control.
  for (const varnel::ControlInfo& control : tool.Controls()) {
    const py::str keyword(KeywordOf(control.id));
    if (given.contains(keyword)) SetControl(tool, control.id, given[keyword]);
  }
}

// An argument that is a text (a path too) or None.
std::string TextOf(const py::object& given, const char* name) {
  // None becomes an empty text, and callers test with empty(), so an empty text passed by the
  // caller counts as not given too.
  if (given.is_none()) return {};
  if (py::isinstance<py::str>(given)) return given.cast<std::string>();
  // Path objects, such as those of pathlib, give their text through __fspath__.
  if (py::hasattr(given, "__fspath__")) return py::str(given.attr("__fspath__")()).cast<std::string>();
  throw py::type_error(std::string(name) + " is a text, not " + std::string(py::str(given.get_type().attr("__name__"))));
}

// Reads a switch strictly: None counts as False, and a number such as 1 raises TypeError instead
// of being taken as true.
bool FlagOf(const py::object& given, const char* name) {
  if (given.is_none()) return false;
  if (py::isinstance<py::bool_>(given) || py::str(given.get_type().attr("__name__")).cast<std::string>() == "bool_")
    return given.cast<bool>();
  throw py::type_error(std::string(name) + " is True or False, not " + std::string(py::str(given.get_type().attr("__name__"))));
}

// Lists and other sequences are refused, not converted. None is refused here as well, which
// matters because CallArguments counts an argument passed as None as present.
py::array ArrayOf(const py::object& given, const char* name) {
  if (!py::isinstance<py::array>(given))
    throw py::type_error(std::string(name) + " is a numpy array, not " + std::string(py::str(given.get_type().attr("__name__"))));
  return py::reinterpret_borrow<py::array>(given);
}

// The colour space of an image read(), which stands for its file's tag.
std::string TagOf(const py::object& image) {
  // A plain numpy array has no `info`, and an image that changed shape has None there; both give
  // an empty tag.
  const py::object info = py::getattr(image, "info", py::none());
  if (info.is_none()) return {};
  const py::object space = py::getattr(info, "colorspace", py::none());
  return space.is_none() ? std::string() : py::str(space).cast<std::string>();
}

// Separate() and Recombine() add these to the names they accept, and SetColour() reads them one by
// one. A keyword added here must be read there too, or it would be accepted and then have no
// effect.
const std::vector<std::string> ColourKeywords = {"colorconfig", "in_colorspace", "working_space", "out_colorspace"};

// Colour management from the keywords of --colorconfig, --in-colorspace,
// --working-space and --out-colorspace, when any is given.
void SetColour(varnel::Tool& tool, const CallArguments& arguments, const py::object& image) {
  varnel::ColourOptions colour;
  colour.colourConfig = TextOf(arguments.Get("colorconfig"), "colorconfig");
  colour.inColourSpace = TextOf(arguments.Get("in_colorspace"), "in_colorspace");
  colour.workingSpace = TextOf(arguments.Get("working_space"), "working_space");
  colour.outColourSpace = TextOf(arguments.Get("out_colorspace"), "out_colorspace");
  // Without any of the four keywords the tool is left alone. An image's own tag does not turn
  // colour management on by itself; it is read below once one of the keywords has asked for it.
  if (colour.colourConfig.empty() && colour.inColourSpace.empty() && colour.workingSpace.empty() && colour.outColourSpace.empty())
    return;
  // Recombine() may have no input image and then passes None, which leaves the tag unset.
  if (!image.is_none()) colour.inputTag = TagOf(image);
  tool.SetColour(colour);
}

// Runs in three stages: read and check the arguments with the GIL held, render with it released,
// then raise warnings and build the result with it held again. The arrays stay in local variables
// throughout, since the views given to the tool are bare pointers into their memory.
py::tuple Separate(const py::args& args, const py::kwargs& kwargs) {
  Borrowed tool;
  // The order here is the order in which the message for an unknown keyword lists the names.
  std::vector<std::string> named = {"mask", "mask_channel", "invert_mask", "mask_outputs"};
  named.insert(named.end(), ColourKeywords.begin(), ColourKeywords.end());
  named.push_back("out");
  const CallArguments arguments = ArgumentsOf(*tool.tool, "separate", args, kwargs, {"image"}, named);
  const py::object given = arguments.Get("image"), mask = arguments.Get("mask"), maskChannel = arguments.Get("mask_channel"),
                   maskOutputs = arguments.Get("mask_outputs"), out = arguments.Get("out");
  const bool invertMask = FlagOf(arguments.Get("invert_mask"), "invert_mask");
  bool flat = false;
  // `array` may be the caller's own array or a converted copy. Either way this variable keeps the
  // memory alive that `input` points into.
  const py::array array = AsFloatImage(ArrayOf(given, "image"), flat);
  const varnel::ImageView input = ViewOf(array);
  std::optional<varnel::EffectMask> effectMask;
  // Declared outside the block below because the mask's view points into it until Render() has
  // returned.
  py::array maskArray;
  if (!mask.is_none()) {
    maskArray = AsFloatMask(mask);
    // The optional stays empty without a mask, and Render() is then given a null pointer.
    effectMask.emplace();
    effectMask->image = ViewOf(maskArray);
    if (!maskChannel.is_none()) {
      if (!py::isinstance<py::str>(maskChannel)) throw py::type_error("mask_channel is a text: \"A\", \"R\", \"G\", \"B\" or \"luminance\"");
      effectMask->channel = maskChannel.cast<std::string>();
    }
    effectMask->invert = invertMask;
    effectMask->outputs = MaskOutputs(*tool.tool, maskOutputs);
  } else if (!maskOutputs.is_none() || !maskChannel.is_none() || invertMask) {
    // A mask setting without a mask is refused and not ignored, so that a forgotten mask= does not
    // pass for a render with one. invert_mask=False is the default and raises nothing.
    throw varnel::Error(varnel::Error::Usage, "mask_channel, invert_mask and mask_outputs need a mask (mask=)");
  }
  // Controls and colour come before Render(), which runs with whatever the tool has been set to.
  // From here on the borrowed tool carries this call's settings, until Give() resets it.
  SetControls(*tool.tool, arguments.Controls());
  SetColour(*tool.tool, arguments, given);
  // Comes before the outputs are made, as they are allocated from this layout.
  input.layout.Check();

  // Every output the tool declares, in its order.
  const std::vector<varnel::OutputInfo> declared = tool->Outputs();
  std::vector<py::array> images;
  std::vector<varnel::WritableImageView> views;
  py::tuple supplied;
  if (!out.is_none()) {
    // Any iterable is taken. The tuple holds references to its arrays, so those of a generator
    // stay alive through the render.
    supplied = py::tuple(out);
    if (supplied.size() != declared.size())
      throw py::value_error("out takes " + std::to_string(declared.size()) + " arrays, one for each output: (" +
                            OutputNames(*tool.tool) + ")");
  }
  for (size_t d = 0; d < declared.size(); ++d) {
    // A given array is compared with `array`, the converted image, so its shape must match down to
    // the missing channel axis of a two-dimensional one.
    images.push_back(out.is_none() ? py::array(NewImage(input.layout, flat)) : OutputArray(supplied[d], array, declared[d].id.c_str()));
    // The view points at numpy's memory and not at the vector's element, so it stays good when
    // `images` grows and moves its elements.
    views.push_back(WritableViewOf(images.back()));
  }
  // New arrays cannot overlap, so the test is made just for those the caller gave.
  if (!out.is_none()) CheckApart(images, declared);
  {
    // From here to the end of the block no Python object may be touched; the tool gets nothing but
    // views and the mask's settings. The block ends before Warn(), which needs the GIL again.
    py::gil_scoped_release released;
    tool->Render(input, views, effectMask ? &*effectMask : nullptr);
  }
  // Comes after the render, so when a filter turns a warning into an error, arrays given with out=
  // have already been written.
  tool.Warn();
  py::tuple returned(images.size());
  // Arrays given with out= are returned as the same objects, not as copies.
  for (size_t d = 0; d < images.size(); ++d) returned[d] = images[d];
  return returned;
}

// Follows the stages of Separate(), with two layers and an optional original image as inputs and
// one output. The shape of that output has to be worked out first, since it can differ from the
// shape of either layer.
py::array Recombine(const py::args& args, const py::kwargs& kwargs) {
  Borrowed tool;
  std::vector<std::string> named = {"input"};
  named.insert(named.end(), ColourKeywords.begin(), ColourKeywords.end());
  named.push_back("out");
  const CallArguments arguments = ArgumentsOf(*tool.tool, "recombine", args, kwargs, {"lowfreq", "highfreq"}, named);
  const py::object givenInput = arguments.Get("input"), out = arguments.Get("out");
  bool lowFlat = false, detailFlat = false, inputFlat = false;
  const py::array lowArray = AsFloatImage(ArrayOf(arguments.Get("lowfreq"), "lowfreq"), lowFlat);
  const py::array detailArray = AsFloatImage(ArrayOf(arguments.Get("highfreq"), "highfreq"), detailFlat);
  // Both are declared outside the block because `input` is a view into the memory of `inputArray`
  // and is used until Recombine() has returned.
  py::array inputArray;
  std::optional<varnel::ImageView> input;
  if (!givenInput.is_none()) {
    if (!py::isinstance<py::array>(givenInput)) throw py::type_error("input is a numpy array, the image the layers were made from");
    inputArray = AsFloatImage(py::reinterpret_borrow<py::array>(givenInput), inputFlat);
    input = ViewOf(inputArray);
  }
  const varnel::ImageView lowView = ViewOf(lowArray), detailView = ViewOf(detailArray);
  SetControls(*tool.tool, arguments.Controls());
  SetColour(*tool.tool, arguments, givenInput);
  lowView.layout.Check();

  varnel::PixelLayout layout = lowView.layout;
  // The library decides the channel count of the result from both images; 0 stands for no input.
  // The layout copied from lowfreq thus lends its height and width, and its strides play no part
  // in the new array.
  layout.channels = varnel::Tool::RecombinedChannels(lowView.layout.channels, input ? input->layout.channels : 0);
  // Reads as input ? inputFlat : (lowFlat && one channel). With an input the result follows its
  // shape; without one it is two-dimensional when lowfreq was and a single channel comes out.
  const bool flat = input ? inputFlat : lowFlat && layout.channels == 1;
  py::array result;
  if (out.is_none()) {
    result = NewImage(layout, flat);
  } else {
    // Made for its shape alone, so that OutputArray() can compare the given array with something.
    // It is freed at the end of this block, and the result goes into the caller's array.
    const py::array shape = NewImage(layout, flat);
    result = OutputArray(out, shape, "the output");
  }
  const varnel::WritableImageView view = WritableViewOf(result);
  {
    // As in Separate(), the tool works on views alone while other Python threads run, and the
    // arrays behind them are held by this function.
    py::gil_scoped_release released;
    tool->Recombine(lowView, detailView, input ? &*input : nullptr, view);
  }
  tool.Warn();
  return result;
}

// An attribute's value for the library: an int, a float or a text.
std::variant<int, float, std::string> AttributeValue(const std::string& name, const py::handle& value) {
  // Tested before int, because a Python bool is one as well: True is stored as 1.
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? 1 : 0;
  if (py::isinstance<py::int_>(value)) {
    const long long number = value.cast<long long>();
    // Python integers have no fixed size, so the range is tested on the wider type before the
    // cast: 2147483647 passes, 2147483648 is refused.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
      throw py::value_error("attributes: " + name + " = " + std::to_string(number) + " does not fit a 32-bit integer");
    return static_cast<int>(number);
  }
  // A Python float is a double and is narrowed here, so 0.1 is stored as about 0.1000000015.
  if (py::isinstance<py::float_>(value)) return static_cast<float>(value.cast<double>());
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  throw py::type_error("attributes: " + name + " is an int, a float or a str, not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

// Reads the file into a plain C++ buffer without the GIL, then copies it into a numpy array and
// attaches what the header said. Needs no tool from the pool.
py::object Read(const py::object& givenPath, const py::object& maxMemory) {
  const std::string path = TextOf(givenPath, "path");
  varnel::ReadOptions options;
  // Worked out before the GIL is released, since it inspects a Python object.
  options.maxMemory = MaxMemory(maxMemory);
  varnel::ImageBuffer buffer;
  varnel::ImageInfo info;
  {
    py::gil_scoped_release released;
    // Fills C++ objects alone. A failure leaves through the released block, whose end takes the
    // GIL back before the exception is turned into a Python one.
    buffer = varnel::ReadImage(path, info, options);
  }
  py::array_t<float> array({buffer.layout.height, buffer.layout.width, buffer.layout.channels});
  // Copies the buffer from front to back, so it must hold exactly height x width x channels
  // floats, packed in that order: 2 x 3 pixels of 4 channels are 24 floats.
  std::copy(buffer.pixels.begin(), buffer.pixels.end(), array.mutable_data());
  // Looks the two classes up on the module when called: DefineImageClasses() made them in Python,
  // so there is no C++ type for them.
  py::module_ module = py::module_::import("varnel");
  py::dict attributes;
  for (const auto& [name, value] : info.attributes)
    std::visit([&, key = py::str(name)](const auto& held) { attributes[key] = py::cast(held); }, value);
  // The library marks a missing tag with an empty text; Python callers get None for it, as for the
  // compression below.
  const py::object text = [](const std::string& value) { return value.empty() ? py::object(py::none()) : py::object(py::str(value)); }(info.colourSpace);
  const py::object compression = info.compression.empty() ? py::object(py::none()) : py::object(py::str(info.compression));
  py::object described = module.attr("ImageInfo")(buffer.layout.width, buffer.layout.height, info.channelNames, info.type, text,
                                             compression, attributes);
  // view() makes an Image over the same memory, without a second copy of the pixels. Its
  // __array_finalize__ runs now and finds no `info` on the plain array, so `info` has to be set
  // afterwards.
  py::object image = array.attr("view")(module.attr("Image"));
  image.attr("info") = described;
  return image;
}

// Has two ways out: with like= the file is laid out after another one and the function returns
// early, otherwise the options are put together from the keywords and from the image's own `info`.
// No tool is borrowed, so the list of controls given to CallArguments is empty.
void Write(const py::args& args, const py::kwargs& kwargs) {
  const CallArguments arguments("write", args, kwargs, {"path", "image"}, 2,
                                {"like", "type", "compression", "attributes", "colorspace"}, {});
  const std::string path = TextOf(arguments.Get("path"), "path");
  const py::object given = arguments.Get("image");
  bool flat = false;
  const py::array array = AsFloatImage(ArrayOf(given, "image"), flat);
  const varnel::ImageView image = ViewOf(array);
  const std::string like = TextOf(arguments.Get("like"), "like");
  varnel::WriteOptions options;
  options.dataType = TextOf(arguments.Get("type"), "type");
  options.compression = TextOf(arguments.Get("compression"), "compression");
  options.colourSpace = TextOf(arguments.Get("colorspace"), "colorspace");
  const py::object attributes = arguments.Get("attributes");
  if (!attributes.is_none()) {
    if (!py::isinstance<py::dict>(attributes)) throw py::type_error("attributes is a dict of names to int, float or str");
    for (const auto& [name, value] : py::reinterpret_borrow<py::dict>(attributes)) {
      // A key that is not a text is turned into one, so the key 1 is written as "1".
      const std::string key = py::str(name);
      options.attributes.emplace_back(key, AttributeValue(key, value));
    }
  }
  if (!like.empty()) {
    // The texts are tested for being empty, the dict for being None, so even an empty
    // attributes={} is refused next to like=.
    if (!options.dataType.empty() || !options.compression.empty() || !options.colourSpace.empty() || !attributes.is_none())
      throw py::value_error("write(): like= lays the file out as that file, its type, compression and metadata too: give "
                            "type, compression, colorspace and attributes without it");
    // Lives in this inner block, so the GIL is taken back before the function's arrays and
    // arguments are released.
    py::gil_scoped_release released;
    varnel::WriteImage(path, image, like);
    return;
  }
  // An image read() gives its further channels' names and its colour space.
  const py::object info = py::getattr(given, "info", py::none());
  if (!info.is_none()) {
    const auto names = py::getattr(info, "channelnames").cast<std::vector<std::string>>();
    // The first four channels are R, G, B and A by position, so just the names after them are
    // passed on: R, G, B, A, Z gives the one name Z. The count is compared with the image's
    // channels, so that names which do not fit them are not used.
    if (names.size() > 4 && static_cast<int>(names.size()) == image.layout.channels)
      options.extraNames.assign(names.begin() + 4, names.end());
    // A colorspace given in the call wins over the tag the image carries.
    if (options.colourSpace.empty()) options.colourSpace = TagOf(given);
  }
  // Declared last so that it is destroyed first: the GIL must be held again when the Python
  // objects above are let go.
  py::gil_scoped_release released;
  varnel::WriteImage(path, image, options);
}

// A missing number becomes None, so that callers can tell a control without a limit from one whose
// limit is 0.
py::object Optional(const std::optional<double>& value) { return value ? py::object(py::float_(*value)) : py::none(); }

// Borrows a tool just to read its declarations and copies them into fresh dicts and lists, so a
// caller that changes the result does not affect later calls.
py::dict Describe() {
  Borrowed tool;
  py::dict controls;
  for (const varnel::ControlInfo& control : tool->Controls()) {
    py::dict entry;
    entry["id"] = control.id;
    entry["name"] = control.name;
    entry["kind"] = control.kind;
    entry["size"] = control.size;
    entry["min"] = Optional(control.min);
    entry["max"] = Optional(control.max);
    entry["start"] = Optional(control.start);
    entry["entries"] = control.entries;
    entry["meaning"] = control.meaning;
    // Keyed by the same function that ControlKeywords() uses, so each key here is a keyword that
    // separate() and recombine() accept. The ID in its own spelling stays in the entry.
    controls[py::str(KeywordOf(control.id))] = entry;
  }
  py::list outputs;
  for (const varnel::OutputInfo& output : tool->Outputs()) {
    py::dict entry;
    entry["id"] = output.id;
    entry["meaning"] = output.meaning;
    entry["data"] = output.data;
    outputs.append(entry);
  }
  py::dict version;
  for (const auto& [name, value] : tool->Version()) version[py::str(name)] = value;
  py::dict description;
  description["class"] = tool->ClassID();
  description["file"] = tool->File();
  description["version"] = version;
  description["controls"] = controls;
  description["outputs"] = outputs;
  return description;
}

// The signature at the top is what help() shows, since pybind11's own is switched off. It is not
// derived from the code, so a change to the names in Separate() has to be made here too.
constexpr const char* SeparateDoc = R"(separate(image, *, mask=None, mask_channel=None, invert_mask=False, mask_outputs=None,
         colorconfig=None, in_colorspace=None, working_space=None, out_colorspace=None,
         out=None, **controls) -> (output, lowfreq, highfreq)

Returns (output, lowfreq, highfreq): the frequency separation of one image, in
process, as the command line's varnel makes it.

image: a numpy array of shape (height, width, channels) or (height, width). Channels by
    their count: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA, more: RGBA then further
    channels, passed through. float32 is read in place, whatever its strides (a view or
    a slice is not copied); other float types are converted to float32; unsigned
    integers are scaled by their range to 0..1 (uint8 / 255, uint16 / 65535). Other
    dtypes raise TypeError. Values are taken as premultiplied.
The tool's controls are keywords, each its ID lowercased, as describe() lists them; any
other keyword raises TypeError. Those of the frequency-separation tool:
high: blur size the detail is taken above, as a fraction of the image width (0.01 on a
    3840-wide frame is a sigma of 38.4 pixels), or a text of pixels such as "3px".
low: blur size of the tone layer (LowFreq), as high.
blend: detail strength; 0.5 with high == low gives the input back to float precision (default 1).
colorspace: "RGB" or "HSV" (or 0, 1): where detail and tone are recombined.
hue, sat, val: in HSV, whether Output takes that component from the recombined colour
    (True) or keeps the input's (False).
red, green, blue: whether Output's channel changes at all (False keeps the input's).
A setting left None keeps the tool's starting value; a setting is parsed as the
command line's --high, --low ... would be, and a value it refuses (NaN, "3px" for
blend, an unknown colour space) raises varnel.Error with the command line's message.
mask: None, or an effect mask as varnel --mask applies it: an array of the image's
    height and width, of shape (height, width), (height, width, 1) or a whole image
    (height, width, channels) with channels by the image's rule, converted as the image
    is (bool as 0 and 1). Another height or width raises varnel.Error (the command line
    resizes a mask file; an array is taken as it is). The masked outputs show the
    effect where the mask is 1 and the input where it is 0 (highfreq: neutral detail,
    0.5), mixed linearly between; values below 0 count as 0, above 1 as 1, NaN as 0.
mask_channel: the mask's channel, as --mask-channel: "A", "R", "G", "B" or "luminance"
    (0.2126 R + 0.7152 G + 0.0722 B; grey gives its value exactly), in any case
    (default None: alpha when the mask has it, 2 or 4 and more channels, else
    luminance, which is the value itself for a single channel).
invert_mask: use 1 - mask instead (a NaN still counts as 0 first, so it gives 1), as
    --invert-mask (default False).
mask_outputs: the outputs the mask applies to, as --mask-outputs: names among
    "output", "lowfreq" and "highfreq", as a sequence or one text separated by commas
    (default None: "output" only). An unknown name raises varnel.Error; mask_channel,
    invert_mask or mask_outputs without a mask too.
colorconfig, in_colorspace, working_space, out_colorspace: colour management, as
    --colorconfig, --in-colorspace, --working-space and --out-colorspace: the image is
    converted from its space to the working space before the tool runs, output and
    lowfreq from it to the output space after; highfreq is data and stays in the
    working space. colorconfig is an OpenColorIO config file (default None: $OCIO,
    else the image library's built-in "linear", "sRGB" and "Rec709"). The image's
    space is in_colorspace, else the colour space of the file an image of read() came
    from (its info.colorspace), else the config's default; the working and output
    spaces default to it. All None: no conversion. An unknown space raises
    varnel.Error (code 2) listing the config's; a config that does not load, code 3.
out: None, or three float32 arrays of the image's shape (views too) that the outputs
    are written into and returned, for a pipeline that reuses its buffers. Arrays that
    share memory with each other raise ValueError.

Returns three float32 arrays of the image's shape: output (the tone with the detail
added back), lowfreq (the tone) and highfreq (the detail, centred on 0.5). A setting
outside its slider's range (high=4: four image widths) is rendered as given, with
the command line's warning as a varnel.Warning (a UserWarning). The GIL is released
while the tool renders; calls from several threads run at once.)";

// As with SeparateDoc, the signature is written by hand and has to follow the names that
// Recombine() accepts.
constexpr const char* RecombineDoc = R"(recombine(lowfreq, highfreq, *, input=None, colorconfig=None, in_colorspace=None,
          working_space=None, out_colorspace=None, out=None, **controls) -> output

Returns output: the tool's Output rebuilt from its layers, edited or not, in
process, as the command line's `varnel recombine` makes it. Unedited layers of
separate() give back its output bit for bit.

lowfreq: the tone layer (separate()'s lowfreq), an array of shape (height, width,
    channels) or (height, width), converted as separate() converts an image.
highfreq: the detail layer (separate()'s highfreq, centred on 0.5), of the same
    height and width; its alpha is the output's when input is None.
input: None, or the image the layers were made from, of the same height and width.
    HSV mode (colorspace "HSV"), a red, green or blue that is False, and a colorspace
    other than RGB and HSV take values from it, so they need it: without it they raise
    varnel.Error, as the command line without --input does. The output also takes its
    further channels (beyond RGBA) from it.
The tool's controls are keywords, as separate() takes them:
colorspace, hue, sat, val, red, green, blue: the settings the layers were made with,
    as separate() takes them; None keeps the tool's starting value.
high, low, blend: taken so that separate()'s settings can be passed as they are;
    they do not enter (the blend is already in the detail), but a value they refuse
    raises varnel.Error as in separate().
colorconfig, in_colorspace, working_space, out_colorspace: the colour management the
    layers were made with, as separate() took it (as varnel recombine reads it from
    the layers' record): lowfreq is taken back from the output space to the working
    space, where highfreq was made, input from its space to it too, and the output
    converted to the output space.
out: None, or a float32 array of the output's shape (a view too) written into and
    returned.

Returns a float32 array of the input's shape when input is given, else of lowfreq's
height and width with its first channels up to 4 (colour and alpha). The GIL is
released while the layers are recombined.)";

}  // namespace

PYBIND11_MODULE(varnel, module) {
  module.doc() = "Varnel's frequency separation in process: separate() and recombine() on numpy arrays, read() and write() of image "
                 "files with varnel's reader and checked writer, describe() of the tool's declarations.";
  // Static because the translator below captures nothing and is called long after this function
  // has returned. As the type derives from ValueError, `except ValueError` catches the library's
  // errors along with the binding's own value errors.
  static py::exception<varnel::Error> error(module, "Error", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      // Rethrowing is how the type of the exception is found. One that is not a varnel::Error
      // leaves this function again, and pybind11 tries its next translator.
      if (pointer) std::rethrow_exception(pointer);
    } catch (const varnel::Error& failure) {
      // The exception carries the command line's exit code for it, as `code`.
      py::object value = py::reinterpret_borrow<py::object>(error.ptr())(failure.what());
      // The attribute is set on an instance made by hand, and PyErr_SetObject raises that very
      // instance. Raising by type and text would leave no place for the code.
      value.attr("code") = static_cast<int>(failure.GetCode());
      PyErr_SetObject(error.ptr(), value.ptr());
    }
  });
  // The signatures are the docstrings' first lines: the functions take (*args, **kwargs)
  // and read them with CallArguments.
  py::options options;
  // Applies to the functions defined while `options` is alive, so it must come before the def()
  // calls below.
  options.disable_function_signatures();
  module.attr("__version__") = VARNEL_VERSION;
  // Has to be set before a function that can call Warn() runs. The global keeps the new reference
  // it is given here and does not release it.
  WarningCategory = PyErr_NewExceptionWithDoc("varnel.Warning", "A warning of the tool's, with the command line's text.",
                                              PyExc_UserWarning, nullptr);
  if (!WarningCategory) throw py::error_already_set();
  // Borrowing adds a reference for the module, so the category stays valid for Warn() even if the
  // attribute is deleted from Python.
  module.attr("Warning") = py::reinterpret_borrow<py::object>(WarningCategory);
  // Read() needs both classes on the module by the time it is called.
  DefineImageClasses(module);
  module.def("separate", &Separate, SeparateDoc);
  module.def("recombine", &Recombine, RecombineDoc);
  // Unlike its neighbours, read() lets pybind11 sort its arguments: it takes a path and a limit,
  // no arrays. Whatever follows kw_only() has to be passed by name.
  module.def("read", &Read, py::arg("path"), py::kw_only(), py::arg("max_memory") = py::none(),
             "read(path, *, max_memory=None) -> varnel.Image\n\nReads an image file as varnel does: float32 of shape (height, "
             "width, channels), channels as separate() takes them (grey files 1 or 2, others RGB, then alpha, then further "
             "channels, with alpha 1 added when a file with further channels has none). The array is a varnel.Image, a numpy "
             "array with what the file told of it, a varnel.ImageInfo, as `info`: channelnames, format (the type), colorspace, compression "
             "and attributes (the header's metadata). The file is decoded in a child "
             "process under the command line's limits, so that a damaged or hostile file cannot end the interpreter: "
             "max_memory (bytes, or a text as --max-memory takes it: \"8G\", \"512M\", \"50%\"; default None: half of "
             "the physical memory, or of the control group's limit when lower), CPU and wall-clock time. Raises "
             "varnel.Error (code 3) for a file it cannot read, also when the image library crashes, hangs or runs out "
             "of memory on it.");
  // No py::arg here: Write() takes the raw args and kwargs and checks them with its own
  // CallArguments.
  module.def("write", &Write,
             "write(path, image, *, like=None, type=None, compression=None, colorspace=None, attributes=None)\n\n"
             "Writes an image with varnel's checked writer: the file takes its name only once complete and read back "
             "whole, and nothing is left under `path` on failure. With like=PATH it is laid out like that file (channels, "
             "types, windows, compression, metadata). Without, in the format of path's extension: type as -d takes it "
             "(\"uint8\", \"uint16\", \"half\", \"float\" ...; default float, or the format's nearest), "
             "compression as --compression (\"zip\", \"dwaa:45\"; default the format's), colorspace for its tag, and "
             "attributes, a dict of metadata (int, float or str) set as given. Channels by their count, named R, G, B, A "
             "(Y, A for grey); an image of read() gives the names of its further channels and its colour space. Raises "
             "varnel.Error: code 2 for a type or compression the format does not take, code 4 when it cannot be written.");
  module.def("describe", &Describe,
             "describe() -> dict\n\nThe tool's declarations: its class, plug-in file and version entries, its controls "
             "(keyed by the keyword separate() takes: id, name, kind, size, min, max, start, entries, meaning) and its "
             "outputs.");
}

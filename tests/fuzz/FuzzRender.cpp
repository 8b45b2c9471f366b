// A render of a small image (at most 64x64, any channel count the host takes) whose
// pixels and every control value come from the fuzz input, NaN, infinities and huge
// values included.
#include <cstdint>
#include <string>
#include <vector>

#include "host/DataTypes.h"
#include "tests/ToolHarness.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const int width = static_cast<int>(input.Below(65));
  const int height = static_cast<int>(input.Below(65));
  std::vector<std::string> extra(input.Below(4), "extra");
  static ToolHarness* harness = new ToolHarness();  // one tool, as a host keeps it
  for (const auto& control : harness->Tool().Inputs())
    if (control->Description.DataType == CLSID_DataType_Number()) control->SetValue(input.Take<double>());
  Ref<Image> source = MakeImage(width, height, [&](int, int, int) { return input.Take<float>(); }, extra);
  const bool connected = input.Below(8) != 0;
  harness->Connect(connected ? source.Get() : nullptr);
  // Nothing here may throw: any exception, like any crash, is a finding.
  auto request = harness->Render();
  const Image* output = harness->Out(*request, "Output");
  if (connected != (output != nullptr)) __builtin_trap();
  if (output && (output->Width() != width || output->Height() != height || output->Channels() != source->Channels()))
    __builtin_trap();
  harness->Connect(nullptr);
  return 0;
}

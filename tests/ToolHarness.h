#pragma once

#include <memory>
#include <string>

#include "host/Image.h"
#include "host/Operator.h"
#include "host/Request.h"
#include "host/ScriptVal.h"
#include "host/Tags.h"
#include "tests/HostRequest.h"
#include "tests/TestImages.h"
#include "tool/Quorlin.h"

// A tool object driven as the host drives it: settings by control ID, one render
// request at a time, outputs read back by ID.
class ToolHarness {
 public:
  ToolHarness() : tool_(nullptr, ScriptVal(), TagList()) {}

  Quorlin& Tool() { return tool_; }
  void Set(const std::string& id, double value) { tool_.FindInput(id)->SetValue(value); }
  void Connect(Image* image) { tool_.FindInput("Input")->Connect(image); }

  std::unique_ptr<Request> Render() {
    auto request = std::make_unique<Request>(tool_);
    tool_.Render(*request);
    return request;
  }

  Image* Out(const Request& request, const std::string& id) {
    return dynamic_cast<Image*>(request.GetOutputData(tool_.FindOutput(id)).Get());
  }
  bool IsSet(const Request& request, const std::string& id) { return request.IsOutputSet(tool_.FindOutput(id)); }

 private:
  Quorlin tool_;
};

// The host's blur of an image, asked for directly.
inline Ref<Image> HostBlur(const Image& source, double size) {
  const TagPair tags[] = {IntegerTag(Tag::BlurKind, GaussianBlurKind), DoubleTag(Tag::BlurXSize, size),
                          DoubleTag(Tag::BlurYSize, size), TagEnd};
  return MadeInRequest([&] { return source.BlurOfImageTagList(TagList(tags, false)); });
}

#include "host/Request.h"

namespace {
thread_local Request* activeRequest = nullptr;
}  // namespace

Parameter* Request::GetInputData(Input* input, int) {
  Ref<Parameter> value = input->Value();
  Parameter* raw = value.Get();
  if (raw) held_.push_back(std::move(value));
  return raw;
}

bool Request::SetOutputData(Output* output, Parameter* value) {
  outputs_[output] = Ref<Parameter>::Share(value);
  return true;
}

Ref<Parameter> Request::GetOutputData(const Output* output) const {
  auto found = outputs_.find(output);
  return found == outputs_.end() ? Ref<Parameter>() : found->second;
}

Image* Request::KeepNewImage(Image* image) {
  if (activeRequest) {
    Ref<Parameter> owned = Ref<Parameter>::Adopt(image);  // freed if the push fails
    activeRequest->held_.push_back(std::move(owned));
  }
  return image;
}

Request::Activation::Activation(Request& request) : previous_(activeRequest) { activeRequest = &request; }

Request::Activation::~Activation() { activeRequest = previous_; }

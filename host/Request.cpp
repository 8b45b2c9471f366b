/*
 * Callers get plain pointers from a request, and each stays valid because held_ keeps a reference
 * until the request is destroyed. The active request is tracked per thread.
 */
#include "host/Request.h"

namespace {
thread_local Request* activeRequest = nullptr;
}  // namespace

Parameter* Request::GetInputData(Input* input, int) {
  Ref<Parameter> value = input->Value();
  Parameter* raw = value.Get();
  if (raw) {
    std::lock_guard<std::mutex> lock(heldMutex_);
    held_.push_back(std::move(value));
  }
  return raw;
}

bool Request::SetOutputData(Output* output, Parameter* value) {
  // A second call for the same output replaces the first value. Null is stored too, so the output
  // still counts as set.
  outputs_[output] = Ref<Parameter>::Share(value);
  return true;
}

Ref<Parameter> Request::GetOutputData(const Output* output) const {
  auto found = outputs_.find(output);
  return found == outputs_.end() ? Ref<Parameter>() : found->second;
}

Request* Request::Active() { return activeRequest; }

Image* Request::Keep(Ref<Image> image) {
  Image* kept = image.Get();
  std::lock_guard<std::mutex> lock(heldMutex_);
  held_.push_back(Ref<Parameter>::Share(kept));  // the reference in `image` frees it if this throws
  return kept;
}

// Remembering the previous request lets activations nest.
Request::Activation::Activation(Request& request) : previous_(activeRequest) { activeRequest = &request; }

Request::Activation::~Activation() { activeRequest = previous_; }

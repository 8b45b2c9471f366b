#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "host/Image.h"
#include "host/Link.h"
#include "host/Parameter.h"
#include "host/RefObject.h"

class Operator;

// One render request to one operator. It holds a reference to everything fetched from
// it, to every image made while it is being processed, and to what its outputs were
// given, and lets them go when it is destroyed.
class Request {
 public:
  explicit Request(Operator& op) : operator_(op) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // An input's value for this request (the time argument is for hosts with animation and
  // is not used): a Number, a Text, or the connected Image (null if none).
  Parameter* GetInputData(Input* input, int time);
  // Gives an output its value (an image, or null for none) for this request; the
  // request keeps its own reference. Returns true.
  bool SetOutputData(Output* output, Parameter* value);

  // The host side: whether an output was given a value, and that value.
  bool IsOutputSet(const Output* output) const { return outputs_.count(output) != 0; }
  Ref<Parameter> GetOutputData(const Output* output) const;
  Operator& GetOperator() const { return operator_; }

  // The request being processed on this thread, or null.
  static Request* Active();
  // Takes over a newly made image (see ImageServices.h); returns it.
  Image* Keep(Ref<Image> image);

  // Marks a request as being processed on this thread for its lifetime.
  class Activation {
   public:
    explicit Activation(Request& request);
    ~Activation();
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

   private:
    Request* previous_;
  };

 private:
  Operator& operator_;
  std::mutex heldMutex_;  // chunks on several threads may make images at once
  std::vector<Ref<Parameter>> held_;
  std::map<const Output*, Ref<Parameter>> outputs_;
};

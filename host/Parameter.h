#pragma once

#include <string>

#include "host/RefObject.h"

// A value that flows into or out of an operator for one request.
class Parameter : public RefObject {};

class Number : public Parameter {
 public:
  explicit Number(double value) : Value(value) {}
  operator double() const { return Value; }
  const double Value;
};

class Text : public Parameter {
 public:
  explicit Text(std::string value) : Value(std::move(value)) {}
  const std::string Value;
};

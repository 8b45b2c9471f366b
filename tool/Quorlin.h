#pragma once

#include <cstddef>

#include "host/Operator.h"
#include "render/RenderState.h"

class Registry;
class Request;

// The frequency-separation tool: one image input, the "Settings" and "Channels" pages of
// controls, and the outputs "Output", "LowFreq" and "HighFreq".
class Quorlin : public ThreadedOperator {
 public:
  Quorlin(const Registry* registry, const ScriptVal& script, const TagList& tags);
  ~Quorlin() override;

  void Process(Request* request) override;
  void ProcessChunk(Request* request, int chunk) override;
  void CheckRequest(Request* request) override;
  size_t GetObjectSize() const override { return sizeof(Quorlin); }

 private:
  // Owned by the operator base; set once by the constructor.
  Input* InHigh;
  Input* InLow;
  Input* InBlend;
  Input* InColorspace;
  Input* InCredit;
  Input* InRed;
  Input* InBlue;
  Input* InGreen;
  Input* InHue;
  Input* InSat;
  Input* InVal;
  Input* InImage;

  Output* OutImage;
  Output* OutLowFreq;
  Output* OutHighFreq;

  RenderState State;
};

/*
 * Stores the pages, inputs and outputs a tool declares and runs its render requests. Render makes
 * the request active on its own thread, and DoMultiProcess repeats that on the threads running
 * chunks, so that images made in either place find their owner. A CheckRequest that throws keeps
 * Process from running.
 */
#include "host/Operator.h"

#include <optional>

#include "host/HostError.h"
#include "host/Request.h"
#include "host/ThreadPool.h"

const FuID ThreadedOperator::ClassID("ThreadedOperator");

namespace {
thread_local int addInputCallsBeforeFailure = 0;
}  // namespace

Operator::Operator(const Registry* registry, const ScriptVal&, const TagList& tags)
    : registry_(registry), tags_(tags) {}

Operator::~Operator() = default;

int Operator::AddControlPageTagList(const char* name, const TagList&) {
  pages_.emplace_back(name ? name : "");
  return static_cast<int>(pages_.size()) - 1;
}

Input* Operator::AddInputTagList(const FuID& name, const FuID& id, const TagList& tags) {
  // The count drops only while positive, so the injection fires once: with 2, the first call
  // declares its input, the second throws and leaves 0, and later calls work again.
  if (addInputCallsBeforeFailure > 0 && --addInputCallsBeforeFailure == 0)
    throw HostError(std::string("AddInputTagList: failure injected for test, declaring input \"") + id.Text() + "\"");
  // The page is the latest one added, or -1 before any. Inputs are held by pointer, so the address
  // returned stays valid as the vector grows.
  inputs_.push_back(std::make_unique<Input>(name, id, tags, static_cast<int>(pages_.size()) - 1));
  return inputs_.back().get();
}

Output* Operator::AddOutputTagList(const FuID& name, const FuID& id, const TagList& tags) {
  outputs_.push_back(std::make_unique<Output>(name, id, tags, static_cast<int>(pages_.size()) - 1));
  return outputs_.back().get();
}

void Operator::CheckRequest(Request*) {}

bool Operator::RegInit(Registry*) { return true; }

void Operator::RegCleanup(Registry*) {}

void Operator::FailAddInputAfter(int calls) { addInputCallsBeforeFailure = calls > 0 ? calls : 0; }

void Operator::Process(Request*) {}

void Operator::Render(Request& request) {
  // The mutex isn't recursive, so a tool must not call Render on itself from Process. The
  // activation is declared after the lock and so ends before the next request can enter.
  std::lock_guard<std::mutex> serialised(renderMutex_);
  Request::Activation active(request);
  CheckRequest(&request);
  Process(&request);
}

Input* Operator::FindInput(std::string_view id) const {
  // With duplicate IDs, the input declared first is the one found.
  for (const auto& input : inputs_)
    if (id == input->Description.ID.Text()) return input.get();
  return nullptr;
}

Output* Operator::FindOutput(std::string_view id) const {
  for (const auto& output : outputs_)
    if (id == output->Description.ID.Text()) return output.get();
  return nullptr;
}

void ThreadedOperator::DoMultiProcess(Request* request, int chunks) {
  if (chunks <= 0) return;
  ThreadPool::Global().ParallelFor(static_cast<size_t>(chunks), 0, [&](size_t begin, size_t end) {
    // One activation covers a whole batch of chunks and ends with it, also when a chunk throws. A
    // null request still runs the chunks, with none activated here.
    std::optional<Request::Activation> active;
    if (request) active.emplace(*request);
    for (size_t k = begin; k < end; ++k) ProcessChunk(request, static_cast<int>(k));
  });
}

void ThreadedOperator::ProcessChunk(Request*, int) {}

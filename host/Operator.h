#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/FuID.h"
#include "host/Link.h"
#include "host/ScriptVal.h"
#include "host/TagList.h"

class Registry;
class Request;

// The base of every tool. Its constructor declares pages, inputs and outputs; the host
// then answers render requests through Render, which calls the tool's Process.
class Operator {
 public:
  Operator(const Registry* registry, const ScriptVal& script, const TagList& tags);
  virtual ~Operator();
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  // Starts a new page of controls; inputs declared after it belong to it. Returns the
  // page's number, from 0.
  int AddControlPageTagList(const char* name, const TagList& tags);
  // Declares an input or an output. The operator owns it for its whole life.
  Input* AddInputTagList(const FuID& name, const FuID& id, const TagList& tags);
  Output* AddOutputTagList(const FuID& name, const FuID& id, const TagList& tags);

  // Called before Process; the base accepts every request.
  virtual void CheckRequest(Request* request);
  // Answers one render request. The base does nothing.
  virtual void Process(Request* request);
  // The size of the most derived object, for the host's memory accounting.
  virtual size_t GetObjectSize() const { return sizeof(Operator); }

  // The host side: runs CheckRequest and Process for one request on this thread. Images
  // made meanwhile belong to the request (see ImageServices.h). Requests to one operator
  // are answered one at a time, since a tool keeps its render state in the object; other
  // operators render at the same time.
  void Render(Request& request);

  // The base's registration hooks, which a record names under RegTag::RegInit and
  // RegTag::RegCleanup: the host calls RegInit once the plug-in that linked the record
  // has loaded (false refuses the class) and RegCleanup before that plug-in unloads. The
  // base accepts every class and has nothing to clean up.
  static bool RegInit(Registry* record);
  static void RegCleanup(Registry* record);

  // Test support: the calls-th AddInputTagList call from now on, on this thread, throws
  // a HostError instead of declaring its input; 0 turns that off.
  static void FailAddInputAfter(int calls);

  const Registry* GetRegistry() const { return registry_; }
  const std::vector<std::string>& Pages() const { return pages_; }
  const std::vector<std::unique_ptr<Input>>& Inputs() const { return inputs_; }
  const std::vector<std::unique_ptr<Output>>& Outputs() const { return outputs_; }
  Input* FindInput(std::string_view id) const;
  Output* FindOutput(std::string_view id) const;

 private:
  const Registry* registry_;
  TagList tags_;
  std::vector<std::string> pages_;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::mutex renderMutex_;
};

// An operator whose work splits into chunks that run on the host's thread pool.
class ThreadedOperator : public Operator {
 public:
  using Operator::Operator;

  static const FuID ClassID;

  // Calls ProcessChunk(request, k) once for every k in [0, chunks), spread over the
  // pool, each with the request active on its thread, and returns when all are done. The first exception a chunk threw is passed on
  // once the running chunks have stopped; chunks not yet started are then skipped.
  void DoMultiProcess(Request* request, int chunks);
  // One chunk of work. The base does nothing.
  virtual void ProcessChunk(Request* request, int chunk);

  size_t GetObjectSize() const override { return sizeof(ThreadedOperator); }
};

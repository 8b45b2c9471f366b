#include <typeinfo>

#include "host/Operator.h"
#include "host/Registry.h"
#include "host/ScriptInfo.h"
#include "host/Tags.h"
#include "tool/Quorlin.h"

namespace {

// The create function the host calls through the record. A new-expression whose
// constructor throws frees the object's memory before the exception passes on, and a
// failed allocation throws std::bad_alloc.
ThreadedOperator* NewQuorlin(const Registry* registry, const ScriptVal& script, const TagList& tags) {
  return new Quorlin(registry, script, tags);
}

}  // namespace

// The tool's registration: the static objects loading the plug-in makes, in this order.
// Unloading destroys them in the reverse order, the record first, so the class is never
// listed once what its record points to is gone.
namespace {

const FuID QuorlinClassID("Tavrin.Quorlin", true);

const ScriptInfoT<Quorlin> QuorlinScriptInfo(1, QuorlinClassID, "", "");

// The type pairing is a step, not an object; the flag only gives it a place in the
// order of static initialisation.
[[maybe_unused]] const bool QuorlinTypesPaired = (SetTypeInfo(typeid(Quorlin), typeid(ThreadedOperator)), true);

TagList QuorlinRegistryTags() {
  const TagPair tags[] = {
      FunctionTag(RegTag::RegInit, &Operator::RegInit),
      FunctionTag(RegTag::RegCleanup, &Operator::RegCleanup),
      IntegerTag(RegTag::ClassType, ClassTypes::Tool),
      TextTag(RegTag::BuildText, "Built: " __DATE__),
      PointerTag(RegTag::ParentClassID, &ThreadedOperator::ClassID),
      PointerTag(RegTag::ScriptInformation, &QuorlinScriptInfo),
      FunctionTag(RegTag::Create, &NewQuorlin),
      TextTag(RegTag::IconName, ":/ToolIcons/IDB_TILE_DISSOLVE"),
      TextTag(RegTag::Name, "Varnel"),
      TextTag(RegTag::Author, "Tavrin"),
      TextTag(RegTag::ShortName, "S_1"),
      TextTag(RegTag::Description, "Experimental Frequency Separation"),
      TagEnd,
  };
  return TagList(tags, false);
}

// Set up empty, then linked into the host's class registry by Registry::_Init.
Registry QuorlinRegistry(&ClassRegistry, QuorlinClassID, QuorlinRegistryTags());

}  // namespace

// A plug-in whose tool's constructor throws, for varnel's fault tests
// (tests/fault.cmake): THROWING_CLASS_ID is its class, and THROWS_STD_EXCEPTION says
// whether it throws a std::runtime_error or something that is no std::exception.
#include <cstddef>
#include <stdexcept>
#include <typeinfo>

#include "host/Operator.h"
#include "host/PluginVersion.h"
#include "host/Registry.h"
#include "host/ScriptInfo.h"
#include "host/Tags.h"

namespace {

// Static initialisers do the work at load. They build a tag list and link one record into
// ClassRegistry, so the class registers like a working one. The constructor runs only when the
// record's Create function is called, and the failure appears there.
class ThrowingTool : public ThreadedOperator {
 public:
  // The base is already built when the body throws, so its destructor runs and the memory from new
  // is freed; NewThrowingTool lets the exception through and returns no pointer.
  ThrowingTool(const Registry* registry, const ScriptVal& script, const TagList& tags)
      : ThreadedOperator(registry, script, tags) {
#if THROWS_STD_EXCEPTION
    throw std::runtime_error("the tool refuses to start");
#else
    throw 42;
#endif
  }
  size_t GetObjectSize() const override { return sizeof(ThrowingTool); }
};

ThreadedOperator* NewThrowingTool(const Registry* registry, const ScriptVal& script, const TagList& tags) {
  return new ThrowingTool(registry, script, tags);
}

// Nothing refers to this constant, so the used attribute keeps it in the object file.
[[gnu::used, gnu::section(VARNEL_PLUGIN_VERSION_SECTION)]] alignas(4) constexpr auto ThrowingVersionNote =
    MakePluginVersionNote(
        "FileDescription\0"
        "fault test plug-in\0"
        "APIVersion\0" THROWING_API_VERSION);

const FuID ThrowingClassID(THROWING_CLASS_ID, true);
const ScriptInfoT<ThrowingTool> ThrowingScriptInfo(1, ThrowingClassID, "", "");
[[maybe_unused]] const bool ThrowingTypesPaired = (SetTypeInfo(typeid(ThrowingTool), typeid(ThreadedOperator)), true);

TagList ThrowingRegistryTags() {
  const TagPair tags[] = {FunctionTag(RegTag::RegInit, &Operator::RegInit),
                          FunctionTag(RegTag::RegCleanup, &Operator::RegCleanup),
                          IntegerTag(RegTag::ClassType, ClassTypes::Tool),
                          PointerTag(RegTag::ScriptInformation, &ThrowingScriptInfo),
                          FunctionTag(RegTag::Create, &NewThrowingTool),
                          TextTag(RegTag::Name, THROWING_CLASS_ID),
                          TagEnd};
  return TagList(tags, false);
}

// Defined last because statics in one file are initialised in order of definition: the class ID,
// script information and type pairing are ready by then.
Registry ThrowingRegistry(&ClassRegistry, ThrowingClassID, ThrowingRegistryTags());

}  // namespace

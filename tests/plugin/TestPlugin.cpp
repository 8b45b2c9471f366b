// A small plug-in for the loader's tests, built several times (tests/plugin.cmake):
//   TEST_CLASS_ID     the class ID it registers
//   TEST_API_VERSION  its "APIVersion" entry; left undefined, the file has no version note
//   TEST_DECLINES     its RegInit hook declines the class
//   TEST_UNBOUND      it calls a function nothing defines, so binding every symbol at
//                     load fails
#include <cstddef>
#include <typeinfo>

#include "host/Operator.h"
#include "host/PluginVersion.h"
#include "host/Registry.h"
#include "host/ScriptInfo.h"
#include "host/Tags.h"

#if TEST_UNBOUND
void VarnelTestFunctionNothingDefines();
#endif

namespace {

class TestTool : public ThreadedOperator {
 public:
  using ThreadedOperator::ThreadedOperator;
  size_t GetObjectSize() const override { return sizeof(TestTool); }
};

ThreadedOperator* NewTestTool(const Registry* registry, const ScriptVal& script, const TagList& tags) {
  return new TestTool(registry, script, tags);
}

#if TEST_DECLINES
bool DeclineClass(Registry*) { return false; }
#endif

#if TEST_UNBOUND
[[gnu::used]] void CallNothing() { VarnelTestFunctionNothingDefines(); }
#endif

#ifdef TEST_API_VERSION
[[gnu::used, gnu::section(VARNEL_PLUGIN_VERSION_SECTION)]] alignas(4) constexpr auto TestVersionNote =
    MakePluginVersionNote(
        "FileDescription\0"
        "loader test plug-in\0"
        "APIVersion\0" TEST_API_VERSION);
#endif

const FuID TestClassID(TEST_CLASS_ID, true);
const ScriptInfoT<TestTool> TestScriptInfo(1, TestClassID, "", "");
[[maybe_unused]] const bool TestTypesPaired = (SetTypeInfo(typeid(TestTool), typeid(ThreadedOperator)), true);

TagList TestRegistryTags() {
#if TEST_DECLINES
  const auto regInit = &DeclineClass;
#else
  const auto regInit = &Operator::RegInit;
#endif
  const TagPair tags[] = {FunctionTag(RegTag::RegInit, regInit),
                          FunctionTag(RegTag::RegCleanup, &Operator::RegCleanup),
                          IntegerTag(RegTag::ClassType, ClassTypes::Tool),
                          PointerTag(RegTag::ScriptInformation, &TestScriptInfo),
                          FunctionTag(RegTag::Create, &NewTestTool),
                          TextTag(RegTag::Name, TEST_CLASS_ID),
                          TagEnd};
  return TagList(tags, false);
}

Registry TestRegistry(&ClassRegistry, TestClassID, TestRegistryTags());

}  // namespace

// Quorlin.plugin as the host sees it: what loading registers, what unloading withdraws,
// and the instances made through its record.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cctype>
#include <string_view>
#include <thread>
#include <typeinfo>

#include "host/HostError.h"
#include "host/PluginLoader.h"
#include "host/Registry.h"
#include "host/ScriptInfo.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tool/Quorlin.h"

namespace {

// Loads the built Quorlin.plugin through a real PluginLoader and follows it from registration to
// unloading. The fixture gives each test its own folder and loader, and Load returns the record
// from which the tests read tags or create instances. An instance made by Create goes back through
// Destroy before the unload that is meant to succeed, because a living instance keeps the file
// loaded. Rendering tests use this one colour, whose differing channel values make a swapped
// channel show up as a difference.
const FloatPixel Colour{0.25f, 0.5f, 0.75f, 1.0f, {}};

class QuorlinPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { folder.Add(QuorlinPlugin(), "Quorlin.plugin"); }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void; callers therefore
  // check the returned record for null themselves. The message is only evaluated on failure, when
  // there is a front() to read. It may be called again after UnloadAll, which gives a new record
  // to use in place of the old one.
  const Registry* Load() {
    const std::vector<std::string> messages = loader.LoadFolder(folder.Text());
    EXPECT_TRUE(messages.empty()) << messages.front();
    return loader.FindClass("Tavrin.Quorlin");
  }

  // Declared before the loader and so destroyed after it: the files are still in place while the
  // loader goes.
  TempFolder folder;
  PluginLoader loader;
};

// Tag values are 64-bit integers whatever they carry; going through uintptr_t brings them to
// pointer width before the cast.
const void* PointerOf(uint64_t value) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(value)); }
const char* TextOf(uint64_t value) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(value)); }

// "Built: " and a date as the compiler writes it: "Mmm dd yyyy", the day space-padded.
bool IsBuildText(std::string_view text) {
  const std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The cast matters because isdigit is undefined for negative values, which a plain char can
  // hold.
  auto digit = [&](size_t at) { return std::isdigit(static_cast<unsigned char>(text[at])) != 0; };
  // 18 is the 7 characters of "Built: " and the 11 of the date. Checking it first keeps every
  // fixed index below, up to 17, inside the text.
  if (text.size() != 18 || !text.starts_with("Built: ")) return false;
  // Month names are three letters each, so a real one starts at a multiple of 3: "Feb" is found at
  // 3, while "ebM" is found at 4 and refused.
  const size_t month = months.find(text.substr(7, 3));
  return month != std::string_view::npos && month % 3 == 0 && text[10] == ' ' && (text[11] == ' ' || digit(11)) &&
         digit(12) && text[13] == ' ' && digit(14) && digit(15) && digit(16) && digit(17);
}

TEST_F(QuorlinPluginTest, LoadingRegistersOneRecordWhoseTagsReadBackInOrder) {
  const Registry* record = Load();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(loader.Classes(), std::vector<const Registry*>{record});
  EXPECT_STREQ(record->ClassID().Text(), "Tavrin.Quorlin");
  EXPECT_EQ(loader.FileOf(record), (folder.Path() / "Quorlin.plugin").string());

  const std::vector<TagPair>& pairs = record->Pairs();
  // The host interface's numbers, written out rather than taken from Tags.h.
  const std::vector<uint32_t> tagOrder = {0x60000001, 0x60000002, 0x10000000, 0x30000008, 0x60000010, 0x60000005,
                                          0x60000000, 0x3000000f, 0x30000002, 0x30000003, 0x30000004, 0x30000005};
  // Must hold before the fixed indices 0 to 11 are used below.
  ASSERT_EQ(pairs.size(), tagOrder.size());
  for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i].Tag, tagOrder[i]) << "pair " << i;

  // Equal addresses mean that the plug-in bound to the host's own function and carries no copy of
  // it. The class ID of ThreadedOperator is compared by address below for the same reason.
  EXPECT_EQ(PointerOf(pairs[0].Value), reinterpret_cast<const void*>(&Operator::RegInit));
  EXPECT_EQ(PointerOf(pairs[1].Value), reinterpret_cast<const void*>(&Operator::RegCleanup));
  EXPECT_EQ(static_cast<int64_t>(pairs[2].Value), 3);
  EXPECT_TRUE(IsBuildText(TextOf(pairs[3].Value))) << TextOf(pairs[3].Value);
  EXPECT_EQ(PointerOf(pairs[4].Value), &ThreadedOperator::ClassID);
  EXPECT_NE(pairs[6].Value, 0u);
  EXPECT_STREQ(TextOf(pairs[7].Value), ":/ToolIcons/IDB_TILE_DISSOLVE");
  EXPECT_STREQ(TextOf(pairs[8].Value), "Varnel");
  EXPECT_STREQ(TextOf(pairs[9].Value), "Tavrin");
  EXPECT_STREQ(TextOf(pairs[10].Value), "S_1");
  EXPECT_STREQ(TextOf(pairs[11].Value), "Experimental Frequency Separation");

  const auto* script = static_cast<const ScriptInfo*>(PointerOf(pairs[5].Value));
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->Version(), 1u);
  EXPECT_EQ(script->Name(), "Tavrin.Quorlin");
  EXPECT_EQ(script->Description(), "");
  EXPECT_EQ(script->Help(), "");
  // Any address serves here, as both conversions are expected to hand back the pointer they were
  // given.
  int object = 0;
  EXPECT_EQ(script->ToScript(&object), &object);
  EXPECT_EQ(script->FromScript(&object), &object);

  const std::vector<std::pair<std::string, std::string>> version = {{"FileDescription", "Quorlin plugin"},
                                                                    {"FileVersion", "1, 0, 0, 0"},
                                                                    {"InternalName", "Quorlin"},
                                                                    {"OriginalFilename", "Quorlin.plugin"},
                                                                    {"ProductName", "Quorlin"},
                                                                    {"ProductVersion", "1, 0, 0, 0"},
                                                                    {"APIVersion", "7"}};
  EXPECT_EQ(loader.VersionOf(record), version);
}

// The order of the statics, seen through the host: made in the order the record needs
// them, and on unloading the record unlinked before what it points to is destroyed.
TEST_F(QuorlinPluginTest, UnloadingUnlinksTheRecordBeforeItsScriptInfoAndClassIDGo) {
  // Has to exist before Load, because the first events come from the plug-in's static
  // initialisers.
  LifecycleRecorder recorder;
  const Registry* record = Load();
  ASSERT_NE(record, nullptr);
  Operator* instance = loader.Create(record);
  // Copied into a string now, since the characters name() points to may lie in the plug-in's
  // memory and go with it.
  const std::string typeName = typeid(*instance).name();
  loader.Destroy(instance);
  loader.UnloadAll();
  EXPECT_EQ(loader.FindClass("Tavrin.Quorlin"), nullptr);
  EXPECT_TRUE(loader.Classes().empty());
  // The whole event list is compared, so creating and destroying the instance must add no event of
  // its own.
  const std::vector<std::string> expected = {
      "ScriptInfoMade Tavrin.Quorlin",  // made from the class ID's text, so the ID came first
      "TypesPaired " + typeName,       "RecordLinked Tavrin.Quorlin",
      "RecordUnlinked Tavrin.Quorlin", "ScriptInfoGone Tavrin.Quorlin",
  };
  EXPECT_EQ(recorder.Events(), expected);
}

TEST_F(QuorlinPluginTest, LoadsAgainAfterUnloading) {
  ASSERT_NE(Load(), nullptr);
  loader.UnloadAll();
  ASSERT_EQ(loader.FindClass("Tavrin.Quorlin"), nullptr);
  // The file really left memory: loading it again runs its static initialisers again.
  const Registry* record = Load();
  ASSERT_NE(record, nullptr);
  Operator* instance = loader.Create(record);
  EXPECT_LE(RenderConstant(*instance, 5, 3, Colour, 0.1, 0.2), 1e-5);
  loader.Destroy(instance);
}

TEST_F(QuorlinPluginTest, CreatesInstancesOfTheToolThroughTheRecord) {
  const Registry* record = Load();
  ASSERT_NE(record, nullptr);
  Operator* instance = loader.Create(record);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetRegistry(), record);
  // The plug-in reports its object's size and the test computes it from the header, so the two
  // must have been built with the same class layout.
  EXPECT_EQ(instance->GetObjectSize(), sizeof(Quorlin));
  // Looks up the pairing of the tool's type with its base that was made while the plug-in loaded.
  EXPECT_EQ(ParentTypeName(typeid(*instance).name()), std::optional<std::string>(typeid(ThreadedOperator).name()));
  EXPECT_LE(RenderConstant(*instance, 17, 9, Colour, 0.05, 0.1), 1e-5);
  loader.Destroy(instance);
}

// The constructor fails at its first, a middle and its last input; the address and
// leak sanitizers judge that nothing of the half-made object stays behind.
TEST_F(QuorlinPluginTest, AConstructorThatThrowsLeaksNothing) {
  const Registry* record = Load();
  ASSERT_NE(record, nullptr);
  for (int failingInput : {1, 6, 12}) {
    Operator::FailAddInputAfter(failingInput);
    try {
      // Destroy is reached only if Create does not throw, and the next line then reports the
      // missing failure.
      loader.Destroy(loader.Create(record));
      ADD_FAILURE() << "no failure at input " << failingInput;
    } catch (const HostError& error) {
      EXPECT_NE(std::string(error.what()).find("AddInputTagList"), std::string::npos) << error.what();
    }
  }
  // The setting is static, not tied to an instance, so it is put back before other tests create
  // theirs.
  Operator::FailAddInputAfter(0);
  // No instance was counted for the failures: the plug-in unloads.
  loader.UnloadAll();
  EXPECT_EQ(loader.FindClass("Tavrin.Quorlin"), nullptr);
}

TEST_F(QuorlinPluginTest, ManyInstancesOnSeveralThreads) {
  const Registry* record = Load();
  ASSERT_NE(record, nullptr);
  constexpr int Threads = 8;
  constexpr int InstancesPerThread = 40;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      std::vector<Operator*> alive;
      for (int i = 0; i < InstancesPerThread; ++i) {
        // Threads make no assertions of their own; good renders are counted in the atomic and
        // judged after the join.
        alive.push_back(loader.Create(record));
        // Some live on while others are made, and some render meanwhile.
        if (i % 8 == t % 8 && RenderConstant(*alive.back(), 7 + t, 3 + i % 5, Colour, 0.1, 0.3) <= 1e-5) ++good;
        // Every third round destroys the oldest instance. With 40 rounds that is 13 of them, at i
        // = 2, 5 and so on to 38, which leaves 27 for the loop after this one.
        if (i % 3 == 2) {
          loader.Destroy(alive.front());
          alive.erase(alive.begin());
        }
      }
      for (Operator* instance : alive) loader.Destroy(instance);
    });
  for (std::thread& thread : threads) thread.join();
  // Each thread renders when i and t agree modulo 8: thread 3 at 3, 11, 19, 27 and 35. That is 5
  // renders in each of 8 threads, 40 in all. The formula stays right while either constant is a
  // multiple of 8.
  EXPECT_EQ(good.load(), Threads * InstancesPerThread / 8);
  // Succeeds only if the loader's count of living instances came back to zero after all the
  // concurrent calls.
  loader.UnloadAll();
  EXPECT_EQ(loader.FindClass("Tavrin.Quorlin"), nullptr);
}

TEST_F(QuorlinPluginTest, StaysLoadedWhileAnInstanceLives) {
  const Registry* record = Load();
  ASSERT_NE(record, nullptr);
  Operator* instance = loader.Create(record);
  loader.UnloadAll();
  // The same record pointer must come back, which shows that the file was kept and not unloaded
  // and loaded again.
  EXPECT_EQ(loader.FindClass("Tavrin.Quorlin"), record);
  EXPECT_LE(RenderConstant(*instance, 6, 4, Colour, 0.1, 0.2), 1e-5);
  loader.Destroy(instance);
  // The first UnloadAll left the file in place, so it takes a second call once the instance is
  // gone.
  loader.UnloadAll();
  EXPECT_EQ(loader.FindClass("Tavrin.Quorlin"), nullptr);
}

}  // namespace

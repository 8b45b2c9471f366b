// The plug-in loader on folders holding more than Quorlin.plugin: what it refuses and
// how it says so, what it leaves alone, and the order it unloads in.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "host/PluginLoader.h"
#include "host/Registry.h"
#include "tests/plugin/PluginTestSupport.h"

namespace {

// Runs a table of folder contents through the loader: a row's files are copied or written into a
// new temporary folder and loaded together, then the returned messages and the classes left are
// compared with the row. Expected texts name files as "@name.plugin", which Expand turns into full
// paths once the folder exists. A LifecycleRecorder made before the loader shows which plug-in
// code ran and in what order. Three further tests stand outside the table, because they need the
// event order, another current folder or a folder that does not exist.
struct FolderCase {
  const char* name;
  // What the folder holds: a file name and the built file copied there, or text.
  std::vector<std::pair<std::string, fs::path>> plugins;
  // Altered copies of the library go here as well as plain text, since a std::string can carry NUL
  // bytes.
  std::vector<std::pair<std::string, std::string>> texts;
  // Each message expected, as the texts it holds ("@name" is that file's path).
  std::vector<std::vector<std::string>> messages;
  // The classes listed afterwards, each with the name of the file that registered it.
  std::map<std::string, std::string> classes;
  // A class whose file must be refused before any of its code runs.
  std::string neverRuns;
};

std::string BytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Stream buffer iterators take the bytes as they are, white space included; a file that cannot
  // be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Quorlin.plugin with the descriptor size of its version note changed.
std::string WithNoteDescriptorSize(uint32_t (*change)(uint32_t)) {
  std::string bytes = BytesOf(QuorlinPlugin());
  // The explicit length of 7 keeps the closing NUL in the searched name, so the word inside a
  // longer text does not match.
  const size_t name = bytes.find(std::string("Varnel\0", 7));
  // An ELF note begins with three 4-byte words (name size, descriptor size, type) and its name
  // follows at offset 12. The descriptor size is therefore 8 bytes before the name: for a name at
  // 512 it is at 504. Refusing a position below 12 also keeps the unsigned subtraction from
  // wrapping.
  if (name == std::string::npos || name < 12) return {};
  uint32_t size;
  std::memcpy(&size, bytes.data() + name - 8, sizeof(size));
  size = change(size);
  std::memcpy(bytes.data() + name - 8, &size, sizeof(size));
  return bytes;
}

// Quorlin.plugin is in every row, so each refusal must also leave a valid plug-in loaded. The file
// cut to 72 bytes keeps the whole 64-byte header of a 64-bit ELF file but only 8 bytes after it.
// In the duplicate row Quorlin.plugin has to load before SecondQuorlin.plugin, because the
// expected message names it as the holder of the class.
std::vector<FolderCase> FolderCases() {
  const auto quorlin = std::pair{std::string("Quorlin.plugin"), QuorlinPlugin()};
  const std::map<std::string, std::string> onlyQuorlin = {{"Tavrin.Quorlin", "Quorlin.plugin"}};
  return {
      {"a file that is not a plug-in", {quorlin}, {{"notes.plugin", "not a library\n"}},
       {{"@notes.plugin", "not a plug-in: not an ELF file"}}, onlyQuorlin, ""},
      {"a file cut short after its ELF header", {quorlin}, {{"Short.plugin", BytesOf(QuorlinPlugin()).substr(0, 72)}},
       {{"@Short.plugin", "not a plug-in: its program headers run past the file's end"}}, onlyQuorlin, ""},
      {"a version note larger than its segment", {quorlin},
       {{"Large.plugin", WithNoteDescriptorSize([](uint32_t size) { return size + 0x10000000u; })}},
       {{"@Large.plugin", "malformed note segment"}}, onlyQuorlin, ""},
      {"a version note whose last value is cut short", {quorlin},
       {{"Cut.plugin", WithNoteDescriptorSize([](uint32_t size) { return size - 2; })}},
       {{"@Cut.plugin", "malformed version note: a text runs past the note's end"}}, onlyQuorlin, ""},
      {"an unsupported APIVersion", {quorlin, {"OldInterface.plugin", TestPlugin("OldInterface")}}, {},
       {{"@OldInterface.plugin", "APIVersion \"6\" is not supported", "APIVersion \"7\""}}, onlyQuorlin,
       "Test.OldInterface"},
      {"no version information", {quorlin, {"Unversioned.plugin", TestPlugin("Unversioned")}}, {},
       {{"@Unversioned.plugin", "carries no version information"}}, onlyQuorlin, "Test.Unversioned"},
      {"a second record for a class ID", {quorlin, {"SecondQuorlin.plugin", TestPlugin("SecondQuorlin")}}, {},
       {{"@SecondQuorlin.plugin", "class \"Tavrin.Quorlin\" is already registered by @Quorlin.plugin",
         "not loaded"}},
       onlyQuorlin, ""},
      {"a symbol that cannot be bound", {quorlin, {"Unbound.plugin", TestPlugin("Unbound")}}, {},
       {{"@Unbound.plugin", "cannot be loaded", "VarnelTestFunctionNothingDefines"}}, onlyQuorlin, ""},
      {"a class its RegInit hook declines", {quorlin, {"Declining.plugin", TestPlugin("Declining")}}, {},
       {{"@Declining.plugin", "class \"Test.Declining\" declined registration", "not loaded"}}, onlyQuorlin, ""},
      {"names that do not end in .plugin, and subfolders",
       {quorlin, {"Quorlin.plugin.disabled", QuorlinPlugin()}, {"Zeta.plugin.txt", TestPlugin("Zeta")},
        {"Nested.plugin/Zeta.plugin", TestPlugin("Zeta")}},
       {{"readme.txt", "read me\n"}}, {}, onlyQuorlin, ""},
      {"two plug-ins", {{"Zeta.plugin", TestPlugin("Zeta")}, quorlin}, {}, {},
       {{"Tavrin.Quorlin", "Quorlin.plugin"}, {"Test.Zeta", "Zeta.plugin"}}, ""},
  };
}

std::string Expand(const std::string& text, const TempFolder& folder) {
  std::string expanded = text;
  for (size_t at; (at = expanded.find('@')) != std::string::npos;) {
    // The 7 is the length of ".plugin", so end lies just past the file name. Each "@" must have a
    // name ending in ".plugin" after it: "by @Quorlin.plugin" becomes "by " and that file's path
    // in the folder.
    size_t end = expanded.find(".plugin", at) + 7;
    expanded.replace(at, end - at, (folder.Path() / expanded.substr(at + 1, end - at - 1)).string());
  }
  return expanded;
}

TEST(PluginLoader, FolderCases) {
  for (const FolderCase& test : FolderCases()) {
    SCOPED_TRACE(test.name);
    TempFolder folder;
    for (const auto& [name, source] : test.plugins) folder.Add(source, name);
    for (const auto& [name, text] : test.texts) folder.AddText(name, text);

    // Made before the loader, so it sees the events of the first load and is destroyed after the
    // loader.
    LifecycleRecorder recorder;
    PluginLoader loader;
    const std::vector<std::string> messages = loader.LoadFolder(folder.Text());
    // The loop below indexes both lists with one counter, so their sizes must agree first. This
    // can fail with no message at all, hence the test before front().
    ASSERT_EQ(messages.size(), test.messages.size()) << (messages.empty() ? "" : messages.front());
    for (size_t i = 0; i < messages.size(); ++i)
      for (const std::string& part : test.messages[i])
        EXPECT_NE(messages[i].find(Expand(part, folder)), std::string::npos)
            << "message: " << messages[i] << "\nlacks: " << Expand(part, folder);

    std::map<std::string, std::string> classes;
    for (const Registry* record : loader.Classes())
      classes[record->ClassID().Text()] = fs::path(loader.FileOf(record)).filename().string();
    EXPECT_EQ(classes, test.classes);
    // The map compared bare file names; this checks the folder part of the same paths.
    for (const Registry* record : loader.Classes())
      EXPECT_EQ(fs::path(loader.FileOf(record)).parent_path(), folder.Path());

    // What is left works: a refused duplicate took nothing of the first record with it.
    if (const Registry* record = loader.FindClass("Tavrin.Quorlin")) loader.Destroy(loader.Create(record));

    loader.UnloadAll();
    EXPECT_TRUE(loader.Classes().empty());
    // Events are read after UnloadAll, so code run while loading or while unloading would both
    // show. Each event ends in its subject, so searching for the class ID is enough.
    if (!test.neverRuns.empty()) {
      for (const std::string& event : recorder.Events())
        EXPECT_EQ(event.find(test.neverRuns), std::string::npos) << "the refused file ran: " << event;
    }
  }
}

TEST(PluginLoader, UnloadsInReverseOrderOfLoading) {
  TempFolder folder;
  folder.Add(QuorlinPlugin(), "Quorlin.plugin");
  folder.Add(TestPlugin("Zeta"), "Zeta.plugin");
  LifecycleRecorder recorder;
  PluginLoader loader;
  ASSERT_TRUE(loader.LoadFolder(folder.Text()).empty());
  loader.UnloadAll();
  // Holds the linked events as well as the unlinked ones, so one comparison covers both orders.
  std::vector<std::string> unlinked;
  for (const std::string& event : recorder.Events())
    if (event.starts_with("RecordLinked ") || event.starts_with("RecordUnlinked ")) unlinked.push_back(event);
  const std::vector<std::string> expected = {"RecordLinked Tavrin.Quorlin", "RecordLinked Test.Zeta",
                                             "RecordUnlinked Test.Zeta", "RecordUnlinked Tavrin.Quorlin"};
  EXPECT_EQ(unlinked, expected);
}

TEST(PluginLoader, ARelativeFolderLoadsByAbsolutePath) {
  TempFolder folder;
  folder.Add(QuorlinPlugin(), "plugins/Quorlin.plugin");
  const fs::path previous = fs::current_path();
  fs::current_path(folder.Path());
  PluginLoader loader;
  const std::vector<std::string> messages = loader.LoadFolder("./plugins/");
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests in the temporary folder. FileOf is then asked from another current folder, where a
  // path kept relative would no longer match.
  fs::current_path(previous);
  ASSERT_TRUE(messages.empty()) << messages.front();
  const Registry* record = loader.FindClass("Tavrin.Quorlin");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(loader.FileOf(record), (folder.Path() / "plugins" / "Quorlin.plugin").string());
}

TEST(PluginLoader, AFolderThatCannotBeReadIsReported) {
  TempFolder folder;
  PluginLoader loader;
  const std::string missing = (folder.Path() / "missing").string();
  const std::vector<std::string> messages = loader.LoadFolder(missing);
  // Stops here unless there is exactly one message, as the next line reads messages[0].
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(missing + ": cannot read the plug-in folder"), std::string::npos) << messages[0];
  EXPECT_TRUE(loader.Classes().empty());
}

}  // namespace

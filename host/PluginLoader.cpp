/*
 * Checks, loads, tracks and unloads plug-in files behind PluginLoader. LoadFolder lists and sorts
 * the candidates and passes each to State::Load, which checks the version entries, opens the file
 * inside a RegistrationScope, runs the RegInit hooks and appends a Module. Create and Destroy keep
 * that Module's instance count, which UnloadAll reads to decide what may go. Two locks are
 * involved: the process-wide LoadingLock around code that loads or unloads, and each State's mutex
 * around its module list. Where both are needed, LoadingLock is taken first.
 */
#include "host/PluginLoader.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <mutex>

#include "host/HostError.h"
#include "host/Operator.h"
#include "host/PluginVersion.h"
#include "host/Registry.h"
#include "host/Tags.h"
#include "host/ThreadPool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fs = std::filesystem;

namespace {

// Loading and unloading run one file at a time in the process: static initialisers and
// destructors then link and unlink records with nothing else in between.
std::mutex& LoadingLock() {
  // Allocated and not deleted, so it still exists if a loader with static storage runs UnloadAll
  // during process exit.
  static auto* lock = new std::mutex();
  return *lock;
}

// Goes through u8string because a path built from a plain std::string is read in the platform's
// narrow encoding, which on Windows need not be UTF-8.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool IsPluginName(const fs::path& path) {
#ifdef _WIN32
  // Case is folded on Windows, so "Blur.PLUGIN" counts there; the other branch compares the exact
  // bytes.
  std::wstring name = path.filename().wstring();
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return name.ends_with(L".plugin");
#else
  return path.filename().native().ends_with(".plugin");
#endif
}

#ifdef _WIN32

using Handle = HMODULE;

std::string LastError() {
  // Read first, since later system calls may overwrite the thread's error code.
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `text`, hence the cast
  // and the LocalFree below. On failure the length is 0, and the result is just "error " and the
  // number.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", length);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  std::string result = "error " + std::to_string(code);
  if (!message.empty()) result += ": " + Utf8Path(fs::path(message));
  return result;
}

Handle Open(const fs::path& path, std::string& error) {
  // No error boxes for a missing dependency: the failure comes back as a message.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  // The altered search path finds the plug-in's own dependencies beside it.
  Handle handle = LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Fetched before the error mode is restored, as that call could replace the error code.
  if (!handle) error = LastError();
  SetThreadErrorMode(previousMode, nullptr);
  return handle;
}

void Close(Handle handle) { FreeLibrary(handle); }

#else

using Handle = void*;

Handle Open(const fs::path& path, std::string& error) {
  Handle handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its state when called, so it is called once and its text copied at once.
    const char* text = dlerror();
    error = text ? text : "the system's loader gave no reason";
    // dlerror names the file first; the message does already.
    const std::string prefix = path.native() + ": ";
    // For "/p/a.plugin: undefined symbol: f" this leaves "undefined symbol: f".
    if (error.starts_with(prefix)) error.erase(0, prefix.size());
  }
  return handle;
}

void Close(Handle handle) { dlclose(handle); }

#endif

}  // namespace

struct PluginLoader::State {
  struct Module {
    std::string path;
    Handle handle;
    VersionEntries version;
    // These point at static objects inside the loaded file, so they dangle once the handle is
    // closed.
    std::vector<Registry*> records;
    // Raised by Create and lowered by Destroy; UnloadAll leaves the file loaded while it is not 0.
    int instances = 0;
  };

  std::mutex mutex;  // guards modules and their instance counts
  std::vector<std::unique_ptr<Module>> modules;

  // Called with mutex held.
  Module* OwnerOf(const Registry* record) const {
    // Compares addresses and does not read the record, so a pointer to one already gone is
    // harmless here. Null means that no module of this loader holds it.
    for (const auto& module : modules)
      if (std::find(module->records.begin(), module->records.end(), record) != module->records.end())
        return module.get();
    return nullptr;
  }

  // Returns an empty string on success, otherwise a message that starts with the path.
  std::string Load(const fs::path& file);
};

namespace {

// Calls each record's RegCleanup hook; a hook's failure does not stop the others.
void CleanUp(const std::vector<Registry*>& records) {
  for (Registry* record : records) {
    auto cleanup = record->GetFunction<RegCleanupFunction>(RegTag::RegCleanup);
    try {
      if (cleanup) cleanup(record);
    } catch (...) {
    }
  }
}

// Calls each record's RegInit hook until one declines or fails, and returns why, or
// nothing when all accept; `initialised` gets the records that accepted.
std::string Initialise(const std::vector<Registry*>& records, std::vector<Registry*>& initialised) {
  for (Registry* record : records) {
    const std::string classID = record->ClassID().Text();
    auto init = record->GetFunction<RegInitFunction>(RegTag::RegInit);
    try {
      // A record without the hook counts as accepting. One that declines or throws is not added to
      // `initialised`, so its RegCleanup is not called.
      if (init && !init(record)) return "class \"" + classID + "\" declined registration (its RegInit hook)";
    } catch (const std::exception& failure) {
      return "class \"" + classID + "\" failed to register: " + failure.what();
    } catch (...) {
      return "class \"" + classID + "\" failed to register";
    }
    initialised.push_back(record);
  }
  return {};
}

}  // namespace

std::string PluginLoader::State::Load(const fs::path& file) {
  const std::string path = Utf8Path(file);
  VersionEntries version;
  try {
    version = ReadPluginVersion(path);
  } catch (const std::exception& error) {
    return path + ": " + error.what();
  }
  const std::string* api = FindVersionEntry(version, "APIVersion");
  if (!api) return path + ": its version information has no \"APIVersion\" entry";
  if (*api != HostAPIVersion)
    return path + ": APIVersion \"" + *api + "\" is not supported; this host loads APIVersion \"" +
           std::string(HostAPIVersion) + "\"";

  // Held until return, through the hooks and a possible Close. The mutex is not recursive, so a
  // RegInit hook must not load or unload plug-ins itself.
  std::lock_guard<std::mutex> loading(LoadingLock());
  std::string error;
  Handle handle = nullptr;
  std::vector<Registry*> records;
  std::vector<RegistrationScope::Refusal> refused;
  {
    // Must be open before Open runs the static initialisers, or their records would not be
    // credited to this file. The lists are copied because they end with the scope.
    RegistrationScope scope(path);
    handle = Open(file, error);
    records = scope.Linked();
    refused = scope.Refused();
  }
  if (!handle) return path + ": cannot be loaded: " + error;

  std::string refusal;
  for (const RegistrationScope::Refusal& duplicate : refused) {
    if (!refusal.empty()) refusal += "; ";
    refusal += "class \"" + duplicate.ClassID + "\" is already registered by " +
               (duplicate.RegisteredBy.empty() ? std::string("the host itself") : duplicate.RegisteredBy);
  }
  std::vector<Registry*> initialised;
  // Hooks run only when no class ID was refused, so a file with a duplicate gets neither RegInit
  // nor RegCleanup calls.
  if (refusal.empty()) refusal = Initialise(records, initialised);
  if (!refusal.empty()) {
    // If the second of three records declines, only the first is cleaned up. This comes before
    // Close, which takes the hooks' code away.
    CleanUp(initialised);
    Close(handle);
    return path + ": " + refusal + "; the file is not loaded";
  }

  auto module = std::make_unique<Module>();
  module->path = path;
  module->handle = handle;
  module->version = std::move(version);
  module->records = std::move(records);
  std::lock_guard<std::mutex> lock(mutex);
  modules.push_back(std::move(module));
  return {};
}

PluginLoader::PluginLoader() : state_(std::make_unique<State>()) {}

PluginLoader::~PluginLoader() { UnloadAll(); }

std::vector<std::string> PluginLoader::LoadFolder(const std::string& folder) {
  std::vector<std::string> messages;
  std::error_code failure;
  // Made absolute and normalised because loaded files are recognised by path text: "a/../plugins"
  // and "plugins" then give the same paths.
  const fs::path where = fs::absolute(PathOf(folder), failure).lexically_normal();
  std::vector<fs::path> files;
  fs::directory_iterator entries(where, failure);
  if (failure) {
    messages.push_back(Utf8Path(where) + ": cannot read the plug-in folder: " + failure.message());
    return messages;
  }
  for (const fs::directory_entry& entry : entries) {
    std::error_code ignored;
    // The error_code overload skips an entry that cannot be examined instead of throwing.
    if (IsPluginName(entry.path()) && entry.is_regular_file(ignored)) files.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting settles which of two files claiming the same class ID
  // registers first and which is refused.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });

  for (const fs::path& file : files) {
    {
      // Released before State::Load, which locks the same mutex to append its module.
      std::lock_guard<std::mutex> lock(state_->mutex);
      const std::string path = Utf8Path(file);
      if (std::any_of(state_->modules.begin(), state_->modules.end(),
                      [&](const auto& module) { return module->path == path; }))
        continue;
    }
    std::string message = state_->Load(file);
    if (!message.empty()) messages.push_back(std::move(message));
  }
  return messages;
}

const Registry* PluginLoader::FindClass(std::string_view classID) const { return ClassRegistry->Find(classID); }

std::vector<const Registry*> PluginLoader::Classes() const { return ClassRegistry->Records(); }

std::string PluginLoader::FileOf(const Registry* record) const {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (const State::Module* module = state_->OwnerOf(record)) return module->path;
  }
  // Covers linked records this loader does not hold, such as the host's own, whose file is empty.
  // Contains comes first so that a record already gone is not read.
  return record && ClassRegistry->Contains(record) ? record->File() : std::string();
}

std::vector<std::pair<std::string, std::string>> PluginLoader::VersionOf(const Registry* record) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const State::Module* module = state_->OwnerOf(record);
  return module ? module->version : VersionEntries();
}

Operator* PluginLoader::Create(const Registry* record) const {
  if (!record) throw HostError("Create: no class record given");
  // The record is only read once it is known to be linked, and so its file loaded.
  if (!ClassRegistry->Contains(record)) throw HostError("Create: the class record given is not registered");
  const char* classID = record->ClassID().Text();
  auto create = record->GetFunction<CreateFunction>(RegTag::Create);
  if (!create) throw HostError(std::string("Create: class \"") + classID + "\" has no create function");
  Operator* instance = create(record, ScriptVal{}, TagList());
  if (!instance) throw HostError(std::string("Create: the create function of class \"") + classID + "\" made nothing");
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Counted only once creation has succeeded, so a throwing or null-returning create function
  // leaves the count alone. Records outside this loader's modules are not counted.
  if (State::Module* module = state_->OwnerOf(record)) ++module->instances;
  return instance;
}

void PluginLoader::Destroy(Operator* instance) const {
  if (!instance) return;
  // Fetched while the instance still exists. The count drops only after the delete, so the file
  // stays loaded while the destructor's code runs.
  const Registry* record = instance->GetRegistry();
  delete instance;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (State::Module* module = state_->OwnerOf(record)) --module->instances;
}

void PluginLoader::UnloadAll() {
  // Pool threads may still be on a plug-in's code, and threads joined from a library's
  // static destructors can deadlock on the system loader's lock.
  ThreadPool::Global().Stop();
  std::lock_guard<std::mutex> loading(LoadingLock());
  // Modules are moved out under the mutex and closed after it is released, so hooks and static
  // destructors run without it held.
  std::vector<std::unique_ptr<State::Module>> unloading;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& modules = state_->modules;
    // With A, B, C loaded and an instance of B alive, C and then A are taken. Their slots become
    // null and are erased, leaving B for a later call.
    for (auto module = modules.rbegin(); module != modules.rend(); ++module)
      if ((*module)->instances == 0) unloading.push_back(std::move(*module));
    std::erase(modules, nullptr);
  }
  for (const auto& module : unloading) {
    CleanUp(module->records);
    Close(module->handle);
  }
}

#include "host/PluginVersion.h"

// QUORLIN_VERSION_ENTRIES: the string entries of Quorlin.rc, which the build turns into
// this header (cmake/VarnelPlugin.cmake, varnel_version_entries).
#include "QuorlinVersionEntries.h"

namespace {

// The Linux twin of the version resource: the note the host reads from the file
// before loading it.
[[gnu::used, gnu::section(VARNEL_PLUGIN_VERSION_SECTION)]] alignas(4) constexpr auto QuorlinVersionNote =
    MakePluginVersionNote(QUORLIN_VERSION_ENTRIES);

}  // namespace

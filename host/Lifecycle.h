#pragma once

#include <functional>
#include <string_view>

// What the host sees of a plug-in's static objects coming and going. Loading a plug-in
// makes its script information, pairs its types and links its registry records;
// unloading unlinks the records and destroys the script information, in the reverse
// order. The host reports each of these steps, in the order they happen, to one
// observer (diagnostics and tests watch the order through it).
enum class LifecycleEvent {
  ScriptInfoMade,  // subject: the class name the script information was made for
  ScriptInfoGone,  // subject: the same name, as the script information is destroyed
  TypesPaired,     // subject: the type name SetTypeInfo was given
  RecordLinked,    // subject: the class ID of a record linked into the class registry
  RecordRefused,   // subject: the class ID of a record refused, its ID already registered
  RecordUnlinked,  // subject: the class ID of a record unlinked as it is destroyed
};

const char* ToString(LifecycleEvent event);

using LifecycleObserver = std::function<void(LifecycleEvent event, std::string_view subject)>;

// Installs the observer (an empty one removes it) and returns the previous one. The
// observer runs on the thread that loads or unloads, with the host's lifecycle lock
// held, so it must not install observers itself.
LifecycleObserver ObserveLifecycle(LifecycleObserver observer);

// Called by the host's registry and script-information code.
void ReportLifecycle(LifecycleEvent event, std::string_view subject);

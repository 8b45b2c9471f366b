#pragma once

#include <string>
#include <vector>

class Operator;
class PluginLoader;
class Registry;

// Creates an instance of a registered class through the plug-in loader, as varnel and
// the library both do: a class no plug-in registers, or a constructor that throws, is a
// processing Failure naming the class (and the folders searched). `record` is set to
// the class's registry record, or null.
Operator* CreateTool(const PluginLoader& loader, const std::string& classID, const std::vector<std::string>& folders,
                     const Registry*& record);

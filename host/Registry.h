#pragma once
// Placeholder: the class registry record (Registry, ClassRegistry, Registry::_Init) is
// built with the plug-in loader.
class Registry;

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

// What the host's script layer knows of one class: the version of its script
// interface, its name, a description and a help reference (either may be empty), and
// how a script object and an instance convert into each other. A plug-in keeps one per
// class as a static object, which the class's registry record points to
// (RegTag::ScriptInformation).
class ScriptInfo {
 public:
  ScriptInfo(unsigned version, const char* name, const char* description, const char* help);
  ScriptInfo(const ScriptInfo&) = delete;
  ScriptInfo& operator=(const ScriptInfo&) = delete;

  unsigned Version() const { return version_; }
  const std::string& Name() const { return name_; }
  const std::string& Description() const { return description_; }
  const std::string& Help() const { return help_; }

  // The pointer a script object carries for an instance of the class, and the instance
  // for such a pointer.
  virtual void* ToScript(void* instance) const = 0;
  virtual void* FromScript(void* scriptObject) const = 0;

 protected:
  // Not virtual, and so not public: script information is a static object of its
  // derived type and is never destroyed through this base.
  ~ScriptInfo();

 private:
  unsigned version_;
  std::string name_;
  std::string description_;
  std::string help_;
};

// The script information of class T. Scripts are handed T's instances as they are, so
// both conversions return their argument unchanged.
template <class T>
class ScriptInfoT : public ScriptInfo {
 public:
  using Class = T;
  using ScriptInfo::ScriptInfo;

  void* ToScript(void* instance) const override { return instance; }
  void* FromScript(void* scriptObject) const override { return scriptObject; }
};

// Tells the script layer that `type` derives from `parent`. Types are kept by name, so
// a pairing stays harmless after the plug-in that made it unloads, and a plug-in that
// loads again makes the same pairing again.
void SetTypeInfo(const std::type_info& type, const std::type_info& parent);
// The name of the parent a type was paired with, by the type's name.
std::optional<std::string> ParentTypeName(std::string_view typeName);

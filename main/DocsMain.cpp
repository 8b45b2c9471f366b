// varnel-docs: the manual pages of varnel, varnel serve and varnel recombine and the
// bash completion of varnel, written at build time from the very rows --help prints and
// the option table the command line parses, with the tool loaded as varnel loads it.
// So the pages and the completion name what the program takes, and cannot drift from it.
//
//   varnel-docs --plugins DIR VERSION DATE FOLDER
//
// writes FOLDER/varnel.1, varnel-serve.1, varnel-recombine.1 and FOLDER/varnel (the
// completion, as bash-completion loads it by the command's name). Not installed.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli/Describe.h"
#include "cli/Recombine.h"
#include "frame/CommandLine.h"
#include "frame/LoadTool.h"
#include "frame/ToolOptions.h"
#include "frame/ToolSource.h"
#include "host/Link.h"
#include "serve/ServeCommand.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/HelpPage.h"

namespace {

// What an option takes, as the completion's table names it.
const char* KindName(OptionValue value) {
  // Without a default case, a compiler can warn when OptionValue gains a value that has no name
  // here. The names must match the arms of "case $kind" in the script that Completion writes.
  switch (value) {
    case OptionValue::None: return "none";
    case OptionValue::Any: return "any";
    case OptionValue::File: return "file";
    case OptionValue::Folder: return "folder";
    case OptionValue::Words: return "words";
  }
  return "any";
}

// Quotes a text for bash. Nothing can be escaped inside single quotes, so a quote in the text
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string SingleQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CompletedOption {
  OptionValue value = OptionValue::Any;
  std::vector<std::string> words;
};

// Every option of one command line (varnel, serve or recombine), by name.
using OptionTable = std::map<std::string, CompletedOption>;

// Collects varnel's own options first, then the tool's controls, its radius option and its image
// links. The map sorts by name, so equal input gives the same script text, and a later assignment
// to a name replaces the earlier one.
OptionTable VarnelOptions(const ToolOptions& tool) {
  OptionTable table;
  std::vector<std::string> types;
  for (const OwnOptionFacts& own : OwnOptionList()) {
    table[own.name] = {own.value, own.words};
    if (!own.shortName.empty()) table[own.shortName] = {own.value, own.words};
    // Kept for the per-output type options added at the end, which take the same words.
    if (own.name == "--data-type") types = own.words;
  }
  for (const ControlOption& control : tool.controls) {
    // A new entry starts as Any, and a control that is neither a combo nor a checkbox keeps that:
    // its value is free, so the completion offers nothing for it.
    CompletedOption& option = table[control.option];
    if (control.kind == ControlKind::Combo) {
      option = {OptionValue::Words, control.input->Description.ComboEntries};
    } else if (control.kind == ControlKind::Checkbox) {
      option = {OptionValue::Words, {"on", "off"}};
    }
  }
  if (tool.radius) table[tool.radius->value.option] = {OptionValue::Any, {}};
  for (const auto* links : {&tool.inputs, &tool.outputs})
    for (const LinkOption& link : *links) {
      // A link without an option name has nothing to complete, and an empty name would write a
      // case arm without a pattern, which bash rejects along with the rest of the script.
      if (link.option.empty()) continue;
      table[link.option] = {OptionValue::File, {}};
      if (!link.shortOption.empty()) table[link.shortOption] = {OptionValue::File, {}};
    }
  // An output whose option is --x also gets --x-type. Inputs get no such option.
  for (const LinkOption& link : tool.outputs)
    if (!link.option.empty()) table[link.option + "-type"] = {OptionValue::Words, types};
  return table;
}

// One case arm per option: its kind, and its words as a bash array.
std::string CaseArms(const OptionTable& table) {
  std::string text;
  for (const auto& [name, option] : table) {
    // A checkbox option --x gives the arm: --x) kind=words words=('on' 'off') ;; The name stands
    // unquoted as a case pattern, so it must hold no blanks or pattern characters.
    text += "      " + name + ") kind=" + KindName(option.value);
    // With no words the arm leaves out the array, and the empty one set at the top of
    // _varnel_option stands.
    if (!option.words.empty()) {
      text += " words=(";
      for (size_t w = 0; w < option.words.size(); ++w) text += (w ? " " : "") + SingleQuoted(option.words[w]);
      text += ")";
    }
    text += " ;;\n";
  }
  return text;
}

// Joins the names with single spaces, since compgen -W splits its list at blanks. The result lands
// between single quotes in the script, so a name must not contain one.
std::string Names(const OptionTable& table) {
  std::string text;
  for (const auto& [name, option] : table) text += (text.empty() ? "" : " ") + name;
  return text;
}

std::string Completion(const ToolOptions& tool) {
  const OptionTable varnel = VarnelOptions(tool);
  // Both subcommands start from a full copy of varnel's table, the tool's options included, and
  // only the differences follow. An option added to varnel therefore shows up in both unless it is
  // erased here.
  OptionTable serve = varnel, recombine = varnel;
  serve.erase("--describe");
  serve.erase("--version");
  serve["--listen"] = {OptionValue::Any, {}};
  recombine["--input"] = {OptionValue::File, {}};
  // The script's two functions work together through bash's dynamic scoping: _varnel declares kind
  // and words local, and _varnel_option, called from it, fills those very variables. For "varnel
  // --x=o" bash passes the words varnel, --x, = and o with cword 3; word 2 is the "=", so the
  // option is word 1, --x, and "o" is what gets completed. A kind of none, or an empty one for an
  // unknown option, matches no arm and falls through to option names or file names.
  std::string text =
      "# bash completion of varnel, varnel serve and varnel recombine: their options, the\n"
      "# values of those that take one of a few words (the tool's combo entries, on and off,\n"
      "# -d's types, --mask-channel's channels ...) and file names. Made by varnel-docs from\n"
      "# varnel's option table and the tool's declarations, when varnel was built.\n"
      "\n"
      "# _varnel_option COMMAND OPTION: sets kind (none, any, file, folder or words, and \"\"\n"
      "# for no option of COMMAND) and words.\n"
      "_varnel_option() {\n"
      "  kind='' words=()\n"
      "  case $1 in\n"
      "  serve)\n"
      "    case $2 in\n" +
      CaseArms(serve) +
      "    esac ;;\n"
      "  recombine)\n"
      "    case $2 in\n" +
      CaseArms(recombine) +
      "    esac ;;\n"
      "  *)\n"
      "    case $2 in\n" +
      CaseArms(varnel) +
      "    esac ;;\n"
      "  esac\n"
      "}\n"
      "\n"
      "_varnel() {\n"
      "  local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} command=varnel option='' kind words word\n"
      "  if [[ $cword -gt 1 && ( ${COMP_WORDS[1]} == serve || ${COMP_WORDS[1]} == recombine ) ]]; then\n"
      "    command=${COMP_WORDS[1]}\n"
      "  fi\n"
      "  # The option whose value this is: \"--option VALUE\", or \"--option=VALUE\", which bash\n"
      "  # splits into three words at the '='.\n"
      "  if [[ $cur == = && $cword -ge 2 ]]; then\n"
      "    option=${COMP_WORDS[cword - 1]} cur=''\n"
      "  elif [[ $cword -ge 3 && ${COMP_WORDS[cword - 1]} == = ]]; then\n"
      "    option=${COMP_WORDS[cword - 2]}\n"
      "  elif [[ $cword -ge 2 ]]; then\n"
      "    option=${COMP_WORDS[cword - 1]}\n"
      "  fi\n"
      "  COMPREPLY=()\n"
      "  if [[ $option == -* ]]; then\n"
      "    _varnel_option \"$command\" \"$option\"\n"
      "    case $kind in\n"
      "    file)\n"
      "      compopt -o filenames 2>/dev/null\n"
      "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      "      return ;;\n"
      "    folder)\n"
      "      compopt -o filenames 2>/dev/null\n"
      "      mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
      "      return ;;\n"
      "    words)\n"
      "      # Entries are taken in any case, as varnel takes them.\n"
      "      for word in \"${words[@]}\"; do\n"
      "        [[ ${word,,} == \"${cur,,}\"* ]] && COMPREPLY+=(\"$word\")\n"
      "      done\n"
      "      return ;;\n"
      "    any) return ;;\n"
      "    esac\n"
      "  fi\n"
      "  if [[ $cur == -* ]]; then\n"
      "    local names\n"
      "    case $command in\n"
      "    serve) names='" + Names(serve) + "' ;;\n"
      "    recombine) names='" + Names(recombine) + "' ;;\n"
      "    *) names='" + Names(varnel) + "' ;;\n"
      "    esac\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$names\" -- \"$cur\")\n"
      "    return\n"
      "  fi\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      "  if [[ $cword -eq 1 ]]; then\n"
      "    mapfile -t -O \"${#COMPREPLY[@]}\" COMPREPLY < <(compgen -W 'serve recombine' -- \"$cur\")\n"
      "  fi\n"
      "}\n"
      "complete -F _varnel varnel\n";
  return text;
}

// Writes beside the target and renames over it, so the target holds either its old text or the
// complete new one. The temporary file is in the same folder because a rename cannot cross file
// systems.
void Write(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    // Flushing here brings out errors the buffer still hides, which the destructor would swallow.
    // A file that failed to open is caught here too, as the stream is already in a failed state.
    if (!out.flush()) throw Failure(ExitCode::Output, path.string() + ": cannot write");
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  Console console;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The order is fixed: args[0] is --plugins, args[1] DIR, args[2] VERSION, args[3] DATE and
    // args[4] FOLDER.
    if (args.size() != 5 || args[0] != "--plugins")
      throw UsageError("usage: varnel-docs --plugins DIR VERSION DATE FOLDER");
    const std::string &version = args[2], &date = args[3];
    const std::filesystem::path folder = args[4];
    // Only the plug-in option and its folder go to varnel's own scanner; the other three arguments
    // are not part of its command line.
    const CommandLine first = ScanForLoading({args[0], args[1]});
    // Declared before the loaded tool and so destroyed after it.
    ToolSource source;
    const LoadedTool loaded = LoadTool(source, first, console);
    // Comes after loading, so a tool that fails to load leaves no new folder behind. A folder that
    // already exists is fine.
    std::filesystem::create_directories(folder);
    Write(folder / "varnel.1", ManPageText(MainHelpPage(&loaded.options, first.toolClass, ""), version, date));
    Write(folder / "varnel-serve.1", ManPageText(ServeHelpPage(), version, date));
    Write(folder / "varnel-recombine.1", ManPageText(RecombineHelpPage(&loaded.options), version, date));
    // The pages and the completion are written one by one, so a failure partway leaves the earlier
    // ones in place.
    Write(folder / "varnel", Completion(loaded.options));
    return 0;
  } catch (const Failure& failure) {
    console.Error(failure.what());
    // A Failure carries its own exit code; other standard exceptions, such as those from creating
    // the folder or renaming, end with 1 below.
    return static_cast<int>(failure.Code());
  } catch (const std::exception& error) {
    console.Error(error.what());
    return 1;
  }
}

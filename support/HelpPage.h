#pragma once

#include <string>
#include <vector>

#include "support/TextTable.h"

// A command's help, made once and shown two ways: as its --help prints it, and as its
// manual page (roff, man(7) macros). Both come from the same rows, so the page cannot
// drift from the program.
struct HelpPage {
  std::string name;     // the page's name: "varnel-serve"
  std::string summary;  // its NAME line after the dash: "the tool's panel in a browser"
  // The synopsis lines: "varnel serve INPUT [-o OUTPUT] ...".
  std::vector<std::string> usage;
  // Paragraphs before the options and after them, wrapped as --help prints them (the
  // page fills its own lines).
  std::vector<std::string> intro;
  std::vector<std::string> closing;
  // The options: a row's first cell is its term (an option and its argument: "--mask
  // FILE", "-q, --quiet"), the others what it does; a row with an empty term carries on
  // the one above it. A heading starts a group ("Outputs:").
  TextTable options;
  std::vector<std::string> seeAlso;  // other pages: "varnel-recombine"
};

// The text of --help: "usage: " and the synopsis, the opening paragraphs, the options
// as a table indented by two spaces, then the closing paragraphs.
std::string HelpPageText(const HelpPage& page);

// The manual page in section 1: NAME, SYNOPSIS, DESCRIPTION (the opening paragraphs),
// OPTIONS (each heading a subsection, each row a tagged paragraph whose cells are
// joined by "; "), NOTES (the closing paragraphs) and SEE ALSO. Options are set in
// bold and their arguments in italics; every '-' is a minus sign, so that options copy
// as typed. `date` and `version` go into its title line.
std::string ManPageText(const HelpPage& page, const std::string& version, const std::string& date);

/*
 * Turns one HelpPage into plain text or into roff. The plain text is joined as given, while for
 * roff the prose goes through Filled, and synopsis lines and option terms go through Words, which
 * has Word set the font of each word. These helpers escape what they are given, so they take raw
 * text and add their own font codes afterwards. The option rows become tagged paragraphs in one
 * pass that holds back a row's text until a new term, a heading or the end shows it is complete.
 */
#include "support/HelpPage.h"

#include <cctype>

namespace {

// Text as roff reads it literally: backslashes and minus signs escaped, and a line
// that would start with a control character guarded.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// Joins a paragraph into one input line: a line break kept inside it could leave a '.' at the
// start of a line, where roff would read a request.
std::string Filled(const std::string& paragraph) {
  std::string joined;
  for (const char c : paragraph) joined += c == '\n' ? ' ' : c;
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  std::string out = Escaped(joined);
  // Added after Escaped, which would turn the backslash of \& into \e.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// One word of a term or a synopsis: options (and the command's own words) in bold,
// the values they take in italics, brackets and commas as they are.
std::string Word(const std::string& word, bool command) {
  size_t begin = 0, end = word.size();
  while (begin < end && (word[begin] == '[' || word[begin] == '(')) ++begin;
  while (end > begin && (word[end - 1] == ']' || word[end - 1] == ',' || word[end - 1] == ')')) --end;
  // For "[--mask=FILE]," the core is "--mask=FILE"; the "[" before it and the "]," after it are
  // put back outside the font codes.
  const std::string core = word.substr(begin, end - begin);
  if (core.empty()) return Escaped(word);
  bool placeholder = false;
  for (const char c : core)
    if (std::isupper(static_cast<unsigned char>(c))) placeholder = true;
  const bool option = core[0] == '-';
  // One capital letter makes a placeholder: in a synopsis "varnel" is bold and "INPUT" italic,
  // while a lowercase word in an option term stays plain.
  std::string font = option || (command && !placeholder) ? "\\fB" : placeholder ? "\\fI" : "";
  // "-o OUTPUT" bold and italic; "tool options" plain.
  if (option) {
    const size_t equals = core.find('=');
    if (equals != std::string::npos)
      return Escaped(word.substr(0, begin)) + "\\fB" + Escaped(core.substr(0, equals)) + "\\fR=\\fI" +
             Escaped(core.substr(equals + 1)) + "\\fR" + Escaped(word.substr(end));
  }
  if (font.empty()) return Escaped(word);
  return Escaped(word.substr(0, begin)) + font + Escaped(core) + "\\fR" + Escaped(word.substr(end));
}

std::string Words(const std::string& text, bool command) {
  std::string out, word;
  // Does nothing without a pending word, so runs of spaces pass through unchanged.
  auto flush = [&] {
    if (!word.empty()) out += Word(word, command);
    word.clear();
  };
  for (const char c : text) {
    if (c == ' ') {
      flush();
      out += ' ';
    } else {
      word += c;
    }
  }
  // The last word has no space after it to flush it.
  flush();
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string Upper(const std::string& text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string WithoutColon(std::string text) {
  if (!text.empty() && text.back() == ':') text.pop_back();
  return text;
}

}  // namespace

std::string HelpPageText(const HelpPage& page) {
  std::string text;
  // Later synopsis lines are indented by seven spaces, the width of "usage: ".
  for (size_t line = 0; line < page.usage.size(); ++line) text += (line ? "       " : "usage: ") + page.usage[line] + "\n";
  if (!page.usage.empty()) text += "\n";
  for (const std::string& paragraph : page.intro) text += paragraph + "\n\n";
  text += page.options.Text("  ");
  for (const std::string& paragraph : page.closing) text += "\n" + paragraph + "\n";
  return text;
}

std::string ManPageText(const HelpPage& page, const std::string& version, const std::string& date) {
  std::string text = ".\\\" The help of " + page.name + " as a manual page, made from the program's own help.\n";
  text += ".TH " + Upper(page.name) + " 1 \"" + date + "\" \"varnel " + version + "\" \"User Commands\"\n";
  text += ".SH NAME\n" + Escaped(page.name) + " \\- " + Filled(page.summary) + "\n";
  text += ".SH SYNOPSIS\n";
  for (size_t line = 0; line < page.usage.size(); ++line) text += (line ? ".br\n" : "") + Words(page.usage[line], true) + "\n";
  if (!page.intro.empty()) {
    text += ".SH DESCRIPTION\n";
    for (size_t paragraph = 0; paragraph < page.intro.size(); ++paragraph)
      text += (paragraph ? ".PP\n" : "") + Filled(page.intro[paragraph]) + "\n";
  }
  text += ".SH OPTIONS\n";
  std::string body;  // the open row's text, written when the next row starts
  auto close = [&] {
    if (!body.empty()) text += Filled(body) + "\n";
    body.clear();
  };
  // Both kinds of line read cells[0], so each needs at least one cell.
  for (const TextTable::Line& line : page.options.Lines()) {
    if (line.heading) {
      close();
      text += ".SS \"" + Escaped(WithoutColon(line.cells[0])) + "\"\n";
      continue;
    }
    std::string cells;
    // Empty cells are skipped, so "a", "", "b" gives "a; b" without a doubled separator.
    for (size_t c = 1; c < line.cells.size(); ++c)
      if (!line.cells[c].empty()) cells += (cells.empty() ? "" : "; ") + line.cells[c];
    if (line.cells[0].empty()) {
      body += (body.empty() ? "" : " ") + cells;
      continue;
    }
    // The previous row's text must be out before this row's .TP starts a new paragraph.
    close();
    text += ".TP\n" + Words(line.cells[0], false) + "\n";
    // close() writes nothing for an empty body, which would leave the term without a paragraph.
    body = cells.empty() ? std::string("(no further text)") : cells;
  }
  // Writes the last row's text, which no later row or heading has closed.
  close();
  if (!page.closing.empty()) {
    text += ".SH NOTES\n";
    for (size_t paragraph = 0; paragraph < page.closing.size(); ++paragraph)
      text += (paragraph ? ".PP\n" : "") + Filled(page.closing[paragraph]) + "\n";
  }
  if (!page.seeAlso.empty()) {
    text += ".SH SEE ALSO\n";
    for (size_t other = 0; other < page.seeAlso.size(); ++other)
      text += "\\fB" + Escaped(page.seeAlso[other]) + "\\fR(1)" + (other + 1 < page.seeAlso.size() ? ",\n" : "\n");
  }
  return text;
}

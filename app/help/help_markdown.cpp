/*
 * Turns the user guide's Markdown into simple HTML, line by line, and leaves out the developer
 * sections. UserGuideHtml decides for each line whether a developer section is being skipped and
 * passes the other lines to Writer. Writer holds one open paragraph or list item, the current list
 * kind and a code block, and closes them when a heading, a blank line or another kind of block
 * arrives. Inline handles backtick code and double-star bold inside the gathered text and escapes
 * everything else.
 */
#include "app/help/help_markdown.h"

#include <sstream>
#include <vector>

namespace {

// Matched exactly against the text after "## ", with its leading spaces removed.
const char* const kDeveloperSections[] = {"Two commands", "Core files and debugging",
                                          "Whole-program tests", "The test run's time"};

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// `code` and **bold** inside a line; the rest escaped.
std::string Inline(const std::string& text) {
  std::string out;
  bool bold = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '`') {
      const size_t end = text.find('`', i + 1);
      if (end != std::string::npos) {
        out += "<code>" + Escape(text.substr(i + 1, end - i - 1)) + "</code>";
        i = end + 1;
        continue;
      }
    }
    // Each ** toggles bold. An unpaired one is closed at the end, so <b> is never left open.
    if (text.compare(i, 2, "**") == 0) {
      out += bold ? "</b>" : "<b>";
      bold = !bold;
      i += 2;
      continue;
    }
    out += Escape(std::string(1, text[i]));
    ++i;
  }
  if (bold) out += "</b>";
  return out;
}

std::string TrimLeft(const std::string& s) {
  const size_t at = s.find_first_not_of(' ');
  return at == std::string::npos ? std::string() : s.substr(at);
}

bool IsNumbered(const std::string& s, size_t* text_at) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // Needs digits, a dot and a space: "12. Item" gives text_at 4, while "12." and "12.Item" are no
  // list items.
  if (i == 0 || i + 1 >= s.size() || s[i] != '.' || s[i + 1] != ' ') return false;
  *text_at = i + 2;
  return true;
}

class Writer {
 public:
  void Line(const std::string& raw) {
    const std::string line = raw.size() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
    const std::string trimmed = TrimLeft(line);
    if (trimmed.empty()) {
      if (in_code_) {
        code_ += "\n";
      } else {
        EndParagraph();
      }
      return;
    }
    // Four leading spaces start a code block only outside lists and paragraphs. Inside them the
    // line is continuation text.
    if (line.compare(0, 4, "    ") == 0 && list_.empty() && paragraph_.empty()) {
      in_code_ = true;
      code_ += Escape(line.substr(4)) + "\n";
      return;
    }
    EndCode();
    // Image lines are dropped entirely.
    if (trimmed.compare(0, 2, "![") == 0) return;
    if (line[0] == '#') {
      EndAll();
      size_t level = 0;
      while (level < line.size() && line[level] == '#') ++level;
      // The heading level is capped at 3, so "#### Notes" becomes <h3>Notes</h3>.
      const std::string tag = "h" + std::to_string(level > 3 ? 3 : level);
      out_ << "<" << tag << ">" << Inline(TrimLeft(line.substr(level))) << "</" << tag << ">\n";
      return;
    }
    size_t text_at = 0;
    const bool bullet = line.compare(0, 2, "- ") == 0 || line.compare(0, 2, "* ") == 0;
    const bool numbered = IsNumbered(line, &text_at);
    if (bullet || numbered) {
      // Writes the previous item's text without closing the list, so consecutive items share one
      // list. A change between bullets and numbers closes it just below.
      EndParagraph(false);
      const std::string kind = bullet ? "ul" : "ol";
      if (list_ != kind) {
        EndList();
        list_ = kind;
        out_ << "<" << kind << ">\n";
      }
      item_open_ = true;
      paragraph_ = bullet ? line.substr(2) : line.substr(text_at);
      return;
    }
    if (!list_.empty() && line[0] != ' ' && !item_open_) EndList();
    if (!paragraph_.empty()) paragraph_ += " ";
    paragraph_ += trimmed;
  }

  std::string Finish() {
    EndAll();
    return out_.str();
  }

 private:
  void EndCode() {
    if (!in_code_) return;
    while (code_.size() > 1 && code_[code_.size() - 2] == '\n') code_.pop_back();
    out_ << "<pre>" << code_ << "</pre>\n";
    code_.clear();
    in_code_ = false;
  }
  // Closes the text gathered so far: a list item's or a paragraph's.
  void EndParagraph(bool close_list = true) {
    if (!paragraph_.empty()) {
      if (item_open_) {
        out_ << "<li>" << Inline(paragraph_) << "</li>\n";
      } else {
        out_ << "<p>" << Inline(paragraph_) << "</p>\n";
      }
    }
    paragraph_.clear();
    item_open_ = false;
    if (close_list) EndList();
  }
  void EndList() {
    if (list_.empty()) return;
    out_ << "</" << list_ << ">\n";
    list_.clear();
  }
  void EndAll() {
    EndCode();
    EndParagraph();
  }

  std::ostringstream out_;
  std::string paragraph_;
  std::string list_;
  bool item_open_ = false;
  bool in_code_ = false;
  std::string code_;
};

}  // namespace

bool IsDeveloperSection(const std::string& heading) {
  for (const char* name : kDeveloperSections) {
    if (heading == name) return true;
  }
  return false;
}

std::string UserGuideHtml(const std::string& markdown) {
  Writer writer;
  std::istringstream in(markdown);
  std::string line;
  bool skipping = false;
  while (std::getline(in, line)) {
    // A "## " heading turns skipping on or off by its name, and a "# " heading always ends it.
    // Deeper headings leave the current state alone, so a skipped section's subsections are
    // skipped too.
    if (line.compare(0, 3, "## ") == 0) skipping = IsDeveloperSection(TrimLeft(line.substr(3)));
    if (line.compare(0, 2, "# ") == 0) skipping = false;
    if (!skipping) writer.Line(line);
  }
  return writer.Finish();
}

// gxConfig: a text configuration file of "name=value" setting lines.
//
// File format (one setting per line):
//   - Lines end at LF; whatever follows a CR on a line is not part of it.
//   - A line is trimmed of white space at both ends. A line that then begins
//     with the comment character '#', a blank line and a line without the
//     separator "=" set nothing and are kept as they are.
//   - name: the text before the first "=", with its first blank removed
//     (exactly one blank, wherever it stands: "a = 1" names "a").
//   - value: the text after the first "=", without one leading blank; when
//     the first blank of the value is directly followed by '#', the value
//     ends at that blank ("1 # note" gives "1"; "two words # note" stays
//     whole).
//   - When the same name is set on several lines, the first line wins.
//
// Loading keeps, in file order, a name node and then a value node for every
// setting line. Changing a setting (SetString, SetInt) works on the file at
// the object's path whether or not it was loaded:
//   - Every line that sets the name (after its leading blanks and tabs: the
//     name, optional blanks or tabs, then "=") is cut after the name and
//     given "=" and the new value; its indentation stays, while the blanks
//     around "=", the old value and a comment on that line go. For this
//     step a line ending in a backslash continues onto the next line.
//     A line that loading reads as setting the name by the rules above
//     ("na me=1" names "name") is changed as well, to the name as given,
//     "=" and the new value after its indentation: otherwise the new value
//     would be appended behind it and never read.
//   - The whole file is then written again, every line ending in LF (a
//     file read with CR LF line ends is written back with LF), comments,
//     blank lines and order kept, into "<file>.tmp" (mode 0600), flushed to
//     disk and renamed over the file; a failure leaves the file as it was.
//   - When no line sets the name, "name=value" and LF are appended at the
//     end of the existing file (an LF is written first when the file does
//     not end with one); a missing file is not created.
// Names that are empty or hold "=", CR or LF, and values that hold CR or LF,
// are refused without touching the file.
#ifndef TULMORA_STORAGE_GX_CONFIG_H
#define TULMORA_STORAGE_GX_CONFIG_H

#include "storage/gx_list.h"
#include "storage/ustring.h"

// A node of a gxConfig: the text of one name or one value. The node's data
// pointer points at its own text.
class gxConfigListNode : public gxListNodeB {
 public:
  gxConfigListNode() : gxListNodeB(nullptr) { data = &text; }
  ~gxConfigListNode() override;

  UString text;
};

class gxConfig : public gxListB {
 public:
  // Empty list; separator "=", comment character '#', comments enabled. The
  // file is not read.
  explicit gxConfig(const char* fileName = nullptr);
  // Destroys every node.
  ~gxConfig() override;

  // Nodes are made only by NewLineNode: adds nothing and returns null.
  gxListNodeB* AddNode(void* data) override;

  // Stores the file name, then Reload. Its result.
  int Load(const char* fileName);
  // Reads the file and appends its settings to the list (the list is not
  // emptied first: Clear() before a reload). 1 when the file was read to its
  // end; 0 when it cannot be opened or read, or memory runs out.
  int Reload();

  // The value of the first setting, in file order, whose name equals name
  // (exact: same bytes, case-sensitive) or, without exact, contains it. A
  // pointer into the list, valid until the list changes; null when none.
  const char* GetString(const char* name, int exact = 1) const;
  // That value read with strtol in base 10 (leading white space allowed,
  // trailing text ignored); 0 when there is none, it holds no digits or is
  // outside the range of int.
  int GetInt(const char* name, int exact = 1) const;

  // Changes every line that sets name (the file is rewritten and the list
  // read again) and returns how many; when no line sets it, appends a line
  // and returns 1. 0 when refused, when the file cannot be read or written,
  // or when the change could not be saved (then nothing is appended).
  int SetString(const char* name, const char* value);
  // SetString with the value written as "%d".
  int SetInt(const char* name, int value);
  // The system's error number (errno) behind the last SetString or SetInt
  // that could not read or write the file (a full disk, a read-only file
  // system, no permission); 0 when it succeeded, was refused or failed
  // without one.
  int SystemError() const { return system_error_; }

  // The steps beneath the operations above.
  // Adds the name and value nodes of one file line (if it sets anything).
  // 1, or 0 when out of memory (then no node of the line is left).
  int ParseLine(const UString& line);
  // The name a file line sets as Reload reads it: the line trimmed at both
  // ends; a blank line, a comment or a line without the separator sets
  // nothing. 1 with name (and, in lead, how many bytes the trim took from
  // the line's start; in rest, the trimmed line's text after the separator)
  // when the line sets a name; 0 when it sets nothing; -1 when out of
  // memory.
  int ReadName(const UString& line, UString& name, std::uint32_t* lead = nullptr,
               UString* rest = nullptr) const;
  // A new node holding text, appended at the tail; null when out of memory.
  gxConfigListNode* NewLineNode(const UString& text);
  // Rewrites the lines that set name. The number of lines changed; 0 when
  // refused or no line sets it (nothing written); -1 when the file could not
  // be read completely or the change could not be saved (file unchanged).
  int ChangeValue(const char* name, const char* value);
  // Appends "name=value" LF to the existing file. 1 when written; 0 when
  // refused, when the file cannot be opened, or when a write, the flush or
  // the close failed (the file is then cut back to its old length). The list
  // is not changed.
  int AppendEntry(const UString& name, const UString& value);
  int AppendString(const char* name, const char* value);
  // Writes the texts of the nodes of lines, each followed by LF, as the
  // new contents of the file (temporary file, flush, rename). 1, or 0 with
  // the file unchanged and the temporary file removed.
  int SaveLines(const gxListB& lines);

  const UString& FileName() const { return fileName_; }
  const UString& Separator() const { return separator_; }
  int CommentChar() const { return commentChar_; }
  int CommentsEnabled() const { return commentsEnabled_; }

 private:
  // True when name and value may be written (see the refusals above).
  bool Acceptable(const char* name, std::uint32_t nameLength, const char* value,
                  std::uint32_t valueLength) const;

  UString fileName_;
  UString separator_;
  int commentChar_;
  int commentsEnabled_;
  int system_error_ = 0;
};

#endif  // TULMORA_STORAGE_GX_CONFIG_H

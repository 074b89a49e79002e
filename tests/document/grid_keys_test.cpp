// Which key pressed in the grid runs which cell command: the clipboard keys
// run Copy Cell, Cut Cell and Paste Cell; every other key (Ctrl+Shift+C is
// Copy Password, a menu accelerator) goes on to the grid.
#include <gtest/gtest.h>

#include "appservices/command_ids.h"
#include "document/window/crypt_db_document.h"

namespace {

struct KeyCase {
  int key;
  int modifiers;
  int command;
};

TEST(GridClipboardCommand, ClipboardKeysRunTheCellCommandsAndNothingElse) {
  const KeyCase cases[] = {
      {'C', wxMOD_CONTROL, kCmdCopyCell},
      {'c', wxMOD_CONTROL, kCmdCopyCell},
      {'X', wxMOD_CONTROL, kCmdCutCell},
      {'x', wxMOD_CONTROL, kCmdCutCell},
      {'V', wxMOD_CONTROL, kCmdPasteCell},
      {'v', wxMOD_CONTROL, kCmdPasteCell},
      {'C', wxMOD_CONTROL | wxMOD_SHIFT, wxID_NONE},
      {'U', wxMOD_CONTROL | wxMOD_SHIFT, wxID_NONE},
      {'V', wxMOD_CONTROL | wxMOD_ALT, wxID_NONE},
      {'C', wxMOD_NONE, wxID_NONE},
      {'V', wxMOD_SHIFT, wxID_NONE},
      {WXK_INSERT, wxMOD_SHIFT, wxID_NONE},
      {WXK_DELETE, wxMOD_NONE, wxID_NONE},
      {'A', wxMOD_CONTROL, wxID_NONE},
      {'Z', wxMOD_CONTROL, wxID_NONE},
      {WXK_RETURN, wxMOD_NONE, wxID_NONE},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(GridClipboardCommand(c.key, c.modifiers), c.command)
        << "key " << c.key << " modifiers " << c.modifiers;
  }
}

}  // namespace

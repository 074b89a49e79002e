// Which key pressed in the grid runs which cell command: every clipboard
// key the toolkit knows (Ctrl+C/X/V, Ctrl+Insert, Shift+Insert,
// Shift+Delete, the keypad's Insert and Delete too) runs Copy Cell, Cut
// Cell or Paste Cell; every other key (Ctrl+Shift+C is Copy Password, a menu
// accelerator) goes on to the grid.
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
      {WXK_INSERT, wxMOD_CONTROL, kCmdCopyCell},
      {WXK_NUMPAD_INSERT, wxMOD_CONTROL, kCmdCopyCell},
      {WXK_INSERT, wxMOD_SHIFT, kCmdPasteCell},
      {WXK_NUMPAD_INSERT, wxMOD_SHIFT, kCmdPasteCell},
      {WXK_DELETE, wxMOD_SHIFT, kCmdCutCell},
      {WXK_NUMPAD_DELETE, wxMOD_SHIFT, kCmdCutCell},
      {WXK_INSERT, wxMOD_NONE, wxID_NONE},
      {WXK_INSERT, wxMOD_CONTROL | wxMOD_SHIFT, wxID_NONE},
      {WXK_DELETE, wxMOD_NONE, wxID_NONE},
      {WXK_DELETE, wxMOD_CONTROL, wxID_NONE},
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

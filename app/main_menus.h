// The main window's menus, accelerators and tool bar, as tables.
//
// The tables are the one description of the commands a user sees; the menu
// bar and the tool bar are built from them (main_frame.cpp) and the tests
// read them.
#ifndef TULMORA_APP_MAIN_MENUS_H
#define TULMORA_APP_MAIN_MENUS_H

#include <cstddef>

class wxAcceleratorTable;
class wxMenuBar;
class wxToolBar;

enum class MenuEntryKind { kNormal, kCheck, kSeparator, kSubmenu };

struct MenuEntry {
  int id;              // -1 for a separator or a submenu (any id)
  const char* label;   // with its mnemonic and, after a tab, its shortcut
  const char* help;    // status bar help text
  const char* icon;    // 16-pixel icon of the icon set, or null
  MenuEntryKind kind;
  const struct MenuTable* submenu;  // for kSubmenu
};

struct MenuTable {
  const char* title;
  const MenuEntry* entries;
  std::size_t count;
};

// The eight menus of the menu bar, in order.
const MenuTable* MainMenus(std::size_t* count);

struct ToolEntry {
  int id;              // -1 for a separator
  const char* label;
  const char* icon;    // 24-pixel icon
  const char* short_help;
};

// The tools of the tool bar, in order, with separators.
const ToolEntry* MainTools(std::size_t* count);

struct AcceleratorEntry {
  int flags;    // wxACCEL_*
  int key_code; // WXK_* or a letter
  int id;       // a command id; kNextDocumentCommand / kPreviousDocumentCommand
};

// Placeholders in the accelerator table for the two document-switching
// commands, whose ids are reserved at run time.
constexpr int kNextDocumentCommand = -2;
constexpr int kPreviousDocumentCommand = -3;

// The accelerators that are not in the menu labels.
const AcceleratorEntry* ExtraAccelerators(std::size_t* count);

// Builds the menu bar from the tables (icons from the icon set).
wxMenuBar* CreateMainMenuBar();

// The accelerator table of the main window: the extra entries, with the
// placeholders replaced by the two reserved ids. (The shortcuts in the menu
// labels are the menus' own.)
wxAcceleratorTable CreateMainAccelerators(int next_document_id, int previous_document_id);

// The command of a keyboard shortcut of the main window (a shortcut in a
// menu label or an entry of the accelerator table, with the placeholders
// replaced by the two reserved ids), or wxID_NONE. key_code is a key event's
// code (letters upper case), modifiers its wxMOD_* flags.
int ShortcutCommand(int key_code, int modifiers, int next_document_id, int previous_document_id);

// The menu command of a shortcut that the input method of a focused text
// field would otherwise take for itself (GTK types a character by its code
// after Ctrl+Shift+U and swallows the keys that follow), or wxID_NONE. The
// main window runs these before the field sees the keys.
int ShortcutBeforeInputMethod(int key_code, int modifiers);

// Adds the tools to a new tool bar and lays it out.
void AddMainTools(wxToolBar* toolbar);

#endif  // TULMORA_APP_MAIN_MENUS_H

/*
 * Turns fixed tables of menu rows, tool rows and extra accelerators into the main window's menu
 * bar, tool bar and accelerator table. Menu rows may point to a submenu table, which CreateMenu
 * builds recursively. A shortcut is written once, after a tab in a menu label, and ShortcutCommand
 * parses those labels on its first call to map a pressed key back to its command. The
 * document-switching rows use placeholder ids that the caller replaces with the ids it reserved,
 * both in CreateMainAccelerators and in ShortcutCommand. The Main* accessors hand out the static
 * tables with their element counts.
 */
#include "app/main_menus.h"

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <cstring>
#include <vector>

#include "appservices/command_ids.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/window_fit.h"

namespace {

// One-letter aliases of the entry kinds keep each table row on one line; S is used only through
// TLMR_SEPARATOR.
constexpr MenuEntryKind N = MenuEntryKind::kNormal;
constexpr MenuEntryKind C = MenuEntryKind::kCheck;
constexpr MenuEntryKind S = MenuEntryKind::kSeparator;

// A separator row has id -1 and no label, help, icon or submenu; CreateMenu acts on its kind
// alone, and ShortcutCommand skips it because its label is null.
#define TLMR_SEPARATOR {-1, nullptr, nullptr, nullptr, S, nullptr}
// Element count of a real array; given a pointer it would divide the pointer's size instead.
#define TLMR_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Row fields in order: id, label, help, icon name, kind, submenu. Text after the tab in a label is
// the shortcut that wx shows and that ShortcutCommand parses; the icon is loaded at 16 pixels, and
// only for normal rows.
const MenuEntry kFileMenu[] = {
    {kCmdNewDatabase, "&New Database...\tCtrl+N", "Create a new database", "new_db", N, nullptr},
    {kCmdOpenDatabase, "&Open Database...\tCtrl+O", "Unlock and open an existing database", "open", N, nullptr},
    {kCmdLock, "&Lock\tCtrl+Shift+L", "Close every open database and wipe the keys", "lock", N, nullptr},
    TLMR_SEPARATOR,
    {kCmdImportCsv, "&Import CSV File...", "Import a CSV file into this database", nullptr, N, nullptr},
    {kCmdExportCsv, "&Export To CSV File...", "Export this database to a CSV file", nullptr, N, nullptr},
    {kCmdCreateCsvTemplate, "Create CSV &Template...", "Create an import/export CSV template", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdBackupDatabase, "&Backup Database...", "Create a backup copy of this database", nullptr, N, nullptr},
    {kCmdMergeDatabase, "&Merge Database...", "Merge an existing database with this database", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdTestDatabase, "Te&st Database", "Test the current database", nullptr, N, nullptr},
    {kCmdRebuildDatabase, "&Rebuild Database", "Rebuild the current database", nullptr, N, nullptr},
    {kCmdRebuildDatabaseConfig, "Rebuild Database &Config", "Rebuild the current database config header", nullptr, N, nullptr},
    {kCmdUpgradeDatabaseFormat, "&Upgrade Database Format...", "Upgrade the current database to format v2 with stronger encryption", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdViewDatabaseStats, "View Database Stat&s", "Display the current database statistics", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdPrint, "&Print...\tCtrl+P", "Print the database to a selected printer", "print", N, nullptr},
    {kCmdPrintPreview, "Print Pre&view", "Preview the document before printing", nullptr, N, nullptr},
    {kCmdPageSetup, "Pa&ge Setup...", "Setup the page options", nullptr, N, nullptr},
    {kCmdPrinterSetup, "Printer Setu&p...", "Setup the printer options", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdExit, "E&xit\tCtrl+Q", "Exit this program", nullptr, N, nullptr},
};

const MenuEntry kEditMenu[] = {
    {kCmdUndo, "&Undo\tCtrl+Z", "Undo the last record change", "undo", N, nullptr},
    {kCmdRedo, "&Redo\tCtrl+Y", "Redo the last undone record change", "redo", N, nullptr},
    TLMR_SEPARATOR,
    {kCmdCopyCell, "&Copy Cell\tCtrl+C", "Copy cell to clipboard", "copy", N, nullptr},
    {kCmdCutCell, "Cu&t Cell\tCtrl+X", "Cut cell and copy to clipboard", nullptr, N, nullptr},
    {kCmdPasteCell, "&Paste Cell\tCtrl+V", "Paste cell from clipboard", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdClearClipboard, "C&lear Clipboard\tCtrl+L", "Clear all text from the clipboard", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdSearchRecords, "&Search Records\tCtrl+F", "Move to the search box", "find", N, nullptr},
    TLMR_SEPARATOR,
    {kCmdPreferences, "Pr&eferences...", "Edit user preferences", "preferences", N, nullptr},
};

// Alt+letter shortcuts; ShortcutCommand matches them only when Alt is the sole modifier held.
const MenuEntry kRecordsMenu[] = {
    {kCmdFind, "&Find...\tAlt+F", "Find an object in the database", "find", N, nullptr},
    TLMR_SEPARATOR,
    {kCmdAddRecord, "&Add Record...\tAlt+A", "Add a record to the database", "add_record", N, nullptr},
    {kCmdEditRecord, "&Edit Record...\tAlt+C", "Change the selected record", "edit", N, nullptr},
    {kCmdDeleteRecord, "&Delete Record\tAlt+D", "Delete the selected record", "delete", N, nullptr},
    TLMR_SEPARATOR,
    {kCmdCopyUsername, "Copy &Username\tCtrl+Shift+U", "Copy the username of the selected record", "copy_user", N, nullptr},
    {kCmdCopyPassword, "Copy &Password\tCtrl+Shift+C", "Copy the password of the selected record", "password", N, nullptr},
    {kCmdOpenWebsiteLink, "Open &Website Link\tCtrl+Shift+O", "Open the website link of the selected record", "open_link", N, nullptr},
    TLMR_SEPARATOR,
    {kCmdDisplayRecords, "Dis&play Records...", "Show the records one at a time", nullptr, N, nullptr},
};

// Reached only through the submenu row at the end of kViewMenu, which is also how ShortcutCommand
// finds its rows.
const MenuEntry kGridAppearanceMenu[] = {
    {kCmdViewRowLabels, "View Row Labels", "View the database row labels", nullptr, N, nullptr},
    {kCmdViewColumnLabels, "View Column Labels", "View the database column labels", nullptr, N, nullptr},
    {kCmdAutoSizeCells, "Auto size cells", "Auto size cells to fit content", nullptr, N, nullptr},
    {kCmdDisableAutoSize, "Disable auto size", "Disable cell auto size when database is opened", nullptr, N, nullptr},
    {kCmdToggleCellOverflow, "Toggle cell overflow", "Allow cell content to overflow to next cell", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdToggleGridLines, "Toggle grid lines", "View database grid lines", nullptr, N, nullptr},
    {kCmdGridLineColour, "Grid line color...", "Set the grid line color lines", nullptr, N, nullptr},
    {kCmdGridBackgroundColour, "Grid background color...", "Set the grid background color for all cells", nullptr, N, nullptr},
    {kCmdGridLabelBackgroundColour, "Grid label background color...", "Set the grid label background color", nullptr, N, nullptr},
    {kCmdGridLabelTextColour, "Grid label text color...", "Set the grid label text color", nullptr, N, nullptr},
    {kCmdGridLabelFont, "Grid label font...", "Set the grid label font", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdGridTextColour, "Grid text color...", "Set the grid text color for all cells", nullptr, N, nullptr},
    {kCmdGridTextFont, "Grid text font...", "Set the grid text font for all cells", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdToggleSkipLines, "Toggle skip lines", "View database skip lines", nullptr, N, nullptr},
    {kCmdSkipLineColour, "Skip line color...", "Set the skip line color lines", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdHyperlinkTextColour, "Hyperlink text color...", "Set the hyperlink text color for all cells", nullptr, N, nullptr},
    {kCmdHyperlinkTextFont, "Hyperlink text font...", "Set the hyperlink text font for all cells", nullptr, N, nullptr},
};

// Table of title, rows and row count; the count must match the array, so it comes from TLMR_COUNT.
const MenuTable kGridAppearance = {"&Grid Appearance", kGridAppearanceMenu,
                                   TLMR_COUNT(kGridAppearanceMenu)};

// The three check rows get no bitmap, because CreateMenu's check case ignores the icon. The
// submenu row has id -1 but its submenu is still walked for shortcuts, since ShortcutCommand
// queues it before the id test.
const MenuEntry kViewMenu[] = {
    {kCmdDetailsPane, "Record &Details Pane", "Show the details of the selected record", nullptr, C, nullptr},
    {kCmdToolbar, "&Toolbar", "Toggle the toolbar on and off", nullptr, C, nullptr},
    {kCmdShowPasswords, "Show &passwords", "Show the password columns in clear text", nullptr, C, nullptr},
    TLMR_SEPARATOR,
    {kCmdViewStatusWindow, "View &Status Window", "View the status window", nullptr, N, nullptr},
    {kCmdCloseStatusWindow, "Close Status Window", "Close the status window", nullptr, N, nullptr},
    {kCmdClearStatusWindow, "Clear Status Window", "Clear the status window", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {-1, "&Grid Appearance", "", nullptr, MenuEntryKind::kSubmenu, &kGridAppearance},
};

const MenuEntry kUsersMenu[] = {
    {kCmdAddUser, "&Add User...", "Add user access with a public RSA key or a smart card cert", "users", N, nullptr},
    {kCmdRemoveUser, "&Remove User...", "Remove the access of a user", nullptr, N, nullptr},
    {kCmdListUsers, "&List Users", "Display the users with access", nullptr, N, nullptr},
};

// Access Log is a check item, so wx toggles it on each click.
const MenuEntry kSecurityMenu[] = {
    {kCmdAccessLog, "&Access Log", "Log opens and changes to the per-user access log", nullptr, C, nullptr},
    {kCmdInFileAccessLog, "&In-File Access Log On/Off...", "Keep the last opens and changes, encrypted, in the open database file", nullptr, N, nullptr},
    {kCmdShowAccessLog, "&Show Access Log", "List the access log entries of the open database", nullptr, N, nullptr},
    {kCmdVerifyAccessLog, "&Verify Access Log", "Check the access logs of the open database", nullptr, N, nullptr},
    TLMR_SEPARATOR,
    {kCmdSelfDestructSettings, "Self-&Destruct Settings...", "Destroy the records of the open database after too many failed opens", "security", N, nullptr},
};

const MenuEntry kToolsMenu[] = {
    {kCmdCommandBuilder, "&Command Builder...", "Build tlmr_auth_tool command lines for scripts and automation", "terminal", N, nullptr},
    {kCmdGeneratePassword, "&Generate Password...", "Make a random password", "generate", N, nullptr},
};

const MenuEntry kHelpMenu[] = {
    {kCmdOnlineHelp, "Online &Help", "Open the online help in the web browser", "help", N, nullptr},
    {kCmdAbout, "&About\tF1", "", nullptr, N, nullptr},
};

// Order here is the order of the menus on the bar.
const MenuTable kMenus[] = {
    {"File", kFileMenu, TLMR_COUNT(kFileMenu)},
    {"&Edit", kEditMenu, TLMR_COUNT(kEditMenu)},
    {"&Records", kRecordsMenu, TLMR_COUNT(kRecordsMenu)},
    {"&View", kViewMenu, TLMR_COUNT(kViewMenu)},
    {"&Users", kUsersMenu, TLMR_COUNT(kUsersMenu)},
    {"&Security", kSecurityMenu, TLMR_COUNT(kSecurityMenu)},
    {"&Tools", kToolsMenu, TLMR_COUNT(kToolsMenu)},
    {"&Help", kHelpMenu, TLMR_COUNT(kHelpMenu)},
};

// Tool rows: id, label, icon name, short help. A row with id -1 becomes a separator in
// AddMainTools, and icons are loaded at 24 pixels.
const ToolEntry kTools[] = {
    {kCmdNewDatabase, "New", "new_db", "Create a new database"},
    {kCmdOpenDatabase, "Open", "open", "Unlock and open an existing database"},
    {kCmdLock, "Lock", "lock", "Close every open database (Ctrl+Shift+L)"},
    {-1, nullptr, nullptr, nullptr},
    {kCmdAddRecord, "Add", "add_record", "Add a record"},
    {kCmdEditRecord, "Edit", "edit", "Edit the selected record"},
    {kCmdDeleteRecord, "Delete", "delete", "Delete the selected record"},
    {-1, nullptr, nullptr, nullptr},
    {kCmdCopyUsername, "Copy user", "copy_user", "Copy the username"},
    {kCmdCopyPassword, "Copy password", "password", "Copy the password, it is cleared from the clipboard after a while"},
    {kCmdOpenWebsiteLink, "Open link", "open_link", "Open the website link"},
    {-1, nullptr, nullptr, nullptr},
    {kCmdPrint, "Print", "print", "Print the current database"},
};

// Shortcuts not written in any menu label: a second Redo key and the document switching.
// kNextDocumentCommand and kPreviousDocumentCommand are placeholders that the two functions below
// turn into the ids the caller passes.
const AcceleratorEntry kExtraAccelerators[] = {
    {wxACCEL_CTRL | wxACCEL_SHIFT, 'Z', kCmdRedo},
    {wxACCEL_CTRL, WXK_TAB, kNextDocumentCommand},
    {wxACCEL_CTRL, WXK_F6, kNextDocumentCommand},
    {wxACCEL_CTRL | wxACCEL_SHIFT, WXK_TAB, kPreviousDocumentCommand},
    {wxACCEL_CTRL | wxACCEL_SHIFT, WXK_F6, kPreviousDocumentCommand},
};

// Returns a new menu that the caller must hand to a menu bar or a parent menu, which then owns it.
wxMenu* CreateMenu(const MenuTable& table) {
  wxMenu* menu = new wxMenu;
  for (std::size_t i = 0; i < table.count; ++i) {
    const MenuEntry& e = table.entries[i];
    switch (e.kind) {
      case MenuEntryKind::kSeparator:
        menu->AppendSeparator();
        break;
      case MenuEntryKind::kSubmenu:
        // Recursion builds the submenu first and appends it under this row's label.
        menu->AppendSubMenu(CreateMenu(*e.submenu), wxString::FromUTF8(e.label),
                            wxString::FromUTF8(e.help));
        break;
      case MenuEntryKind::kCheck:
        menu->AppendCheckItem(e.id, wxString::FromUTF8(e.label), wxString::FromUTF8(e.help));
        break;
      case MenuEntryKind::kNormal: {
        // The item is built on its own so that its bitmap can be set before it is appended.
        wxMenuItem* item = new wxMenuItem(menu, e.id, wxString::FromUTF8(e.label),
                                          wxString::FromUTF8(e.help));
        if (e.icon != nullptr) item->SetBitmap(GetSvgIconBundle(e.icon, 16));
        menu->Append(item);
        break;
      }
    }
  }
  return menu;
}

}  // namespace

// Returns the static table, valid for the whole run, and writes its element count to *count.
const MenuTable* MainMenus(std::size_t* count) {
  *count = TLMR_COUNT(kMenus);
  return kMenus;
}

const ToolEntry* MainTools(std::size_t* count) {
  *count = TLMR_COUNT(kTools);
  return kTools;
}

const AcceleratorEntry* ExtraAccelerators(std::size_t* count) {
  *count = TLMR_COUNT(kExtraAccelerators);
  return kExtraAccelerators;
}

wxMenuBar* CreateMainMenuBar() {
  wxMenuBar* bar = new wxMenuBar;
  // One top-level menu per table; the bar takes ownership of each menu.
  for (const MenuTable& table : kMenus) bar->Append(CreateMenu(table), wxString::FromUTF8(table.title));
  return bar;
}

// Holds only the extra accelerators; the label shortcuts are not added here.
wxAcceleratorTable CreateMainAccelerators(int next_document_id, int previous_document_id) {
  std::vector<wxAcceleratorEntry> entries;
  for (const AcceleratorEntry& e : kExtraAccelerators) {
    int id = e.id;
    // Placeholder ids are swapped for the caller's ids, so Ctrl+Tab and Ctrl+F6 both send
    // next_document_id.
    if (id == kNextDocumentCommand) id = next_document_id;
    if (id == kPreviousDocumentCommand) id = previous_document_id;
    entries.emplace_back(e.flags, e.key_code, id);
  }
  return wxAcceleratorTable(static_cast<int>(entries.size()), entries.data());
}

// Adds the tools in table order, with a separator wherever the id is negative.
void AddMainTools(wxToolBar* toolbar) {
  for (const ToolEntry& t : kTools) {
    if (t.id < 0) {
      toolbar->AddSeparator();
    } else {
      toolbar->AddTool(t.id, wxString::FromUTF8(t.label), GetSvgIconBundle(t.icon, 24),
                       wxString::FromUTF8(t.short_help), wxITEM_NORMAL);
    }
  }
  // Realize runs once, after every tool has been added, and before PackToolsClosely changes the
  // packing.
  toolbar->Realize();
  PackToolsClosely(toolbar);
}

// Lower-case letters are raised, so 'c' with Ctrl+Shift matches the 'C' of "Ctrl+Shift+C" and
// yields kCmdCopyPassword.
int ShortcutCommand(int key_code, int modifiers, int next_document_id, int previous_document_id) {
  if (key_code >= 'a' && key_code <= 'z') key_code -= 'a' - 'A';
  // The shortcuts of the menu labels, read once from the tables.
  static const std::vector<AcceleratorEntry> label_shortcuts = [] {
    std::vector<AcceleratorEntry> found;
    std::vector<const MenuTable*> tables;
    for (const MenuTable& table : kMenus) tables.push_back(&table);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      const MenuTable& table = *tables[t];
      for (std::size_t i = 0; i < table.count; ++i) {
        const MenuEntry& e = table.entries[i];
        if (e.kind == MenuEntryKind::kSubmenu) tables.push_back(e.submenu);
        // Skips separators, submenu rows (id -1) and labels that carry no tab.
        if (e.label == nullptr || e.id < 0 || std::strchr(e.label, '\t') == nullptr) continue;
        wxAcceleratorEntry accel;
        // Labels whose shortcut text does not parse are left out rather than failing.
        if (!accel.FromString(wxString::FromUTF8(e.label))) continue;
        found.push_back({accel.GetFlags(), accel.GetKeyCode(), e.id});
      }
    }
    return found;
  }();
  // Only the four modifier bits count, so other modifier state does not stop a match. The
  // comparisons below rely on the wxACCEL and wxMOD flags sharing bit values.
  const int flags = modifiers & (wxMOD_ALT | wxMOD_CONTROL | wxMOD_SHIFT | wxMOD_META);
  // Label shortcuts are checked before the extra ones, and the first match in table order wins:
  // Ctrl+Z gives Undo, while Ctrl+Shift+Z falls through to the extra Redo.
  for (const AcceleratorEntry& e : label_shortcuts) {
    if (e.flags == flags && e.key_code == key_code) return e.id;
  }
  for (const AcceleratorEntry& e : kExtraAccelerators) {
    if (e.flags != flags || e.key_code != key_code) continue;
    if (e.id == kNextDocumentCommand) return next_document_id;
    if (e.id == kPreviousDocumentCommand) return previous_document_id;
    return e.id;
  }
  // No matching shortcut gives wxID_NONE.
  return wxID_NONE;
}

// Matches only Ctrl+Shift with U in either case; the equality test means Ctrl+Alt+Shift+U returns
// wxID_NONE.
int ShortcutBeforeInputMethod(int key_code, int modifiers) {
  if (modifiers == (wxMOD_CONTROL | wxMOD_SHIFT) && (key_code == 'U' || key_code == 'u')) {
    return kCmdCopyUsername;
  }
  return wxID_NONE;
}

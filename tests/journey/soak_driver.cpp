#include "tests/journey/soak_driver.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <regex>

namespace journey {

namespace {

// Windows of the program that stay on screen by design; every other named
// window is a dialog or message box that the random user must answer.
bool IsLastingWindow(const std::string& name) {
  static const std::regex main_window(kMainWindowName, std::regex::extended);
  // "tulmora" names the menus' pop-up windows.
  return name.empty() || name == "tulmora" || std::regex_search(name, main_window) ||
         name == "Tulmora Status Window" || name == "Database Event Window";
}

}  // namespace

SoakDriver::SoakDriver(TulmoraSession& session, unsigned seed) : session_(session), rng_(seed) {
  BuildActions();
}

std::string SoakDriver::RandomText(int min_length, int max_length) {
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.,:;!?@#%+=/()[]";
  const int length = min_length + Pick(max_length - min_length + 1);
  std::string text;
  for (int i = 0; i < length; ++i) text += kChars[Pick(static_cast<int>(sizeof(kChars) - 1))];
  return text;
}

bool SoakDriver::PrepareDatabases() {
  const char* names[2] = {"soak-alpha", "soak-beta"};
  const char* passwords[2] = {"Soak-alpha-password-1", "Soak-beta-password-2"};
  mkdir((session_.UserFolder()).c_str(), 0700);
  mkdir(session_.DocsFolder().c_str(), 0700);
  for (int d = 0; d < 2; ++d) {
    Database db;
    db.name = names[d];
    db.path = session_.DocsFolder() + "/" + names[d] + ".ehd";
    db.password = passwords[d];
    std::vector<RecordTexts> records;
    for (int r = 0; r < 6; ++r) {
      RecordTexts t;
      t[0] = std::string(names[d]) + " record " + std::to_string(r);
      t[1] = "user" + std::to_string(r);
      t[2] = "pw-" + std::to_string(d) + "-" + std::to_string(r);
      t[6] = "https://example.com/" + std::to_string(r);
      t[7] = "notes of " + t[0];
      records.push_back(t);
      db.original[t[0]] = t;
    }
    std::string error;
    if (!CreatePasswordDatabase(db.path, db.password, records, error)) {
      ADD_FAILURE() << "cannot make " << db.path << ": " << error;
      return false;
    }
    databases_.push_back(db);
  }
  return true;
}

void SoakDriver::WriteConfiguration() {
  mkdir(session_.UserFolder().c_str(), 0700);
  std::ofstream out(session_.ConfigPath(), std::ios::trunc);
  out << "# soak run\n"
      << "AutoLockMinutes = 1\n"
      << "ClipboardClearSeconds = 5\n"
      << "AccessLog = 1\n";
}

SoakDriver::Database* SoakDriver::ActiveDatabase() {
  const std::string name = session_.MainWindowName();
  for (Database& db : databases_) {
    if (name.find(db.name + ".ehd") != std::string::npos) return &db;
  }
  return nullptr;
}

bool SoakDriver::DismissDialogs() {
  XSession& x = session_.x();
  for (int round = 0; round < 12; ++round) {
    std::string dialog;
    for (const std::string& id : x.Find(".")) {
      if (!IsLastingWindow(x.Name(id))) {
        dialog = id;
        break;
      }
    }
    if (dialog.empty()) return true;
    ++dialogs_answered_;
    // Escape first (Cancel, No, Close); a box that keeps it gets Enter.
    x.Keys(dialog, {round < 6 ? "Escape" : "Return"});
    WaitUntil(
        [&] {
          const std::vector<std::string> ids = x.Find(".");
          return std::find(ids.begin(), ids.end(), dialog) == ids.end();
        },
        5, 0.2);
  }
  return false;
}

bool SoakDriver::ProbeAlive(std::string& why) {
  // The About box opens and closes: the program's event loop runs. A dialog
  // of the last command may come up only after the dialogs were closed (a
  // file chooser is slow to build), and then takes the F1: closed again, and
  // F1 pressed again, a bounded number of times.
  XSession& x = session_.x();
  std::string about;
  for (int round = 0; round < 3 && about.empty(); ++round) {
    if (!DismissDialogs()) {
      why = "a dialog cannot be closed";
      return false;
    }
    if (!session_.MainKeys({"F1"})) {
      why = "keys do not reach the main window";
      return false;
    }
    about = x.WaitWindow("^About", kWindowSeconds / 3);
  }
  if (about.empty()) {
    why = "the program does not answer (no About box within a minute)";
    return false;
  }
  x.Keys(about, {"Escape"});
  if (!x.WaitGone("^About", kWindowSeconds)) {
    why = "the About box does not close";
    return false;
  }
  return true;
}

bool SoakDriver::MenuCommand(int menu, const std::vector<std::string>& keys, std::string& why) {
  if (!session_.Menu(menu, keys)) {
    why = "the menu cannot be reached";
    return false;
  }
  return true;
}

bool SoakDriver::KeyCommand(const std::vector<std::string>& chords, std::string& why) {
  if (!session_.MainKeys(chords)) {
    why = "keys do not reach the main window";
    return false;
  }
  return true;
}

bool SoakDriver::OpenDatabase(Database& db, std::string& why) {
  // A dialog of the last command may come up only now (slow to build on a
  // loaded machine) and take the key: closed, and the key pressed again, a
  // bounded number of times, as the liveness probe does.
  XSession& x = session_.x();
  std::string dialog;
  for (int round = 0; round < 3 && dialog.empty(); ++round) {
    if (round > 0 && !DismissDialogs()) {
      why = "a dialog cannot be closed";
      return false;
    }
    if (!KeyCommand({"ctrl+o"}, why)) return false;
    dialog = x.WaitWindow("^Unlock Database$", kWindowSeconds / 3);
  }
  if (dialog.empty()) {
    why = "no Unlock Database dialog";
    return false;
  }
  // The database's field sits under the "Database" heading; the password
  // comes three stops after it.
  x.Click(dialog, 185, 55);
  x.Keys(dialog, {"ctrl+a"});
  x.Type(dialog, db.path);
  x.Keys(dialog, {"Tab", "Tab", "Tab"});
  x.Type(dialog, Pick(8) ? db.password : "wrong password");
  x.Keys(dialog, {"Return"});
  x.WaitGone("^Unlock Database$", 20);
  return true;
}

void SoakDriver::BuildActions() {
  auto menu = [this](int m, std::vector<std::string> keys) {
    return [this, m, keys](std::string& why) { return MenuCommand(m, keys, why); };
  };
  auto keys = [this](std::vector<std::string> chords) {
    return [this, chords](std::string& why) { return KeyCommand(chords, why); };
  };
  // A command whose window is slow to build (the sanitizer build takes
  // seconds for some): waits a while for it, so that it is closed before
  // the next command's keys are sent, not found by them. The window may not
  // come at all (the command is disabled, or a slow dialog of the command
  // before holds the keys): that is no failure, as for a typed command.
  auto menu_window = [this](int m, std::vector<std::string> keys, std::string title) {
    return [this, m, keys, title](std::string& why) {
      if (!MenuCommand(m, keys, why)) return false;
      session_.x().WaitWindow(title, kWindowSeconds / 4);
      return true;
    };
  };
  actions_ = {
      {"About box", 2, keys({"F1"})},
      {"Generate Password", 3, menu(6, {"g"})},
      {"View Status Window", 2, menu(3, {"s"})},
      {"toggle details pane", 2, menu(3, {"d"})},
      {"toggle tool bar", 1, menu(3, {"t"})},
      {"toggle show passwords", 2, menu(3, {"p"})},
      {"Preferences", 2, menu(1, {"e"})},
      {"Command Builder", 2, menu_window(6, {"c"}, "^Command Builder$")},
      {"Lock", 2, keys({"ctrl+shift+l"})},
      {"Clear Clipboard", 1, keys({"ctrl+l"})},
      {"Copy Username", 2, keys({"ctrl+shift+u"})},
      {"Copy Password", 2, keys({"ctrl+shift+c"})},
      {"Copy Cell", 1, keys({"ctrl+c"})},
      {"Export To CSV File", 1, menu(0, {"e"})},
      {"Create CSV Template", 1, menu(0, {"t"})},
      {"Backup Database", 1, menu(0, {"b"})},
      {"Rebuild Database", 1, menu(0, {"r"})},
      {"Rebuild Database Config", 1, menu(0, {"c"})},
      {"Print", 1, keys({"ctrl+p"})},
      {"Page Setup", 1, menu(0, {"g"})},
      {"List Users", 1, menu(4, {"l"})},
      {"Add User", 1, menu(4, {"a"})},
      {"Access Log on/off", 1, menu(5, {"a"})},
      {"Show Access Log", 1, menu(5, {"s"})},
      {"Verify Access Log", 1, menu(5, {"v"})},
      {"In-File Access Log", 1, menu(5, {"i"})},
      {"Find", 1, keys({"alt+f"})},
      // "Copy Password" shares its mnemonic; it is the menu's last item.
      {"Display Records", 1, menu(2, {"Up", "Return"})},
      {"Search Records and type", 2,
       [this](std::string& why) {
         if (!KeyCommand({"ctrl+f"}, why)) return false;
         session_.x().Type(session_.MainWindow(), RandomText(0, 6));
         return KeyCommand({Pick(2) ? "Escape" : "Return"}, why);
       }},
      {"grid keys", 3,
       [this](std::string& why) {
         static const char* kKeys[] = {"Down", "Up", "Page_Down", "Page_Up", "Home", "End",
                                       "Right", "Left", "ctrl+Tab", "ctrl+shift+Tab"};
         std::vector<std::string> chords;
         for (int i = 0, n = 1 + Pick(5); i < n; ++i) chords.push_back(kKeys[Pick(10)]);
         return KeyCommand(chords, why);
       }},
      {"look through the menus", 2,
       [this](std::string& why) {
         std::vector<std::string> chords = {"F10"};
         for (int i = 0, n = Pick(8); i < n; ++i) chords.push_back("Right");
         for (int i = 0, n = Pick(6); i < n; ++i) chords.push_back("Down");
         chords.push_back("Escape");
         chords.push_back("Escape");
         return KeyCommand(chords, why);
       }},
      {"Undo", 1,
       [this](std::string& why) {
         undo_seen_ = true;
         for (Database& db : databases_) db.added.clear();
         return KeyCommand({"ctrl+z"}, why);
       }},
      {"Redo", 1, keys({"ctrl+y"})},
      {"Open a database", 4,
       [this](std::string& why) { return OpenDatabase(databases_[Pick(2)], why); }},
      {"Preferences with new times", 1,
       [this](std::string& why) {
         if (!MenuCommand(1, {"e"}, why)) return false;
         const std::string dialog = session_.x().WaitWindow("^Preferences$", kWindowSeconds);
         if (dialog.empty()) {
           why = "no Preferences dialog";
           return false;
         }
         XSession& x = session_.x();
         x.Keys(dialog, {"ctrl+Page_Down", "Tab"});
         x.Type(dialog, std::to_string(1 + Pick(60)));
         x.Keys(dialog, {"Tab", "ctrl+a"});
         x.Type(dialog, std::to_string(1 + Pick(2)));
         x.Keys(dialog, {Pick(4) ? "Return" : "Escape"});
         return true;
       }},
      {"Add Record", 4,
       [this](std::string& why) {
         Database* db = ActiveDatabase();
         if (!KeyCommand({"alt+a"}, why)) return false;
         XSession& x = session_.x();
         const std::string dialog = x.WaitWindow("^Add Record$", 5);
         if (dialog.empty()) return true;  // no database open: a message box, answered later
         std::string title = "soak " + std::to_string(next_record_++) + " ";
         for (int i = 0, n = 1 + Pick(8); i < n; ++i) title += static_cast<char>('a' + Pick(26));
         x.Keys(dialog, {"ctrl+a"});
         x.Type(dialog, title);
         // Save: the Title field passes Enter to the default button.
         x.Keys(dialog, {"Return"});
         if (x.WaitGone("^Add Record$", 10) && db != nullptr) db->added.insert(title);
         return true;
       }},
      {"Edit Record", 2,
       [this](std::string& why) {
         if (!KeyCommand({"alt+c"}, why)) return false;
         XSession& x = session_.x();
         const std::string dialog = x.WaitWindow("^Edit Record$", 5);
         if (dialog.empty()) return true;
         // The title stays; the username changes.
         x.Keys(dialog, {"Tab", "End"});
         x.Type(dialog, RandomText(1, 6));
         x.Keys(dialog, {"shift+Tab", Pick(3) ? "Return" : "Escape"});
         return true;
       }},
  };
}

SoakResult SoakDriver::Run(double seconds) {
  SoakResult result;
  std::deque<std::string> recent;
  int total_weight = 0;
  for (const Action& a : actions_) total_weight += a.weight;
  const double end = Now() + seconds;
  while (Now() < end) {
    int r = Pick(total_weight);
    const Action* action = &actions_.front();
    for (const Action& a : actions_) {
      if (r < a.weight) {
        action = &a;
        break;
      }
      r -= a.weight;
    }
    recent.push_back(action->name);
    if (recent.size() > 15) recent.pop_front();
    ++result.actions;
    std::string why;
    bool ok = action->run(why);
    if (ok && !session_.Running()) {
      ok = false;
      why = "the program ended";
    }
    if (ok && !DismissDialogs()) {
      ok = false;
      why = "a dialog stays open after Escape and Enter";
    }
    if (ok && result.actions % 10 == 0) ok = ProbeAlive(why);
    if (!ok) {
      result.ok = false;
      result.failure = std::string("after \"") + action->name + "\": " + why;
      break;
    }
  }
  if (result.ok) {
    std::string why;
    if (!ProbeAlive(why)) {
      result.ok = false;
      result.failure = "at the end: " + why;
    }
  }
  for (const std::string& a : recent) result.recent_actions += "  " + a + "\n";
  result.dialogs_answered = dialogs_answered_;
  return result;
}

bool SoakDriver::CheckDatabases(std::string& why) {
  for (const Database& db : databases_) {
    const DatabaseReport report = InspectDatabase(db.path, db.password);
    if (!report.opened || !report.mac_ok || !report.index_ok) {
      why = db.name + ": " + report.error;
      return false;
    }
    for (const auto& [title, texts] : db.original) {
      if (report.records.count(title) == 0) {
        why = db.name + ": the record \"" + title + "\" is lost";
        return false;
      }
    }
    for (const std::string& title : db.added) {
      if (report.records.count(title) == 0) {
        why = db.name + ": the added record \"" + title + "\" is lost";
        return false;
      }
    }
  }
  return true;
}

}  // namespace journey

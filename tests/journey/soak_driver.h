// The random user of the soak run: picks commands from the menus and the
// keyboard, opens and answers dialogs, types, locks and switches between
// two databases, and keeps account of the records that must survive.
#ifndef TULMORA_TESTS_JOURNEY_SOAK_DRIVER_H
#define TULMORA_TESTS_JOURNEY_SOAK_DRIVER_H

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/journey/outside_checks.h"
#include "tests/journey/tulmora_session.h"

namespace journey {

struct SoakResult {
  bool ok = true;
  std::string failure;         // the first failure
  std::string recent_actions;  // the last actions, for the report
  int actions = 0;
  int dialogs_answered = 0;
};

class SoakDriver {
 public:
  SoakDriver(TulmoraSession& session, unsigned seed);

  // Makes the two databases in the session's documents folder.
  bool PrepareDatabases();
  // Writes the user's configuration before the first start: a one-minute
  // auto-lock, a short clipboard time and the access log on.
  void WriteConfiguration();
  // Random use until the seconds have passed or something failed.
  SoakResult Run(double seconds);
  // Answers (Escape, then Enter) every dialog and message box on screen.
  // False when one stays.
  bool DismissDialogs();
  // After the program ended: both databases open with the library, their
  // MAC and index hold, every record that must be there is.
  bool CheckDatabases(std::string& why);

 private:
  struct Database {
    std::string name;      // file name without ".ehd"
    std::string path;      // full path of the ".ehd" file
    std::string password;
    std::map<std::string, RecordTexts> original;  // made with the library
    std::set<std::string> added;                  // added through the program
  };
  struct Action {
    const char* name;
    int weight;
    std::function<bool(std::string&)> run;  // false with the reason
  };

  void BuildActions();
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string RandomText(int min_length, int max_length);
  // The database whose name the main window shows, or null.
  Database* ActiveDatabase();
  bool OpenDatabase(Database& db, std::string& why);
  bool ProbeAlive(std::string& why);
  // Runs a command by the menu path and answers what it opens.
  bool MenuCommand(int menu, const std::vector<std::string>& keys, std::string& why);
  bool KeyCommand(const std::vector<std::string>& chords, std::string& why);

  TulmoraSession& session_;
  std::mt19937 rng_;
  std::vector<Database> databases_;
  std::vector<Action> actions_;
  int next_record_ = 1;
  bool undo_seen_ = false;  // an Undo may have taken back an added record
  int dialogs_answered_ = 0;
};

}  // namespace journey

#endif  // TULMORA_TESTS_JOURNEY_SOAK_DRIVER_H

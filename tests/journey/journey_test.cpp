// A new user's whole journey with the real tulmora program, driven only
// through its menus, dialogs and keys on a private X display, with the
// files checked from outside afterwards.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/journey/journey_files.h"
#include "tests/journey/journey_fixture.h"
#include "tests/journey/outside_checks.h"
#include "tests/support/cups_pdf_lock.h"

namespace journey {
namespace {

// Places of controls, in pixels from a dialog's top left corner (96 dpi,
// the default theme; a negative number counts from the right or bottom
// edge), where the keyboard way depends on where the focus happens to be:
// the "Password" and "Smart card" methods of the Unlock Database dialog and
// the "Smart card in the reader" method of the Add User dialog, the
// first card of the Add User dialog's list, the buttons Next and Edit... of
// the Display Records dialog, and the title of the grid's first shown row in
// the main window.
constexpr int kUnlockPasswordX = 22, kUnlockSmartCardX = 288, kUnlockMethodsY = 110;
constexpr int kAddUserSmartCardX = 150, kAddUserSmartCardY = 142;
constexpr int kAddUserFirstCardX = 60, kAddUserFirstCardY = 202;
constexpr int kDisplayNextX = 145, kDisplayEditX = 252, kDisplayButtonsY = -30;
constexpr int kFirstRowX = 60, kFirstRowY = 212;
// In the main window: the details pane's password (the value and its eye
// button) and its Copy button.
constexpr int kPanePasswordX = -212, kPaneEyeX = -72, kPaneCopyX = -32, kPanePasswordY = 302;

class Journey : public JourneyFixture {
 protected:
  // Every secret the journey types or stores; none may stand in a text
  // file of the program.
  std::vector<std::string> secrets_ = {"Journey-master-pw-1", "s3cret-Bank-pw!",
                                       "mail-pw-1", "Second-master-pw-2"};

  // Edit > Preferences, Security page: copied values cleared after 5
  // seconds, databases locked after 1 minute without input, the per-user
  // access log on; OK.
  void SetPreferences() {
    ASSERT_TRUE(s().Menu(1, {"e"}));
    const std::string dialog = s().WaitDialog("^Preferences$");
    ASSERT_FALSE(dialog.empty()) << "no Preferences dialog";
    // The Security page; its first stop is the clipboard time, selected.
    ASSERT_TRUE(x().Keys(dialog, {"ctrl+Page_Down", "Tab"}));
    ASSERT_TRUE(x().Type(dialog, "5"));
    ASSERT_TRUE(x().Keys(dialog, {"Tab", "ctrl+a"}));
    ASSERT_TRUE(x().Type(dialog, "1"));
    ASSERT_TRUE(x().Keys(dialog, {"Tab", "space", "Return"}));
    ASSERT_TRUE(x().WaitGone("^Preferences$")) << "the Preferences dialog stays";
    ASSERT_TRUE(WaitUntil(
        [&] { return FileText(s().ConfigPath()).find("AccessLog=1") != std::string::npos; },
        kWindowSeconds))
        << FileText(s().ConfigPath());
  }

  std::string DocsPath(const std::string& name) const { return s_const().DocsFolder() + "/" + name; }
  const TulmoraSession& s_const() const { return *session_; }

  // File > New Database: the name, the master password twice, Create; the
  // new database becomes the active document.
  void CreateDatabase(const std::string& name, const std::string& password) {
    ASSERT_TRUE(s().MainKeys({"ctrl+n"}));
    const std::string dialog = s().WaitDialog("^Create Database$");
    ASSERT_FALSE(dialog.empty()) << "no Create Database dialog";
    // The name field has the focus; then the folder, its Browse button and
    // the Master password box come before the password.
    ASSERT_TRUE(x().Type(dialog, name));
    ASSERT_TRUE(x().Keys(dialog, {"Tab", "Tab", "Tab", "Tab"}));
    ASSERT_TRUE(x().Type(dialog, password));
    // The password's eye button and Generate come before the confirmation.
    ASSERT_TRUE(x().Keys(dialog, {"Tab", "Tab", "Tab"}));
    ASSERT_TRUE(x().Type(dialog, password));
    // The password entries keep Enter; Create sits at the bottom right.
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(x().Geometry(dialog, left, top, width, height));
    ASSERT_TRUE(x().Click(dialog, width - 66, height - 28));
    ASSERT_TRUE(x().WaitGone("^Create Database$")) << "the Create Database dialog stays";
    ASSERT_TRUE(s().WaitMainWindowName("^Tulmora - " + name + "\\.ehd$"))
        << "the new database is not the active one: " << s().MainWindowName();
  }

  // Enter in a file chooser until it closes: the first one may only take
  // the name field's completion.
  bool PressUntilGone(const std::string& dialog, const std::string& name) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (x().Find(name).empty()) return true;
      x().Keys(dialog, {"Return"});
      if (x().WaitGone(name, 5)) return true;
    }
    return false;
  }

  // Types into the search box (Edit > Search Records); the grid keeps the
  // matching records, and its cursor stays on the row it was on (the first
  // row at the start).
  void Search(const std::string& text) {
    ASSERT_TRUE(s().MainKeys({"ctrl+f", "ctrl+a"}));
    ASSERT_TRUE(x().Type(s().MainWindow(), text));
    ASSERT_TRUE(s().MainKeys({"Return"}));
  }

  // File > Open Database with the dialog's preset (the most recent
  // database), or the path typed, and the password. A v1 database comes
  // with a warning about its old format, answered with OK. When the dialog
  // shows another method for the typed path (the smart card of the most
  // recent database), the "Password" method is chosen first.
  void ReopenRecent(const std::string& name, const std::string& password,
                    const std::string& path = std::string(), bool old_format = false,
                    bool choose_password = false) {
    ASSERT_TRUE(s().MainKeys({"ctrl+o"}));
    const std::string dialog = s().WaitDialog("^Unlock Database$");
    ASSERT_FALSE(dialog.empty()) << "no Unlock Database dialog";
    if (!path.empty()) {
      // The database's field sits under the "Database" heading.
      ASSERT_TRUE(x().Click(dialog, 185, 55));
      ASSERT_TRUE(x().Keys(dialog, {"ctrl+a"}));
      ASSERT_TRUE(x().Type(dialog, path));
      if (choose_password) {
        // The password then has the focus.
        ASSERT_TRUE(x().Click(dialog, kUnlockPasswordX, kUnlockMethodsY));
      } else {
        ASSERT_TRUE(x().Keys(dialog, {"Tab", "Tab", "Tab"}));
      }
    }
    ASSERT_TRUE(x().Type(dialog, password));
    ASSERT_TRUE(x().Keys(dialog, {"Return"}));
    if (old_format) {
      ASSERT_NO_FATAL_FAILURE(Answer("Old Database Format", "Return"));
    }
    ASSERT_TRUE(x().WaitGone("^Unlock Database$")) << "the Unlock Database dialog stays";
    ASSERT_TRUE(s().WaitMainWindowName("^Tulmora - " + name + "\\.ehd$"))
        << s().MainWindowName();
  }

  // A control of a dialog by its place: px and py from the dialog's left and
  // top edge, or, when negative, from its right and bottom edge.
  bool ClickIn(const std::string& dialog, int px, int py) {
    int left = 0, top = 0, width = 0, height = 0;
    if (!x().Geometry(dialog, left, top, width, height)) return false;
    return x().Click(dialog, px < 0 ? width + px : px, py < 0 ? height + py : py);
  }

  // Answers a "Program Message" box: Return for OK, alt+y for Yes.
  void Answer(const std::string& title, const std::string& key) {
    const std::string box = s().WaitDialog("^" + title + "$");
    ASSERT_FALSE(box.empty()) << "no \"" << title << "\" box";
    ASSERT_TRUE(x().Keys(box, {key}));
    ASSERT_TRUE(x().WaitGone("^" + title + "$")) << "the \"" << title << "\" box stays";
  }

  // The Edit Record dialog is open on a record: the field at `tab_stops`
  // from the Title field gets the new text; Save.
  void EditField(int tab_stops, const std::string& text) {
    const std::string dialog = s().WaitDialog("^Edit Record$");
    ASSERT_FALSE(dialog.empty()) << "no Edit Record dialog";
    for (int i = 0; i < tab_stops; ++i) ASSERT_TRUE(x().Keys(dialog, {"Tab"}));
    ASSERT_TRUE(x().Keys(dialog, {"ctrl+a"}));
    ASSERT_TRUE(x().Type(dialog, text));
    for (int i = 0; i < tab_stops; ++i) ASSERT_TRUE(x().Keys(dialog, {"shift+Tab"}));
    ASSERT_TRUE(x().Keys(dialog, {"Return"}));
    ASSERT_TRUE(x().WaitGone("^Edit Record$")) << "the Edit Record dialog stays";
  }

  // A PDF the CUPS-PDF printer wrote for this user after the time whose
  // text holds every one of the texts; empty when none comes.
  std::string WaitForPdf(std::filesystem::file_time_type since,
                         const std::vector<std::string>& texts, double timeout_seconds) {
    const passwd* pw = getpwuid(getuid());
    const std::filesystem::path folder = std::filesystem::path(pw ? pw->pw_dir : "/root") / "PDF";
    std::string found;
    WaitUntil(
        [&] {
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() != ".pdf" || entry.last_write_time() <= since) continue;
            const RunResult text = journey::Run({"pdftotext", "-layout", entry.path().string(), "-"}, 30);
            bool all = text.status == 0;
            for (const std::string& t : texts) all = all && text.output.find(t) != std::string::npos;
            if (all) {
              found = entry.path().string();
              return true;
            }
          }
          return false;
        },
        timeout_seconds, 0.5);
    return found;
  }
};

TEST_F(Journey, FirstStartMenusAndQuit) {
  Step("first start with a fresh home folder");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  EXPECT_EQ(s().MainWindowName(), "Tulmora");
  // The first start writes the commented default configuration and makes
  // the user's folders.
  ASSERT_TRUE(WaitUntil([&] { return FileExists(s().ConfigPath()); }, kWindowSeconds));
  const std::string config = FileText(s().ConfigPath());
  EXPECT_NE(config.find("AutoLockMinutes = 15"), std::string::npos) << config;
  EXPECT_TRUE(FileExists(s().DocsFolder()));
  EXPECT_TRUE(FileExists(s().UserFolder() + "/logs"));

  Step("About box by F1, closed by Escape");
  ASSERT_TRUE(s().MainKeys({"F1"}));
  std::string about = s().WaitDialog("^About");
  ASSERT_FALSE(about.empty()) << "no About box";
  ASSERT_TRUE(x().Keys(about, {"Escape"}));
  ASSERT_TRUE(x().WaitGone("^About"));

  Step("View > View Status Window");
  ASSERT_TRUE(s().Menu(3, {"s"}));
  ASSERT_FALSE(s().WaitDialog("^Tulmora Status Window$").empty()) << "no status window";

  Step("Edit > Preferences: clipboard 5 seconds, lock after 1 minute, access log on");
  ASSERT_NO_FATAL_FAILURE(SetPreferences());

  Step("File > Exit by Ctrl+Q");
  QuitCleanly();

  Step("outside checks");
  const std::string saved = FileText(s().ConfigPath());
  EXPECT_NE(saved.find("ClipboardClearSeconds=5"), std::string::npos) << saved;
  EXPECT_NE(saved.find("AutoLockMinutes=1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("AccessLog=1"), std::string::npos) << saved;
  EXPECT_TRUE(SecretsIn(s().ConfigPath(), secrets_).empty());
}


// The journey through the databases.
TEST_F(Journey, CreateAddSearchCopyIdleLockReopenExportImportPrint) {
  const std::string password = "Journey-master-pw-1";
  Step("start with a one-minute lock, a five-second clipboard and the access log on");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  ASSERT_NO_FATAL_FAILURE(SetPreferences());

  Step("File > New Database");
  ASSERT_NO_FATAL_FAILURE(CreateDatabase("journey", password));

  Step("Records > Add Record, three times");
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Bank", "alice", "", "s3cret-Bank-pw!"}));
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Mail", "bob", "", "mail-pw-1"}));
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Shop", "carol", "", "shop-pw-1"}));

  Step("search: the filter keeps Bank; Copy Password copies its password");
  ASSERT_NO_FATAL_FAILURE(Search("Bank"));
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+c"}));
  ASSERT_TRUE(WaitUntil([&] { return x().Clipboard() == "s3cret-Bank-pw!"; }, kWindowSeconds))
      << "the clipboard holds \"" << x().Clipboard() << "\"";
  EXPECT_NE(x().Primary(), "s3cret-Bank-pw!") << "the password reached the PRIMARY selection";

  Step("the copied password is cleared after five seconds");
  ASSERT_TRUE(WaitUntil([&] { return x().Clipboard().empty(); }, 60))
      << "the clipboard still holds \"" << x().Clipboard() << "\"";

  Step("locked after a minute without input");
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$", 200))
      << "still open: " << s().MainWindowName();

  Step("File > Open Database: the recent database is preset, the password opens it");
  ASSERT_NO_FATAL_FAILURE(ReopenRecent("journey", password, DocsPath("journey.ehd")));
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$"));
  ASSERT_NO_FATAL_FAILURE(ReopenRecent("journey", password));

  Step("File > Export To CSV File");
  const std::string csv = root_ + "/journey-export.csv";
  ASSERT_TRUE(s().Menu(0, {"e"}));
  const std::string warning = s().WaitDialog("^Program Warning$");
  ASSERT_FALSE(warning.empty()) << "no plain-text warning";
  ASSERT_TRUE(x().Keys(warning, {"Return"}));
  const std::string save = s().WaitDialog("^Export to file:$");
  ASSERT_FALSE(save.empty()) << "no file chooser";
  ASSERT_TRUE(x().Keys(save, {"ctrl+a"}));
  ASSERT_TRUE(x().Type(save, csv));
  ASSERT_TRUE(PressUntilGone(save, "^Export to file:$"));
  ASSERT_TRUE(WaitUntil([&] { return FileText(csv).find("Shop") != std::string::npos; }, 120))
      << "no exported file at " << csv;

  Step("a second database; File > Import CSV File");
  ASSERT_NO_FATAL_FAILURE(CreateDatabase("second", "Second-master-pw-2"));
  ASSERT_TRUE(s().Menu(0, {"i"}));
  const std::string open = s().WaitDialog("^Import from file:$");
  ASSERT_FALSE(open.empty()) << "no file chooser";
  ASSERT_TRUE(x().Keys(open, {"ctrl+l"}));
  ASSERT_TRUE(x().Type(open, csv));
  ASSERT_TRUE(PressUntilGone(open, "^Import from file:$"));
  // The import has ended (and saved) once its access-log line is written;
  // a print asked before that would be refused, a lock would stop it.
  ASSERT_TRUE(WaitUntil(
      [&] { return FileText(s().AccessLogPath()).find("\taction=import\t") != std::string::npos; },
      300))
      << "the import never ended";

  Step("File > Print to the CUPS-PDF printer");
  // One real print at a time across the test processes.
  CupsPdfLock one_print_at_a_time;
  const auto since = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
  // The import's save and the grid's refill still hold the database after
  // its log line: Print stays disabled until they end, so it is pressed
  // again until its dialog comes.
  std::string options;
  for (int press = 0; press < 30 && options.empty(); ++press) {
    ASSERT_TRUE(s().MainKeys({"ctrl+p"}));
    options = s().WaitDialog("^Print$", 5);
  }
  ASSERT_FALSE(options.empty()) << "no Print dialog";
  // Return in the print options, then in the toolkit's print dialog. On a
  // loaded machine a key can reach a dialog before it takes input: while no
  // PDF has come, Return goes again to whichever print dialog is still up.
  std::string pdf;
  for (int round = 0; round < 8 && pdf.empty(); ++round) {
    const std::string dialog = round == 0 ? options : s().WaitDialog("^Print$", 10);
    if (!dialog.empty()) {
      ASSERT_TRUE(x().Keys(dialog, {"Return"}));
    }
    pdf = WaitForPdf(since, {"Bank", "Mail", "Shop", "carol"}, round == 0 ? 5 : 30);
  }
  EXPECT_FALSE(pdf.empty()) << "no PDF of the records from the CUPS-PDF printer";
  if (!pdf.empty()) std::filesystem::remove(pdf);

  Step("lock and quit");
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  QuitCleanly();

  Step("outside checks");
  // The file choosers (export, import) named none of the program's files in
  // the desktop's recent-files list: the file is absent, or holds none.
  const std::string recent_list = FileText(s().home() + "/.local/share/recently-used.xbel");
  EXPECT_EQ(recent_list.find(".csv"), std::string::npos) << recent_list;
  EXPECT_EQ(recent_list.find(".ehd"), std::string::npos) << recent_list;
  const DatabaseReport journey = InspectDatabase(DocsPath("journey.ehd"), password);
  ASSERT_TRUE(journey.opened) << journey.error;
  EXPECT_TRUE(journey.v2 && journey.mac_ok && journey.index_ok) << journey.error;
  ASSERT_EQ(journey.records.size(), 3u);
  EXPECT_EQ(journey.records.at("Bank")[1], "alice");
  EXPECT_EQ(journey.records.at("Bank")[2], "s3cret-Bank-pw!");
  const DatabaseReport second = InspectDatabase(DocsPath("second.ehd"), "Second-master-pw-2");
  ASSERT_TRUE(second.opened) << second.error;
  EXPECT_TRUE(second.mac_ok && second.index_ok) << second.error;
  EXPECT_EQ(second.records.size(), 3u);
  EXPECT_EQ(second.records.count("Mail"), 1u);
  const AccessLogReport log = VerifyAccessLog(s().AccessLogPath(), DocsPath("journey.ehd"), password);
  EXPECT_TRUE(log.read) << log.error;
  EXPECT_EQ(log.problems, 0) << log.error;
  EXPECT_GT(log.tags_verified, 0u);
  const std::string recent = FileText(s().RecentFilesPath());
  EXPECT_NE(recent.find(DocsPath("journey.ehd")), std::string::npos) << recent;
  for (const std::string& file : {s().ConfigPath(), s().RecentFilesPath(), s().AccessLogPath()})
    EXPECT_TRUE(SecretsIn(file, secrets_).empty()) << file;
}

// The journey with a smart card and a database from an older build: a card
// user is added and opens the database with the card and its PIN; records
// are edited from the grid, found with Find and walked in Display Records;
// the v1 database is upgraded to v2 and opened again.
TEST_F(Journey, CardUserUpgradeEditFindDisplay) {
  const std::string password = "Cards-master-pw-1";
  const std::string legacy_password = "Legacy-master-pw-1";
  const std::string pin = "246810";
  secrets_.insert(secrets_.end(), {password, legacy_password, pin, "old-Tax-pw-9", "new-Shop-pw-2"});

  Step("a smart card in the reader, a v1 database of an older build, the reader in the configuration");
  SmartCard card;
  std::string error;
  ASSERT_TRUE(card.Make("Journey card", pin, error)) << error;
  std::filesystem::create_directories(s().DocsFolder());
  ASSERT_TRUE(CreatePasswordDatabase(DocsPath("cards.ehd"), password,
                                     {RecordTexts{"Bank", "alice", "s3cret-Bank-pw!"},
                                      RecordTexts{"Mail", "bob", "mail-pw-1"},
                                      RecordTexts{"Shop", "carol", "shop-pw-1"}},
                                     error))
      << error;
  ASSERT_TRUE(CreateV1Database(DocsPath("legacy.ehd"), legacy_password,
                               {RecordTexts{"Tax office", "dave", "old-Tax-pw-9"},
                                RecordTexts{"Library", "erin", "books-pw-3"}},
                               error))
      << error;
  {
    // What a user with a card reader puts in the configuration file.
    std::ofstream config(s().ConfigPath(), std::ios::binary);
    config << "SC_modulePath = " << SmartCard::ModulePath() << "\nAccessLog = 1\n";
  }
  chmod(s().ConfigPath().c_str(), 0600);
  ASSERT_TRUE(s().Start()) << "the main window did not appear";

  Step("File > Open Database: the path and the password");
  ASSERT_NO_FATAL_FAILURE(ReopenRecent("cards", password, DocsPath("cards.ehd")));

  Step("Users > Add User: carol, by the card in the reader");
  ASSERT_TRUE(s().Menu(4, {"a"}));
  const std::string add_user = s().WaitDialog("^Add User$");
  ASSERT_FALSE(add_user.empty()) << "no Add User dialog";
  ASSERT_TRUE(x().Type(add_user, "carol"));
  int left = 0, top = 0, width = 0, rsa_height = 0;
  ASSERT_TRUE(x().Geometry(add_user, left, top, width, rsa_height));
  ASSERT_TRUE(ClickIn(add_user, kAddUserSmartCardX, kAddUserSmartCardY));
  // The dialog grows to the card list once the reader was read; the card's
  // row is where it is only then.
  ASSERT_TRUE(WaitUntil([&] {
    int l = 0, t = 0, w = 0, h = 0;
    return x().Geometry(add_user, l, t, w, h) && h != rsa_height;
  }, kWindowSeconds)) << "the Add User dialog never showed the card list";
  ASSERT_TRUE(ClickIn(add_user, kAddUserFirstCardX, kAddUserFirstCardY));
  // "Add User" sits at the bottom right.
  ASSERT_TRUE(ClickIn(add_user, -66, -28));
  ASSERT_TRUE(x().WaitGone("^Add User$")) << "the Add User dialog stays";
  ASSERT_NO_FATAL_FAILURE(Answer("Program Message", "Return"));

  Step("lock; File > Open Database with the smart card and its PIN");
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$"));
  ASSERT_TRUE(s().MainKeys({"ctrl+o"}));
  std::string unlock = s().WaitDialog("^Unlock Database$");
  ASSERT_FALSE(unlock.empty()) << "no Unlock Database dialog";
  // "Smart card", the last of the methods; the PIN then has the focus.
  ASSERT_TRUE(ClickIn(unlock, kUnlockSmartCardX, kUnlockMethodsY));
  ASSERT_TRUE(x().Type(unlock, pin));
  ASSERT_TRUE(x().Keys(unlock, {"Return"}));
  ASSERT_TRUE(x().WaitGone("^Unlock Database$")) << "the card did not open the database";
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora - cards\\.ehd$")) << s().MainWindowName();

  Step("search box: Mail; its row chosen; Records > Edit Record: a new username");
  ASSERT_NO_FATAL_FAILURE(Search("Mail"));
  // The filter keeps the grid's cursor, which is on a hidden row now.
  ASSERT_TRUE(ClickIn(s().MainWindow(), kFirstRowX, kFirstRowY));
  ASSERT_TRUE(s().MainKeys({"alt+c"}));
  ASSERT_NO_FATAL_FAILURE(EditField(1, "bob.new"));

  Step("Records > Find: Shop, shown in Display Records; Edit... there: a new password");
  ASSERT_TRUE(s().MainKeys({"alt+f"}));
  const std::string find = s().WaitDialog("^Find Records$");
  ASSERT_FALSE(find.empty()) << "no Find Records dialog";
  ASSERT_TRUE(x().Keys(find, {"ctrl+a"}));
  ASSERT_TRUE(x().Type(find, "Shop"));
  ASSERT_TRUE(x().Keys(find, {"Return"}));
  ASSERT_NO_FATAL_FAILURE(Answer("Program Message", "alt+y"));
  std::string display = s().WaitDialog("^Displaying cards$");
  ASSERT_FALSE(display.empty()) << "no Display Records dialog";
  ASSERT_TRUE(ClickIn(display, kDisplayEditX, kDisplayButtonsY));
  ASSERT_NO_FATAL_FAILURE(EditField(3, "new-Shop-pw-2"));
  ASSERT_TRUE(x().Keys(display, {"Escape"}));
  ASSERT_TRUE(x().WaitGone("^Displaying")) << "the Display Records dialog stays";

  Step("Records > Display Records: Next from the first record; Edit... there: a website");
  // "Copy Password" shares the mnemonic; Display Records is the last item.
  ASSERT_TRUE(s().Menu(2, {"Up", "Return"}));
  display = s().WaitDialog("^Displaying cards$");
  ASSERT_FALSE(display.empty()) << "no Display Records dialog";
  ASSERT_TRUE(ClickIn(display, kDisplayNextX, kDisplayButtonsY));
  ASSERT_TRUE(ClickIn(display, kDisplayEditX, kDisplayButtonsY));
  ASSERT_NO_FATAL_FAILURE(EditField(2, "https://mail.example"));
  ASSERT_TRUE(x().Keys(display, {"Escape"}));
  ASSERT_TRUE(x().WaitGone("^Displaying")) << "the Display Records dialog stays";

  Step("File > Open Database: the v1 database, with the old-format warning");
  ASSERT_NO_FATAL_FAILURE(ReopenRecent("legacy", legacy_password, DocsPath("legacy.ehd"), true, true));

  Step("File > Upgrade Database Format");
  ASSERT_TRUE(s().Menu(0, {"u"}));
  ASSERT_NO_FATAL_FAILURE(Answer("Upgrade Database Format", "alt+y"));
  ASSERT_NO_FATAL_FAILURE(Answer("Program Message", "Return"));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora( - cards\\.ehd)?$")) << s().MainWindowName();

  Step("File > Open Database: the upgraded database, the most recent one, opens with its password");
  ASSERT_NO_FATAL_FAILURE(ReopenRecent("legacy", legacy_password));

  Step("lock and quit");
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  QuitCleanly();

  Step("outside checks");
  const CardUserReport users = InspectCardUser(DocsPath("cards.ehd"), password, "carol",
                                               SmartCard::ModulePath(), "01", pin);
  ASSERT_TRUE(users.read) << users.error;
  EXPECT_EQ(users.users, (std::vector<std::pair<std::string, std::string>>{{"carol", "Smart Card"}}));
  EXPECT_TRUE(users.opened && users.same_key) << users.error;
  const DatabaseReport cards = InspectDatabase(DocsPath("cards.ehd"), password);
  ASSERT_TRUE(cards.opened) << cards.error;
  EXPECT_TRUE(cards.v2 && cards.mac_ok && cards.index_ok) << cards.error;
  ASSERT_EQ(cards.records.size(), 3u);
  EXPECT_EQ(cards.records.at("Mail")[1], "bob.new");
  EXPECT_EQ(cards.records.at("Shop")[2], "new-Shop-pw-2");
  EXPECT_EQ(cards.records.at("Shop")[3], "shop-pw-1");
  EXPECT_EQ(cards.records.at("Mail")[6], "https://mail.example");
  EXPECT_EQ(cards.records.at("Bank")[1], "alice");
  const DatabaseReport legacy = InspectDatabase(DocsPath("legacy.ehd"), legacy_password);
  ASSERT_TRUE(legacy.opened) << legacy.error;
  EXPECT_TRUE(legacy.v2 && legacy.mac_ok && legacy.index_ok) << legacy.error;
  ASSERT_EQ(legacy.records.size(), 2u);
  EXPECT_EQ(legacy.records.at("Tax office")[2], "old-Tax-pw-9");
  EXPECT_EQ(legacy.records.at("Library")[1], "erin");
  // The v1 pair is kept beside it as the backup.
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(s().DocsFolder()))
    if (entry.path().filename().string().rfind("legacy.v1-backup-", 0) == 0) ++backups;
  EXPECT_EQ(backups, 2) << "the data and index files of the v1 database are not kept";
  const AccessLogReport log = VerifyAccessLog(s().AccessLogPath(), DocsPath("cards.ehd"), password);
  EXPECT_TRUE(log.read) << log.error;
  EXPECT_EQ(log.problems, 0) << log.error;
  EXPECT_NE(std::find(log.actions.begin(), log.actions.end(), "add-user"), log.actions.end());
  const std::string recent = FileText(s().RecentFilesPath());
  EXPECT_NE(recent.find(DocsPath("cards.ehd") + "\tsmartcard\t"), std::string::npos) << recent;
  for (const std::string& file : {s().ConfigPath(), s().RecentFilesPath(), s().AccessLogPath()})
    EXPECT_TRUE(SecretsIn(file, secrets_).empty()) << file;
}

// A user's password revealed and selected in the details pane, copied,
// pasted in another program, then changed; the databases locked. The
// password never reaches PRIMARY, and CLIPBOARD offers it with the hint
// that keeps clipboard managers from storing it. With TULMORA_PROBE_LIBRARY
// (scripts/secret-free-probe) the program runs under the probe that counts
// the freed blocks still holding a password, and the counts are printed.
// What the real program makes of a damaged pair: an empty index is made
// again from the records and the database opens; a data file cut to half
// is said in a box (shown on the screen), no integrity question comes, and
// the file stays as it was cut.
TEST_F(Journey, AnEmptyIndexIsMadeAgainAndACutFileIsSaid) {
  const std::string password = "Fault-master-pw-1";
  const std::string data = DocsPath("vault.ehd");
  const std::string index = DocsPath("vault.ehx");
  Step("a new database with two records; lock");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  ASSERT_NO_FATAL_FAILURE(CreateDatabase("vault", password));
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Alpha", "alice", "", "alpha-pw-1"}));
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Beta", "bob", "", "beta-pw-1"}));
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$"));

  // File > Open Database, the data file's path and the password.
  auto unlock = [&] {
    ASSERT_TRUE(s().MainKeys({"ctrl+o"}));
    const std::string dialog = s().WaitDialog("^Unlock Database$");
    ASSERT_FALSE(dialog.empty()) << "no Unlock Database dialog";
    ASSERT_TRUE(x().Click(dialog, 185, 55));
    ASSERT_TRUE(x().Keys(dialog, {"ctrl+a"}));
    ASSERT_TRUE(x().Type(dialog, data));
    ASSERT_TRUE(x().Keys(dialog, {"Tab", "Tab", "Tab"}));
    ASSERT_TRUE(x().Type(dialog, password));
    ASSERT_TRUE(x().Keys(dialog, {"Return"}));
  };

  Step("the index emptied: the database opens, its index made again");
  ASSERT_EQ(::truncate(index.c_str(), 0), 0);
  ASSERT_NO_FATAL_FAILURE(unlock());
  // "The index file was rebuilt and loaded."
  ASSERT_NO_FATAL_FAILURE(Answer("Program Message", "Return"));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora - vault\\.ehd$")) << s().MainWindowName();
  struct stat st;
  ASSERT_EQ(::stat(index.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  EXPECT_TRUE(x().Find("^Database Integrity Warning$").empty());
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$"));

  Step("the data file cut to half: said, nothing asked, nothing written");
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  ASSERT_EQ(::truncate(data.c_str(), st.st_size / 2), 0);
  const std::string cut = FileText(data);
  ASSERT_NO_FATAL_FAILURE(unlock());
  const std::string box = s().WaitDialog("^Program Message$");
  ASSERT_FALSE(box.empty()) << "no box says what the file is";
  const char* shot = std::getenv("TULMORA_JOURNEY_SHOT");
  if (shot != nullptr) x().Screenshot(shot);
  EXPECT_TRUE(x().Find("^Database Integrity Warning$").empty());
  ASSERT_TRUE(x().Keys(box, {"Return"}));
  ASSERT_TRUE(x().WaitGone("^Program Message$"));
  EXPECT_TRUE(x().Find("^Database Integrity Warning$").empty());
  EXPECT_EQ(FileText(data), cut);
  EXPECT_FALSE(FileExists(index + ".rebuild"));
  const std::string refused = s().WaitDialog("^Unlock Database$");
  if (!refused.empty()) {
    ASSERT_TRUE(x().Keys(refused, {"Escape"}));
    ASSERT_TRUE(x().WaitGone("^Unlock Database$"));
  }
  QuitCleanly();
}

TEST_F(Journey, RevealCopyPasteEditLockKeepsPasswordsInside) {
  const std::string master = "Vault-master-pw-7";
  const std::string bank = "Bank-pw-k3Xq9-Lm2Zt8-Wr5";
  const std::string mail = "Mail-pw-Hy7sQ-2vNc4-Pd8e";
  const std::string bank_new = "Bank-new-Rt6Wm-9zLk3-Xq4";
  std::string probe_report;
  if (const char* probe = std::getenv("TULMORA_PROBE_LIBRARY")) {
    const std::string secrets_file = root_ + "/probe-secrets.txt";
    std::ofstream(secrets_file) << master << "\n" << bank << "\n" << mail << "\n" << bank_new << "\n";
    const char* report = std::getenv("TULMORA_PROBE_REPORT");
    probe_report = report != nullptr ? report : root_ + "/probe-report.txt";
    s().AddEnvironment(std::string("LD_PRELOAD=") + probe);
    s().AddEnvironment("TULMORA_PROBE_SECRETS=" + secrets_file);
    s().AddEnvironment("TULMORA_PROBE_REPORT=" + probe_report);
  }
  Step("start; File > New Database; two records");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  ASSERT_NO_FATAL_FAILURE(CreateDatabase("vault", master));
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Bank", "alice", "", bank}));
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Mail", "bob", "", mail}));

  Step("the first row; its password revealed with the eye button and selected by keys");
  const std::string main = s().MainWindow();
  ASSERT_TRUE(ClickIn(main, kFirstRowX, kFirstRowY));
  ASSERT_TRUE(ClickIn(main, kPaneEyeX, kPanePasswordY));
  ASSERT_TRUE(ClickIn(main, kPanePasswordX, kPanePasswordY));
  ASSERT_TRUE(x().Keys(main, {"Home", "shift+End"}));
  EXPECT_EQ(x().Primary().find("Bank-pw"), std::string::npos) << "the password reached PRIMARY";

  Step("the pane's Copy button; another program pastes the password");
  ASSERT_TRUE(ClickIn(main, kPaneCopyX, kPanePasswordY));
  ASSERT_TRUE(WaitUntil([&] { return x().Clipboard() == bank; }, kWindowSeconds))
      << "the clipboard holds \"" << x().Clipboard() << "\"";
  const RunResult targets = journey::Run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 10);
  EXPECT_NE(targets.output.find("x-kde-passwordManagerHint"), std::string::npos) << targets.output;
  const RunResult hint =
      journey::Run({"xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}, 10);
  EXPECT_EQ(hint.output, "secret");
  EXPECT_EQ(x().Primary().find("Bank-pw"), std::string::npos) << "the password reached PRIMARY";

  Step("Records > Edit Record: a new password");
  ASSERT_TRUE(s().MainKeys({"alt+c"}));
  ASSERT_NO_FATAL_FAILURE(EditField(3, bank_new));

  Step("lock and quit");
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$"));
  QuitCleanly();

  Step("outside checks");
  const DatabaseReport vault = InspectDatabase(DocsPath("vault.ehd"), master);
  ASSERT_TRUE(vault.opened) << vault.error;
  EXPECT_EQ(vault.records.at("Bank")[2], bank_new);
  EXPECT_EQ(vault.records.at("Bank")[3], bank);
  if (!probe_report.empty()) {
    const std::string report = FileText(probe_report);
    const std::size_t at = report.rfind("summary ");
    std::printf("[ probe    ] %s\n",
                at == std::string::npos ? "no summary" : report.substr(at, report.find('\n', at) - at).c_str());
  }
}


// Every dialog of the menus opened once in the released program, in the
// light theme at the given text size, as a user would: the program's own
// output (the toolkit writes its warnings, and pixman its complaints,
// straight to it) holds no toolkit warning or critical; each dialog's frame
// is centred over the main window's frame (as far as the screen allows)
// and inside the screen; and no control of the Command Builder lies
// outside its window, under another control or cut (seen from inside the
// program by the layout probe, tests/journey/layout_probe/).
class DialogJourney : public Journey {
 protected:
  // What a user's screen shows around a dialog.
  struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
  };

  Frame FrameOf(const std::string& window) {
    Frame f;
    EXPECT_TRUE(x().FrameGeometry(window, f.x, f.y, f.width, f.height)) << window;
    return f;
  }

  // The lines of the program's output that the toolkit's libraries wrote
  // as warnings or criticals.
  std::string ToolkitComplaints() {
    static const std::regex complaint(
        "((GLib|GLib-GObject|GLib-GIO|Gtk|Gdk|GdkPixbuf|Pango|Atk|atk-bridge)-(WARNING|CRITICAL|"
        "ERROR))|pixman|Invalid rectangle passed|X Window System error",
        std::regex::extended);
    std::istringstream lines(s().Output());
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
      if (std::regex_search(line, complaint)) found += line + "\n";
    }
    return found;
  }

  // No toolkit complaint since the last look: named after the step.
  void ExpectQuietToolkit() {
    const std::string all = ToolkitComplaints();
    EXPECT_EQ(all.substr(std::min(all.size(), complaints_seen_)), "")
        << "the toolkit complained at step \"" << step_ << "\"";
    complaints_seen_ = all.size();
  }

  // The dialog's frame lies inside the screen and centred over the main
  // window's frame, moved only as far as the screen's edges ask.
  void ExpectCentred(const std::string& dialog, const std::string& name) {
    int screen_w = 0, screen_h = 0;
    ASSERT_TRUE(x().ScreenSize(screen_w, screen_h));
    // A window manager may still be placing the window: the frame is taken
    // once it stays the same for a second.
    Frame f;
    Frame last;
    double steady_since = Now();
    WaitUntil(
        [&] {
          f = FrameOf(dialog);
          if (f.x != last.x || f.y != last.y || f.width != last.width || f.height != last.height) {
            last = f;
            steady_since = Now();
          }
          return Now() - steady_since >= 1.0;
        },
        20, 0.2);
    const Frame main = FrameOf(s().MainWindow());
    int want_x = main.x + (main.width - f.width) / 2;
    int want_y = main.y + (main.height - f.height) / 2;
    want_x = std::max(0, std::min(want_x, screen_w - f.width));
    want_y = std::max(0, std::min(want_y, screen_h - f.height));
    const std::string where = name + " frame " + std::to_string(f.width) + "x" +
                              std::to_string(f.height) + "+" + std::to_string(f.x) + "+" +
                              std::to_string(f.y) + ", main window frame " +
                              std::to_string(main.width) + "x" + std::to_string(main.height) +
                              "+" + std::to_string(main.x) + "+" + std::to_string(main.y);
    EXPECT_LE(std::abs(f.x - want_x), 2) << "not centred across: " << where;
    EXPECT_LE(std::abs(f.y - want_y), 2) << "not centred up and down: " << where;
    EXPECT_TRUE(f.x >= 0 && f.y >= 0 && f.x + f.width <= screen_w && f.y + f.height <= screen_h)
        << "not inside the screen " << screen_w << "x" << screen_h << ": " << where;
  }

  // What the layout probe saw of the window titled title once it stays
  // the same for a second: its first line (the size), then its problems.
  std::string ProbeReport(const std::string& title) {
    std::string file;
    for (char c : title) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '.';
      file += plain ? c : '_';
    }
    const std::string path = probe_dir_ + "/" + file + ".txt";
    std::string report;
    double steady_since = Now();
    WaitUntil(
        [&] {
          const std::string now = FileText(path);
          if (now != report) {
            report = now;
            steady_since = Now();
          }
          return !report.empty() && Now() - steady_since >= 1.0;
        },
        kWindowSeconds, 0.2);
    return report;
  }

  // The controls of the window titled title are whole and inside it.
  void ExpectWhole(const std::string& title) {
    const std::string report = ProbeReport(title);
    ASSERT_FALSE(report.empty()) << "the layout probe saw no window \"" << title << "\"";
    const std::size_t line_end = report.find('\n');
    EXPECT_EQ(report.substr(line_end + 1), "") << title << " (" << report.substr(0, line_end)
                                               << ")";
  }

  // Opens a dialog with the keys, checks its place (and, with whole, its
  // controls) and the toolkit's silence, and closes it with Escape.
  void OpenCheckClose(const std::string& step, const std::function<bool()>& open,
                      const std::string& title_regex, const std::string& probe_title = "") {
    Step(step);
    ASSERT_TRUE(open());
    const std::string dialog = s().WaitDialog(title_regex);
    ASSERT_FALSE(dialog.empty()) << "no window " << title_regex;
    ExpectCentred(dialog, title_regex);
    if (!probe_title.empty()) ExpectWhole(probe_title);
    if (shots_ != nullptr) {
      x().Screenshot(std::string(shots_) + "/journey_" + scale_name_ + "_" +
                     std::to_string(++shot_count_) + ".png");
    }
    ASSERT_TRUE(x().Keys(dialog, {"Escape"}));
    ASSERT_TRUE(x().WaitGone(title_regex)) << title_regex << " stays after Escape";
    ExpectQuietToolkit();
  }

  void EveryMenuDialogOnce(const std::string& scale) {
    const std::string password = "Journey-master-pw-1";
    scale_name_ = scale == "1" ? "normal" : "larger";
    shots_ = std::getenv("TULMORA_SCREENSHOTS");
    probe_dir_ = root_ + "/layout-probe";
    std::filesystem::create_directories(probe_dir_);
    s().AddEnvironment("GDK_DPI_SCALE=" + scale);
    s().AddEnvironment("GTK_THEME=Adwaita");
    s().AddEnvironment(std::string("LD_PRELOAD=") + TULMORA_LAYOUT_PROBE);
    s().AddEnvironment("TULMORA_LAYOUT_PROBE_DIR=" + probe_dir_);
    // The probe is loaded before the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    s().AddEnvironment(std::string("ASAN_OPTIONS=") +
                       (asan != nullptr && *asan != '\0' ? asan : "detect_leaks=1:abort_on_error=1") +
                       ":verify_asan_link_order=0");

    Step("start");
    ASSERT_TRUE(s().Start()) << "the main window did not appear";
    ExpectQuietToolkit();
    Step("File > New Database");
    ASSERT_NO_FATAL_FAILURE(CreateDatabase("journey", password));
    ExpectQuietToolkit();
    Step("Records > Add Record, twice");
    ASSERT_NO_FATAL_FAILURE(AddRecord({"Bank", "alice", "", "s3cret-Bank-pw!"}));
    ASSERT_NO_FATAL_FAILURE(AddRecord({"Mail", "bob", "", "mail-pw-1"}));
    ExpectQuietToolkit();

    const auto menu = [this](int index, std::vector<std::string> keys) {
      return [this, index, keys] { return s().Menu(index, keys); };
    };
    const auto keys = [this](std::vector<std::string> chords) {
      return [this, chords] { return s().MainKeys(chords); };
    };
    ASSERT_NO_FATAL_FAILURE(OpenCheckClose("Tools > Command Builder", menu(6, {"c"}),
                                           "^Command Builder$", "Command Builder"));
    ASSERT_NO_FATAL_FAILURE(
        OpenCheckClose("Edit > Preferences", menu(1, {"e"}), "^Preferences$"));
    ASSERT_NO_FATAL_FAILURE(OpenCheckClose("Records > Find", keys({"alt+f"}), "^Find Records$"));
    // "Copy Password" shares the mnemonic; Display Records is the last item.
    ASSERT_NO_FATAL_FAILURE(OpenCheckClose("Records > Display Records", menu(2, {"Up", "Return"}),
                                           "^Displaying journey$"));
    ASSERT_NO_FATAL_FAILURE(OpenCheckClose("Tools > Generate Password", menu(6, {"g"}),
                                           "^Generate Password$"));
    // Help's items by place: Online Help first, About second.
    ASSERT_NO_FATAL_FAILURE(
        OpenCheckClose("Help > Online Help", menu(7, {"Return"}), "^Tulmora Help$"));
    ASSERT_NO_FATAL_FAILURE(OpenCheckClose("Help > About", menu(7, {"Down", "Return"}), "^About"));

    Step("File > Print Preview");
    ASSERT_TRUE(s().Menu(0, {"v"}));
    const std::string preview = s().WaitDialog("^Print Preview");
    ASSERT_FALSE(preview.empty()) << "no print preview";
    {
      int screen_w = 0, screen_h = 0;
      ASSERT_TRUE(x().ScreenSize(screen_w, screen_h));
      const Frame f = FrameOf(preview);
      EXPECT_TRUE(f.x >= 0 && f.y >= 0 && f.x + f.width <= screen_w && f.y + f.height <= screen_h)
          << "the print preview " << f.width << "x" << f.height << "+" << f.x << "+" << f.y
          << " is not inside the screen";
    }
    ASSERT_TRUE(x().Keys(preview, {"Escape"}));
    ASSERT_TRUE(x().WaitGone("^Print Preview")) << "the print preview stays after Escape";
    ExpectQuietToolkit();

    Step("lock; File > Open Database by its path");
    ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
    ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$"));
    ASSERT_TRUE(s().MainKeys({"ctrl+o"}));
    const std::string unlock = s().WaitDialog("^Unlock Database$");
    ASSERT_FALSE(unlock.empty()) << "no Unlock Database dialog";
    // The password has the focus; the database's field is three stops
    // before it.
    ASSERT_TRUE(x().Keys(unlock, {"shift+Tab", "shift+Tab", "shift+Tab", "ctrl+a"}));
    ASSERT_TRUE(x().Type(unlock, DocsPath("journey.ehd")));
    ASSERT_TRUE(x().Keys(unlock, {"Tab", "Tab", "Tab"}));
    ASSERT_TRUE(x().Type(unlock, password));
    ASSERT_TRUE(x().Keys(unlock, {"Return"}));
    ASSERT_TRUE(x().WaitGone("^Unlock Database$")) << "the Unlock Database dialog stays";
    ASSERT_TRUE(s().WaitMainWindowName("^Tulmora - journey\\.ehd$")) << s().MainWindowName();
    ExpectQuietToolkit();
    // A second opening after the Preferences dialog had been shown.
    ASSERT_NO_FATAL_FAILURE(OpenCheckClose("Tools > Command Builder again", menu(6, {"c"}),
                                           "^Command Builder$", "Command Builder"));

    Step("lock and quit");
    ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
    QuitCleanly();
    ExpectQuietToolkit();
    Step("outside checks");
    const DatabaseReport journey = InspectDatabase(DocsPath("journey.ehd"), password);
    ASSERT_TRUE(journey.opened) << journey.error;
    EXPECT_EQ(journey.records.size(), 2u);
  }

  std::string probe_dir_;
  std::string scale_name_;
  const char* shots_ = nullptr;
  int shot_count_ = 0;
  std::size_t complaints_seen_ = 0;
};

TEST_F(DialogJourney, EveryMenuDialogOnceAtNormalText) { EveryMenuDialogOnce("1"); }

TEST_F(DialogJourney, EveryMenuDialogOnceAtLargerText) { EveryMenuDialogOnce("1.5"); }

// Another program changes the open database's files; the program notices
// at the next command and asks whether to reload, and is then killed
// (SIGKILL), inside the question or after it. The kept copy holds every
// record saved. Killed inside the question, the program started again with
// the same home says in a box where the copy is kept; killed after the
// question, whose text named the copy, it has nothing more to say.
enum class OutsideChange { kRenamedOver, kTruncated };

struct KillCase {
  const char* name;
  OutsideChange change;
  bool answered;  // killed after answering No (the document stays open)
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class ChangedFilesKill : public Journey, public ::testing::WithParamInterface<KillCase> {
 protected:
  std::string NotesPath() { return s().UserFolder() + "/database_notes.txt"; }

  // The kept file a note for the next start names ("... kept as PATH."),
  // or empty.
  static std::string KeptPathIn(const std::string& notes) {
    static const std::regex kept("kept as (/[^\t\n\\\\]*?\\.(ehd|jnl))[.:]");
    std::smatch match;
    if (!std::regex_search(notes, match, kept)) return std::string();
    return match[1].str();
  }

  static long FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
};

TEST_P(ChangedFilesKill, TheKeptCopyHoldsTheSavesAndTheNextStartSaysWhereUnlessSeen) {
  const KillCase& c = GetParam();
  const std::string password = "Kill-master-pw-1";
  const std::string data = DocsPath("kill.ehd");
  Step("a new database with two records saved");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  ASSERT_NO_FATAL_FAILURE(CreateDatabase("kill", password));
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Alpha", "alice", "", "alpha-pw-1"}));
  ASSERT_TRUE(WaitUntil([&] { return FileSize(data) > 0; }, kWindowSeconds));
  const long after_alpha = FileSize(data);
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Beta", "bob", "", "beta-pw-1"}));
  ASSERT_TRUE(WaitUntil([&] { return FileSize(data) > after_alpha; }, kWindowSeconds))
      << "the second record did not reach the file";

  Step("another program changes the open data file");
  if (c.change == OutsideChange::kRenamedOver) {
    const std::string other = root_ + "/other.ehd";
    std::string error;
    ASSERT_TRUE(CreatePasswordDatabase(other, "Other-pw-1",
                                       {RecordTexts{"Zulu", "zed", "", "zulu-pw-1"}}, error))
        << error;
    ASSERT_EQ(::rename(other.c_str(), data.c_str()), 0);
  } else {
    ASSERT_EQ(::truncate(data.c_str(), after_alpha), 0);
  }

  Step("Add Record: the program notices and asks whether to reload");
  ASSERT_TRUE(s().MainKeys({"alt+a"}));
  const std::string question = s().WaitDialog("^Program Message$");
  ASSERT_FALSE(question.empty()) << "no question about the changed files";
  EXPECT_TRUE(x().Find("^Add Record$").empty()) << "the command went on";
  // The copy is kept, and the note for the next start names it, before
  // the question shows.
  std::string notes;
  ASSERT_TRUE(WaitUntil(
      [&] {
        notes = FileText(NotesPath());
        return !KeptPathIn(notes).empty();
      },
      kWindowSeconds))
      << "no note for the next start names a kept file:\n"
      << notes;
  const std::string kept = KeptPathIn(notes);
  Step("kept as " + kept);
  if (c.answered) {
    Step("No: the document stays open; the user has read where the copy is");
    ASSERT_TRUE(x().Keys(question, {"alt+n"}));
    ASSERT_TRUE(x().WaitGone("^Program Message$")) << "the question stays";
    ASSERT_TRUE(s().WaitMainWindowName("^Tulmora - kill\\.ehd$")) << "the document was closed";
    ASSERT_TRUE(WaitUntil([&] { return FileText(NotesPath()).find(kept) == std::string::npos; },
                          kWindowSeconds))
        << FileText(NotesPath());
  }

  Step("the program is killed");
  s().Kill();
  ASSERT_TRUE(FileExists(kept)) << kept;

  ASSERT_TRUE(s().Start()) << "the main window did not appear again";
  if (!c.answered) {
    Step("started again: a box says where the copy is kept");
    const std::string box = s().WaitDialog("^Program Message$");
    ASSERT_FALSE(box.empty()) << "no box at the next start";
    ASSERT_TRUE(x().Keys(box, {"Return"}));
    ASSERT_TRUE(x().WaitGone("^Program Message$")) << "the box stays";
    // The box shown was the note that names the kept file: it goes once
    // seen.
    ASSERT_TRUE(WaitUntil([&] { return FileText(NotesPath()).find(kept) == std::string::npos; },
                          kWindowSeconds))
        << FileText(NotesPath());
  } else {
    Step("started again: nothing more to say, File > Open Database answers at once");
    ASSERT_TRUE(s().MainKeys({"ctrl+o"}));
    const std::string unlock = s().WaitDialog("^Unlock Database$");
    ASSERT_FALSE(unlock.empty()) << "no Unlock Database dialog";
    EXPECT_TRUE(x().Find("^Program Message$").empty()) << "a box at the next start";
    ASSERT_TRUE(x().Keys(unlock, {"Escape"}));
    ASSERT_TRUE(x().WaitGone("^Unlock Database$")) << "the Unlock Database dialog stays";
  }
  ASSERT_NO_FATAL_FAILURE(QuitCleanly());

  Step("outside checks: the kept file holds both saved records");
  ASSERT_EQ(kept.substr(kept.size() - 4), ".ehd") << "only the journal was kept: " << kept;
  const DatabaseReport report = InspectDatabase(kept, password);
  ASSERT_TRUE(report.opened) << report.error;
  EXPECT_TRUE(report.mac_ok) << report.error;
  EXPECT_EQ(report.records.count("Alpha"), 1u);
  EXPECT_EQ(report.records.count("Beta"), 1u);
  EXPECT_EQ(report.records.count("Zulu"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedFilesKill,
    ::testing::Values(KillCase{"RenamedOverKilledInQuestion", OutsideChange::kRenamedOver, false},
                      KillCase{"TruncatedKilledInQuestion", OutsideChange::kTruncated, false},
                      KillCase{"RenamedOverKilledAfterNo", OutsideChange::kRenamedOver, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey

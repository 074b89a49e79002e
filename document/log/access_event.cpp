#include "document/log/access_event.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "document/edit/record_change_scope.h"
#include "document/window/crypt_db_document.h"
#include "securedb/format/db_definition.h"
#include "securedb/logs/access_log.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/absolute_path.h"

UString& LastUnlockMethod() {
  static UString method;
  return method;
}

UString& LastUnlockUser() {
  static UString user;
  return user;
}

namespace {

// The file line of an event logged while a crash-safe save of its database
// was open: its ring entry went into that save at once, its line waits for
// the save's outcome, which it tells.
struct HeldLine {
  UString database;  // absolute path of the data file: the save it waits for
  UString path;      // the database path as the event gave it
  UString action;
  UString record;
  int success = 0;
  UString detail;
  bool has_detail = false;
  SecureBuffer key;
  bool has_key = false;
  std::int32_t enabled = 0;
  UString log_file_path;
  UString method;
  UString user;
  UString note;  // the in-file note of the ring entry
};

std::vector<std::unique_ptr<HeldLine>>& HeldLines() {
  static std::vector<std::unique_ptr<HeldLine>> lines;
  return lines;
}

void SetUpLogger(AccessLogger& logger, std::int32_t enabled, const UString& log_file_path,
                 const UString& method) {
  logger.enabled = enabled;
  logger.log_file_path = log_file_path;
  logger.tool = "tulmora";
  logger.auth_kind = method.length() > 0 ? method : UString("password");
}

// The outermost save of a database ended: its held lines are written in
// the order of their events, with the outcome. A line of a change that was
// not saved says "fail", with the reason after the event's own detail
// (an event that failed by itself keeps its own reason).
void WriteHeldLines(const UString& database, int result) {
  std::vector<std::unique_ptr<HeldLine>> due;
  std::vector<std::unique_ptr<HeldLine>>& held = HeldLines();
  for (auto it = held.begin(); it != held.end();) {
    if ((*it)->database == database) {
      due.push_back(std::move(*it));
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  if (due.empty()) return;
  AccessLogger& logger = TheAccessLogger();
  for (const auto& line : due) {
    int success = line->success;
    UString detail = line->detail;
    bool has_detail = line->has_detail;
    if (result != 0 && success != 0) {
      // An event that failed by itself already says why.
      success = 0;
      if (detail.length() > 0) detail << "; ";
      detail << "not saved: " << GetSaveErrorText();
      has_detail = true;
    }
    SetUpLogger(logger, line->enabled, line->log_file_path, line->method);
    logger.WriteEventLine(line->path.c_str(), line->action.c_str(), line->user, line->record,
                          success, has_detail ? detail.c_str() : nullptr,
                          line->has_key ? &line->key : nullptr, line->note);
    line->key.Clear();
  }
  WarnAccessLogFailure();
}

void WriteAccessEvent(const char* database_path, const char* event_name, const UString& record,
                      int success, const char* detail, const SecureBuffer* key,
                      const UString& method, const UString& user) {
  AccessLogger& logger = TheAccessLogger();
  const AppSettings* settings = TheAppSettings();
  const std::int32_t enabled = settings != nullptr && settings->AccessLog == 1 ? 1 : 0;
  const UString log_file_path = settings != nullptr ? settings->AccessLogFile : UString();
  SetUpLogger(logger, enabled, log_file_path, method);
  if (!DatabaseSaveIsOpen(database_path)) {
    logger.LogEvent(database_path, event_name, user, record, success, detail, key);
    WarnAccessLogFailure();
    return;
  }
  // Inside a save: whether the change is kept is known only at its end.
  std::unique_ptr<HeldLine> line(new HeldLine);
  line->database = AbsolutePath(database_path);
  line->path = database_path;
  line->action = event_name;
  line->record = record;
  line->success = success;
  line->has_detail = detail != nullptr;
  if (detail != nullptr) line->detail = detail;
  line->has_key = key != nullptr;
  if (key != nullptr) line->key = *key;
  line->enabled = enabled;
  line->log_file_path = log_file_path;
  line->method = logger.auth_kind;
  line->user = user;
  line->note = logger.RecordRingEvent(database_path, event_name, user, success, key);
  HeldLines().push_back(std::move(line));
  SetDatabaseSaveEndListener(&WriteHeldLines);
  WarnAccessLogFailure();
}

}  // namespace

void LogAccessEvent(const char* database_path, const char* event_name, const UString& record,
                    int success, const char* detail, const SecureBuffer* key) {
  WriteAccessEvent(database_path, event_name, record, success, detail, key, LastUnlockMethod(),
                   LastUnlockUser());
}

void LogDocumentEvent(CryptDBDocument* document, const char* event_name, const UString& record,
                      int success, const char* detail) {
  if (document == nullptr) return;
  DBDefinition* definition = document->Definition();
  if (definition == nullptr) return;
  // The event names how this document's database was unlocked: with several
  // databases open, the last unlock of the process may belong to another.
  // A database made in this run has no unlock of its own to name.
  if (AuthKindId(document->unlock_method.c_str()) > 0) {
    WriteAccessEvent(definition->data_file_name.c_str(), event_name, record, success, detail,
                     &definition->key, document->unlock_method, document->unlock_user);
    return;
  }
  LogAccessEvent(definition->data_file_name.c_str(), event_name, record, success, detail,
                 &definition->key);
}

wxString AccessLogWarningText(const UString& error_text) {
  return "Access log: " + wxString::FromUTF8(error_text.c_str()) +
         "\n\nThe database is used without the access log.";
}

void WarnAccessLogFailure() {
  AccessLogger& logger = TheAccessLogger();
  if (logger.held_text.length() != 0) {
    StatusWarning("Access log: " + wxString::FromUTF8(logger.held_text.c_str()));
    logger.held_text.Clear();
  }
  if (logger.error_text.length() == 0) return;
  const wxString message = AccessLogWarningText(logger.error_text);
  logger.error_text.Clear();
  StatusWarning(message);
  if (wxTheApp == nullptr) return;
  // The box lets events run: a lock asked meanwhile waits until it is
  // answered and the operation that logged has gone on.
  CommandHold hold;
  wxMessageBox(message, kAccessLogWarningCaption, wxOK | wxICON_EXCLAMATION, nullptr);
}

namespace {

void WriteRecordEvent(CryptDBDocument* document, const char* event_name, const UString& title) {
  LogDocumentEvent(document, event_name, title, 1, nullptr);
}

}  // namespace

void InstallRecordAccessEventWriter() {
  SetRecordAccessEventWriter(&WriteRecordEvent);
  SetDatabaseSaveEndListener(&WriteHeldLines);
}

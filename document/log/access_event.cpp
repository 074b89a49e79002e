#include "document/log/access_event.h"

#include "app/base/app_settings.h"
#include "app/base/main_window_services.h"
#include "document/edit/record_change_scope.h"
#include "document/window/crypt_db_document.h"
#include "securedb/format/db_definition.h"
#include "securedb/logs/access_log.h"

UString& LastUnlockMethod() {
  static UString method;
  return method;
}

UString& LastUnlockUser() {
  static UString user;
  return user;
}

namespace {

void WriteAccessEvent(const char* database_path, const char* event_name, const UString& record,
                      int success, const char* detail, const SecureBuffer* key,
                      const UString& method, const UString& user) {
  AccessLogger& logger = TheAccessLogger();
  const AppSettings* settings = TheAppSettings();
  logger.enabled = settings != nullptr && settings->AccessLog == 1 ? 1 : 0;
  logger.log_file_path = settings != nullptr ? settings->AccessLogFile : UString();
  logger.tool = "tulmora";
  logger.auth_kind = method.length() > 0 ? method : UString("password");
  logger.LogEvent(database_path, event_name, user, record, success, detail, key);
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

void WarnAccessLogFailure() {
  AccessLogger& logger = TheAccessLogger();
  if (logger.error_text.length() == 0) return;
  StatusWarning(wxString::FromUTF8(logger.error_text.c_str()));
  logger.error_text.Clear();
}

namespace {

void WriteRecordEvent(CryptDBDocument* document, const char* event_name, const UString& title) {
  LogDocumentEvent(document, event_name, title, 1, nullptr);
}

}  // namespace

void InstallRecordAccessEventWriter() { SetRecordAccessEventWriter(&WriteRecordEvent); }

/*
 * Builds the outside fixtures of the journey tests: CreateV1Database writes a v1 database through
 * the test writer, settings record first and then each record, and SmartCard::Make sets up a
 * SoftHSM2 token holding an RSA key. Each stops at the first failing step and returns false with a
 * reason in error.
 */
#include "tests/journey/journey_files.h"

#include "tests/securedb/softhsm_helpers.h"
#include "tests/securedb/v1_database_writer.h"

namespace journey {

bool CreateV1Database(const std::string& data_path, const std::string& password,
                      const std::vector<RecordTexts>& records, std::string& error) {
  if (!StartCrypto(error)) return false;
  v1db::DatabaseWriter writer;
  // The key is made from the password's text; a failing Create leaves its own reason in error.
  if (!writer.Create(data_path, v1db::KeyFromText(password), &error)) return false;
  if (!writer.WriteSettings()) {
    error = "the settings record cannot be written";
    return false;
  }
  for (const RecordTexts& texts : records) {
    if (!writer.AddRecord(v1db::TextRecord(std::vector<std::string>(texts.begin(), texts.end())))) {
      // The record is named in the reason by its first text.
      error = "record " + texts[0] + " cannot be written";
      return false;
    }
  }
  if (!writer.Close()) {
    error = "the database cannot be closed";
    return false;
  }
  return true;
}

SmartCard::SmartCard() = default;
SmartCard::~SmartCard() = default;

const char* SmartCard::ModulePath() { return softhsm_test::kSoftHsmModule; }

bool SmartCard::Make(const std::string& label, const std::string& pin, std::string& error) {
  // Each call replaces the earlier token; hsm_ keeps the token's folder alive for the SmartCard's
  // lifetime.
  hsm_ = std::make_unique<softhsm_test::SoftHsm>();
  if (!hsm_->ok()) {
    error = "SoftHSM2 cannot be set up";
    return false;
  }
  softhsm_test::KeyFiles key;
  if (!softhsm_test::MakeKeyFiles(hsm_->dir(), "card", "RSA", 2048, "Journey Card", key)) {
    error = "the card's key cannot be made";
    return false;
  }
  CK_SLOT_ID slot = 0;
  if (!hsm_->InitToken(label, pin, &slot)) {
    error = "the token cannot be initialised";
    return false;
  }
  // Object id 01 is the one the tests later give InspectCardUser.
  if (!hsm_->Import(label, pin, key, "01", "journey card")) {
    error = "the key cannot be put on the token";
    return false;
  }
  return true;
}

}  // namespace journey

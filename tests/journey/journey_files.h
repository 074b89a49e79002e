// What the journey brings along from outside the program, made with the
// library and the secure core's test fixtures: a format v1 database (as an
// older build wrote it) and a SoftHSM2 smart card with an RSA key and its
// certificate.
#ifndef TULMORA_TESTS_JOURNEY_JOURNEY_FILES_H
#define TULMORA_TESTS_JOURNEY_JOURNEY_FILES_H

#include <memory>
#include <string>
#include <vector>

#include "tests/journey/outside_checks.h"

namespace softhsm_test {
class SoftHsm;
}

namespace journey {

// A v1 database at data_path whose key is the password's bytes, holding the
// records. False with the reason in error.
bool CreateV1Database(const std::string& data_path, const std::string& password,
                      const std::vector<RecordTexts>& records, std::string& error);

// A SoftHSM2 token in a folder of its own (SOFTHSM2_CONF points to it while
// the object lives, so a program started meanwhile sees it) holding an RSA
// key with its certificate under object id 01.
class SmartCard {
 public:
  SmartCard();
  ~SmartCard();
  bool Make(const std::string& label, const std::string& pin, std::string& error);
  // The SoftHSM2 PKCS#11 module.
  static const char* ModulePath();

 private:
  std::unique_ptr<softhsm_test::SoftHsm> hsm_;
};

}  // namespace journey

#endif  // TULMORA_TESTS_JOURNEY_JOURNEY_FILES_H

// The fixture of the journey tests: a fresh folder for the user's home and
// files, the session with the real program, and on a failure a picture of
// the screen and the end of the program's output in the test's report.
#ifndef TULMORA_TESTS_JOURNEY_JOURNEY_FIXTURE_H
#define TULMORA_TESTS_JOURNEY_JOURNEY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/journey/outside_checks.h"
#include "tests/journey/tulmora_session.h"

namespace journey {

class JourneyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/tulmora-journey.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    session_ = std::make_unique<TulmoraSession>(root_);
    std::string error;
    ASSERT_TRUE(StartCrypto(error)) << error;
  }

  void TearDown() override {
    if (HasFailure()) {
      const std::string name =
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
      const std::string picture = std::filesystem::current_path().string() + "/journey-failure-" +
                                  name + ".png";
      session_->x().Screenshot(picture);
      ADD_FAILURE() << "failed at step \"" << step_ << "\"; screen saved to " << picture
                    << "\nprogram output (end):\n"
                    << session_->OutputTail();
    }
    session_.reset();
    if (!HasFailure() || std::getenv("TULMORA_JOURNEY_KEEP") == nullptr) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }

  // Names the step the journey is at, for the failure report.
  void Step(const std::string& name) {
    step_ = name;
    std::printf("[ journey  ] %s\n", name.c_str());
    std::fflush(stdout);
  }

  // Ends the program through its menu and checks a clean end: exit status
  // 0 and no sanitizer report.
  void QuitCleanly() {
    const int status = session_->Quit();
    EXPECT_EQ(status, 0) << "the program did not end cleanly";
    EXPECT_EQ(session_->SanitizerReport(), "");
  }

  // Records > Add Record: fields typed in the form's tab order (Title,
  // Username, Website Link, Password, ...), Save.
  void AddRecord(const std::vector<std::string>& fields) {
    ASSERT_TRUE(s().MainKeys({"alt+a"}));
    const std::string dialog = s().WaitDialog("^Add Record$");
    ASSERT_FALSE(dialog.empty()) << "no Add Record dialog";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(x().Keys(dialog, {"Tab"}));
      }
      ASSERT_TRUE(x().Keys(dialog, {"ctrl+a"}));
      if (!fields[i].empty()) {
        ASSERT_TRUE(x().Type(dialog, fields[i]));
      }
    }
    for (std::size_t i = 1; i < fields.size(); ++i) ASSERT_TRUE(x().Keys(dialog, {"shift+Tab"}));
    ASSERT_TRUE(x().Keys(dialog, {"Return"}));
    ASSERT_TRUE(x().WaitGone("^Add Record$")) << "the Add Record dialog stays";
  }

  TulmoraSession& s() { return *session_; }
  XSession& x() { return session_->x(); }

  std::string root_;
  std::string step_ = "set-up";
  std::unique_ptr<TulmoraSession> session_;
};

}  // namespace journey

#endif  // TULMORA_TESTS_JOURNEY_JOURNEY_FIXTURE_H

// The hold that keeps Lock, automatic lock and Exit from freeing a document
// under a running command.
#include "appservices/command_hold.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Queued runs are collected here instead of going to the event loop, so a
// test sees that nothing runs inside a hold's destructor.
class CommandHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    command_hold_testing::Reset();
    command_hold_testing::SetScheduler(
        [this](std::function<void()> step) { scheduled_.push_back(std::move(step)); });
  }
  void TearDown() override {
    command_hold_testing::SetScheduler(nullptr);
    command_hold_testing::Reset();
  }
  // Runs what was scheduled, as the event loop would.
  void RunEventLoop() {
    while (!scheduled_.empty()) {
      auto step = std::move(scheduled_.front());
      scheduled_.erase(scheduled_.begin());
      step();
    }
  }

  std::vector<std::function<void()>> scheduled_;
  std::vector<std::string> log_;
};

int doc_a = 0;
int doc_b = 0;

TEST_F(CommandHoldTest, ActionRunsAtOnceWhenNothingIsHeld) {
  EXPECT_TRUE(RunWhenFree("lock", nullptr, [this] { log_.push_back("lock"); }));
  EXPECT_EQ(log_, std::vector<std::string>{"lock"});
  EXPECT_EQ(PendingCloseCount(), 0);
}

TEST_F(CommandHoldTest, LockWaitsForTheCommandAndRunsFromTheLoopAfterIt) {
  {
    CommandHold hold(&doc_a);
    EXPECT_TRUE(AnyCommandHeld());
    EXPECT_FALSE(RunWhenFree("lock", nullptr, [this] { log_.push_back("lock"); }));
    EXPECT_TRUE(hold.ClosePending());
    EXPECT_TRUE(log_.empty());
  }
  // The hold is gone, but the lock waits for the event loop: the command's
  // own stack may still be unwinding.
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(AnyCommandHeld());
  RunEventLoop();
  EXPECT_EQ(log_, std::vector<std::string>{"lock"});
  EXPECT_FALSE(ClosePending());
}

TEST_F(CommandHoldTest, WhoBlocksWhom) {
  struct Case {
    const void* held;
    const void* target;
    bool blocked;
  };
  const Case cases[] = {
      {&doc_a, &doc_a, true},    // the same document
      {&doc_a, &doc_b, false},   // another document's close goes ahead
      {&doc_a, nullptr, true},   // closing everything waits for any hold
      {nullptr, &doc_b, true},   // a hold of everything blocks each document
      {nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    bool ran = false;
    {
      CommandHold hold(c.held);
      EXPECT_EQ(IsCommandHeld(c.target), c.blocked);
      RunWhenFree(nullptr, c.target, [&ran] { ran = true; });
      EXPECT_EQ(ran, !c.blocked);
    }
    RunEventLoop();
    EXPECT_TRUE(ran);
    EXPECT_EQ(PendingCloseCount(), 0);
  }
}

TEST_F(CommandHoldTest, NestedHoldsWaitForTheLast) {
  auto outer = std::make_unique<CommandHold>(&doc_a);
  auto inner = std::make_unique<CommandHold>(nullptr);
  RunWhenFree("exit", nullptr, [this] { log_.push_back("exit"); });
  inner.reset();
  RunEventLoop();
  EXPECT_TRUE(log_.empty());
  outer.reset();
  RunEventLoop();
  EXPECT_EQ(log_, std::vector<std::string>{"exit"});
}

TEST_F(CommandHoldTest, SameNameIsQueuedOnceAndOrderIsKept) {
  {
    CommandHold hold(&doc_a);
    RunWhenFree("autolock", nullptr, [this] { log_.push_back("autolock 1"); });
    RunWhenFree("lock", nullptr, [this] { log_.push_back("lock"); });
    RunWhenFree("autolock", nullptr, [this] { log_.push_back("autolock 2"); });
    RunWhenFree("exit", nullptr, [this] { log_.push_back("exit"); });
    EXPECT_EQ(PendingCloseCount(), 3);
  }
  RunEventLoop();
  EXPECT_EQ(log_, (std::vector<std::string>{"autolock 2", "lock", "exit"}));
}

TEST_F(CommandHoldTest, AHoldTakenBeforeTheLoopRunsMakesTheActionWaitAgain) {
  {
    CommandHold hold(&doc_a);
    RunWhenFree("lock", nullptr, [this] { log_.push_back("lock"); });
  }
  // Another command starts before the queued run comes round.
  auto next = std::make_unique<CommandHold>(&doc_b);
  RunEventLoop();
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(ClosePending(&doc_b));
  next.reset();
  RunEventLoop();
  EXPECT_EQ(log_, std::vector<std::string>{"lock"});
}

TEST_F(CommandHoldTest, AnActionMayQueueAndHoldWhileItRuns) {
  {
    CommandHold hold(&doc_a);
    RunWhenFree("first", nullptr, [this] {
      log_.push_back("first");
      CommandHold own(&doc_b);  // e.g. a document's close asks a question
      RunWhenFree("second", &doc_b, [this] { log_.push_back("second"); });
      log_.push_back("first done");
    });
  }
  RunEventLoop();
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "first done", "second"}));
}

}  // namespace

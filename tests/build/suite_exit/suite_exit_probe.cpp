// Suites that end their process in each way: EndsEarly's second case calls
// exit(0), so its third case never runs and the process's exit status is 0;
// RunsWhole passes; FailsWhole fails by its exit status alone.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(EndsEarly, FirstPasses) { SUCCEED(); }

TEST(EndsEarly, SecondEndsTheProcess) { std::exit(0); }

TEST(EndsEarly, ThirdFails) { ADD_FAILURE() << "EndsEarly.ThirdFails ran and failed"; }

TEST(RunsWhole, FirstPasses) { SUCCEED(); }

TEST(RunsWhole, SecondPasses) { SUCCEED(); }

TEST(FailsWhole, Fails) { ADD_FAILURE() << "FailsWhole.Fails ran and failed"; }

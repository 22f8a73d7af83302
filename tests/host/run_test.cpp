// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vornix {
namespace {

class Startup : public ::testing::Test {
 protected:
  // This style starts the test binary afresh for each death test instead of just forking, which
  // matters because the code under test creates threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Startup, EachFailureEndsWithStatus101AndItsDiagnostic) {
  StartupHooks noThread;
  noThread.createThread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  EXPECT_EXIT(std::exit(run(noThread)), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable");

  StartupHooks badContext;
  badContext.buildContext = []() -> AppContext {
    throw std::runtime_error("the embedded icon is damaged");
  };
  // The thread's own report comes first, then the fixed line.
  EXPECT_EXIT(std::exit(run(badContext)), ::testing::ExitedWithCode(101),
              "gen-app-context: the embedded icon is damaged\n"
              ".*the generated application context failed during its creation");

  StartupHooks oddFailure;
  // An int is no std::exception, so this reaches the report for failures that carry no message.
  oddFailure.buildContext = []() -> AppContext { throw 42; };
  EXPECT_EXIT(std::exit(run(oddFailure)), ::testing::ExitedWithCode(101),
              "unknown failure\n.*failed during its creation");

  // No display to open: the application cannot be built.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        std::exit(run());
      },
      ::testing::ExitedWithCode(101), "running the application failed: .+");
}

TEST_F(Startup, BuildsTheContextOnItsOwnNamedThreadWithAn8MiBStack) {
  // Filled on the new thread and read after buildContextOnThread() has returned the context built
  // there.
  struct Seen {
    std::size_t stack = 0;
    // Linux limits thread names to 16 bytes with the terminating null; "gen-app-context" takes 15
    // characters and just fits.
    char name[16] = {};
    bool otherThread = false;
  } seen;
  const pthread_t mainThread = pthread_self();
  StartupHooks hooks;
  hooks.buildContext = [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &seen.stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), seen.name, sizeof seen.name);
    seen.otherThread = !pthread_equal(pthread_self(), mainThread);
    return buildAppContext();
  };
  const auto context = buildContextOnThread(hooks);
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->identity.productName, "Vornix");
  EXPECT_TRUE(seen.otherThread);
  EXPECT_GE(seen.stack, kContextThreadStack);
  EXPECT_STREQ(seen.name, "gen-app-context");
}

}  // namespace
}  // namespace vornix

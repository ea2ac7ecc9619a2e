#include <gtest/gtest.h>

#include "lib.h"

namespace tarvisk {
namespace {

// The context is built on a thread of its own and handed back whole; ThreadSanitizer checks the
// hand-over in its run of this test.
TEST(context_thread, builds_the_context_and_hands_it_back) {
  context::app_context context = build_context_on_thread();
  EXPECT_EQ(context.identifier(), "com.quenda.mirola");
}

}  // namespace
}  // namespace tarvisk

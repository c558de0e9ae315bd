#pragma once

#include <gtest/gtest.h>

namespace TestSupport {

// Fixture of the thread-check death tests: the threadsafe style, since they start threads, and skipped
// in a build without the checks (BREVIA_THREAD_CHECKS off).
class ThreadCheckDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifndef BREVIA_THREAD_CHECKS
        GTEST_SKIP() << "built without BREVIA_THREAD_CHECKS";
#endif
    }
};

} // namespace TestSupport

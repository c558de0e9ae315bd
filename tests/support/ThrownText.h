#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace TestSupport {

// The text of the exception that fn throws, of type E; fails the test when fn throws nothing or another type.
template <typename E>
std::string thrownText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

} // namespace TestSupport

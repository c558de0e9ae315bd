#pragma once

namespace Patterns {

// Base for classes whose instances have identity: copying and moving are disabled.
class NotCopyable {
public:
    NotCopyable(const NotCopyable&) = delete;
    NotCopyable& operator=(const NotCopyable&) = delete;

protected:
    NotCopyable() = default;
    ~NotCopyable() = default;
};

} // namespace Patterns

#pragma once

#include "ferrow/Thread.h"

#include <functional>

namespace TestSupport {

// A named Ferrow::Thread whose body is the given function; the destructor waits for it.
class FunctionThread : public Ferrow::Thread {
public:
    FunctionThread(const QString& name, std::function<void()> body);
    ~FunctionThread() override;

protected:
    void childLoop() override;

private:
    std::function<void()> m_body;
};

} // namespace TestSupport

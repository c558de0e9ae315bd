/*
 * Runs the stored function as the thread's body and waits before that function is destroyed.
 */
#include "support/FunctionThread.h"

namespace TestSupport {

FunctionThread::FunctionThread(const QString& name, std::function<void()> body)
    : Thread(name), m_body(std::move(body))
{
}

FunctionThread::~FunctionThread()
{
    wait();
}

void FunctionThread::childLoop()
{
    m_body();
}

} // namespace TestSupport

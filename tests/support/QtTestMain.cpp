#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

namespace {

// Objects a test handed to deleteLater (closed sockets, transports' devices) are deleted when it
// ends, before the next test starts, even when the test never returned to an event loop.
class DeferredDeletions : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

// Every test program runs with one Qt application on its main thread: queued work, main-thread
// hops, sockets and processes expect it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeletions);
    return RUN_ALL_TESTS();
}

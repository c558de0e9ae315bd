// A continuation that holds its document connection, as an asset import's does, waits on the replica's
// executor while the client goes away. Whether the import ends before the client goes or after, the
// continuation still runs on the main thread and then lets the document connection go: nothing keeps
// the executor it waits in alive through the connection it holds.
#include "DocumentReplicaTestSupport.h"

#include "client/ConnectionManager.h"
#include "core/MainThreadExecutor.h"

#include "futures/Future.h"
#include "futures/Promise.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace ClientTest;

namespace {

enum class ImportEnds { BeforeTheClientGoes, AfterTheClientWent };

class ReplicaExecutorTest : public DocumentReplicaTest, public ::testing::WithParamInterface<ImportEnds>
{
protected:
    // The client application lets go of its connection and its connection manager; the replicas close.
    void clientGoes()
    {
        document.reset();
        client.events.reset();
        client.connection.reset();
        client.manager.reset();
    }

    // The import's result, set on a thread of its own as the asset store's import thread does.
    static void importEnds(const std::shared_ptr<Futures::Promise<int>>& import)
    {
        std::thread([import] { import->setValue(7); }).join();
    }
};

TEST_P(ReplicaExecutorTest, TheContinuationRunsAndTheDocumentConnectionIsReleased)
{
    auto import = std::make_shared<Futures::Promise<int>>();
    const std::weak_ptr<Korrin::DocumentConnection> watched = document;
    auto ran = std::make_shared<int>(0);
    Futures::Future<Futures::Unit> continued = import->getFuture()
                                                   .via(document->mainThreadExecutor().get())
                                                   .thenValue([held = document, ran](int value) { *ran = value; });
    if (GetParam() == ImportEnds::BeforeTheClientGoes)
        importEnds(import);
    clientGoes();
    if (GetParam() == ImportEnds::AfterTheClientWent)
        importEnds(import);

    ASSERT_TRUE(waitFor([&] { return watched.expired(); })) << "the document connection was kept";
    EXPECT_EQ(*ran, 7);
}

INSTANTIATE_TEST_SUITE_P(ImportEnds, ReplicaExecutorTest,
                         ::testing::Values(ImportEnds::BeforeTheClientGoes, ImportEnds::AfterTheClientWent),
                         [](const ::testing::TestParamInfo<ImportEnds>& info) {
                             return info.param == ImportEnds::BeforeTheClientGoes ? "BeforeTheClientGoes"
                                                                                  : "AfterTheClientWent";
                         });

} // namespace

// A continuation that holds its document connection, as an asset import's does, waits on the replica's
// executor while the client goes away. Whether the import ends before the client goes or after, the
// continuation still runs on the main thread and then lets the document connection go: nothing keeps
// the executor it waits in alive through the connection it holds. A continuation that holds nothing of
// the document connection, as a download's does, still runs when it ends after the replica is gone.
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

// AfterTheReplicaWent: the continuation holds nothing of the document connection, so that the replica
// and the document connection are gone when the import ends.
enum class ImportEnds { BeforeTheClientGoes, AfterTheClientWent, AfterTheReplicaWent };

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
    std::shared_ptr<Korrin::DocumentConnection> held =
        GetParam() == ImportEnds::AfterTheReplicaWent ? nullptr : document;
    Futures::Future<Futures::Unit> continued = import->getFuture()
                                                   .via(document->mainThreadExecutor().get())
                                                   .thenValue([held = std::move(held), ran](int value) { *ran = value; });
    if (GetParam() == ImportEnds::BeforeTheClientGoes)
        importEnds(import);
    clientGoes();
    if (GetParam() != ImportEnds::BeforeTheClientGoes) {
        if (GetParam() == ImportEnds::AfterTheReplicaWent) {
            ASSERT_TRUE(waitFor([&] { return watched.expired(); }));
        }
        importEnds(import);
    }

    ASSERT_TRUE(waitFor([&] { return watched.expired(); })) << "the document connection was kept";
    EXPECT_TRUE(waitFor([&] { return *ran == 7; })) << "the continuation did not run";
}

INSTANTIATE_TEST_SUITE_P(ImportEnds, ReplicaExecutorTest,
                         ::testing::Values(ImportEnds::BeforeTheClientGoes, ImportEnds::AfterTheClientWent,
                                           ImportEnds::AfterTheReplicaWent),
                         [](const ::testing::TestParamInfo<ImportEnds>& info) {
                             switch (info.param) {
                             case ImportEnds::BeforeTheClientGoes:
                                 return "BeforeTheClientGoes";
                             case ImportEnds::AfterTheClientWent:
                                 return "AfterTheClientWent";
                             case ImportEnds::AfterTheReplicaWent:
                                 return "AfterTheReplicaWent";
                             }
                             return "";
                         });

} // namespace

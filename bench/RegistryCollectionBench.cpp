// One idle-model collection tick of the REST back end's registries over 10k registered models, as the
// 5 s clean-up timer runs it on the main thread: the idle walk of every registry, the archived walk and
// the collection of the tokens to renew. Target: 5 ms per tick.
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/ModelRegistry.h"

#include "futures/ManualExecutor.h"
#include "support/calloway/TestModels.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Calloway;

namespace {

// 10k models of five kinds for 2000 callers, every tenth with a subscriber; the clock stands still, so
// none becomes idle and each tick walks them all and keeps them.
struct Registry {
    Futures::ManualExecutor executor;
    ModelRegistry registry{ModelRegistry::Services{&executor, nullptr, nullptr, {}}};
    RegistryClock::time_point now = RegistryClock::time_point(std::chrono::hours(1));
    int made = 0;

    Registry()
    {
        registry.setClock([this] { return now; });
        auto& f = registry.factories();
        f.serverConfigModel = [this](const Korrin::User& user) { return document(user); };
        f.auditLogModel = [this](const Korrin::User& user) { return document(user); };
        f.usersModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*) { return list(user); };
        f.groupsModel = [this](const Korrin::User& user, const auto&, Korrin::UserManager*) { return list(user); };
        f.clientListModel = [this](const ModelRegistry::Owner&, const Korrin::User& user) { return list(user); };
        for (int caller = 0; caller < 2000; ++caller) {
            const auto owner = std::make_shared<ConnectionOwner>(
                Korrin::TokenHash::fromStored(QStringLiteral("token-%1").arg(caller)), QByteArray("127.0.0.1"));
            const auto user = CallowayTests::testUser(1000 + caller);
            (void)std::move(registry.subscribeDocument(owner, user, {}, GCI_SERVER_CONFIG)).get();
            (void)std::move(registry.subscribeDocument(owner, user, {}, GCI_AUDIT_LOG)).get();
            for (FxDocumentType type : {GCI_USER, GCI_GROUP, GCI_CLIENT})
                (void)std::move(registry.subscribeDocumentList(owner, user, type)).get();
        }
    }

    std::shared_ptr<DocumentModel> document(const Korrin::User& user)
    {
        auto model = std::make_shared<CallowayTests::TestDocumentModel>(user, QString());
        if (made++ % 10 == 0)
            model->addSubscriber(made);
        return model;
    }

    std::shared_ptr<DocumentListModel> list(const Korrin::User& user)
    {
        auto model = std::make_shared<CallowayTests::TestListModel>(user);
        if (made++ % 10 == 0)
            model->addSubscriber(made);
        return model;
    }
};

void BM_CollectionTick10k(benchmark::State& state)
{
    Registry r;
    if (r.registry.modelCount() != 10000)
        state.SkipWithError("the registry does not hold 10k models");
    for (auto _ : state) {
        r.registry.unsubscribeUnusedDocuments(30);
        r.registry.renewActiveSubscribersTokens();
    }
    state.counters["models"] = double(r.registry.modelCount());
}
BENCHMARK(BM_CollectionTick10k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

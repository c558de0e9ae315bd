// One local transaction of N node introductions by a real client, from its first introduction until
// the server's commit answer has completed the commit's future: a real server on the JSON store, the
// client over an in-process transport pair. Compare N = 1k and 10k: the time should grow linearly.
// Then a replica of N stored nodes with four attributes each, as a REST read keeps one: the time from the
// subscription until it is complete, the heap it holds per node, and the time its last owner takes to drop
// it (counters receive_ms, bytes_per_node and drop_ms). Compare N = 10k and 100k.
#include "ClientBenchSetup.h"

#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"
#include "documents/ServerAttributeSimple.h"

#include "ostrel/AttributeT.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>

using namespace Korrin;

namespace {

class BenchNode : public Element
{
};

void BM_LocalIntroductionsToCommitAnswer(benchmark::State& state)
{
    ClientBench::Setup<BenchNode> setup("ClientIntroduceBench");
    DocumentConnectionInternal& replica = *setup.document->internal();
    int batch = 0;
    for (auto _ : state) {
        // Each round adds its nodes under a new group of the root, so the root's child list stays small.
        Element* root = setup.document->documentRoot();
        auto* group = new BenchNode();
        group->setName("group" + QByteArray::number(++batch));
        // The root's monitor introduces the group, the group's monitor each of its nodes.
        const uint64_t id = replica.beginTransaction();
        root->addAttribute(group);
        for (int64_t i = 0; i < state.range(0); ++i) {
            auto* node = new BenchNode();
            node->setName("n" + QByteArray::number(qlonglong(i)));
            group->addAttribute(node);
        }
        auto commit = replica.commitTransaction(id);
        if (!ClientBench::pumpUntil(*setup.manager, [&] { return commit.isReady(); }) || commit.hasException()) {
            state.SkipWithError("the commit was not answered or failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LocalIntroductionsToCommitAnswer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A stored node of the replica benchmark: its attributes are members, as a widget's are.
class ValuedNode : public Element
{
public:
    Ostrel::AttributeT<float> depth{this, "depth"};
    Ostrel::AttributeT<float> scale{this, "scale", 1.0f};
    Ostrel::AttributeT<bool> pinned{this, "pinned", false};
    Ostrel::AttributeT<QString> text{this, "text"};
};

void fillValuedNodes(ServerDocument& document, ServerNode& root, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        auto node = std::make_shared<ServerNode>(&document);
        node->type = "test_node";
        node->guid = generateUuid();
        node->name = node->guid;
        root.addChildNode(node, false);
        node->addChildAttribute(ServerAttributeSimple::createT<float>(&document, "depth", float(i)), false);
        node->addChildAttribute(ServerAttributeSimple::createT<float>(&document, "scale", 2.0f), false);
        node->addChildAttribute(ServerAttributeSimple::createT<bool>(&document, "pinned", true), false);
        node->addChildAttribute(
            ServerAttributeSimple::createT<QString>(&document, "text", QStringLiteral("Node %1 of the replica").arg(i)),
            false);
    }
}

double millisSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

void BM_ReplicaReceivedThenDropped(benchmark::State& state)
{
    const int64_t count = state.range(0);
    ClientBench::Setup<ValuedNode> setup("ClientIntroduceBench", [count](ServerDocument& document, ServerNode& root) {
        fillValuedNodes(document, root, count);
    });
    setup.document.reset();
    double receiving = 0;
    double dropping = 0;
    double bytes = 0;
    for (auto _ : state) {
        const size_t heapBefore = mallinfo2().uordblks;
        auto begin = std::chrono::steady_clock::now();
        auto info = std::make_shared<DocumentInfo>();
        info->setDocumentType(ClientBench::kType);
        info->setDocumentId(setup.stored->id());
        std::shared_ptr<DocumentConnection> replica;
        {
            auto subscribed = setup.connection->subscribeDocument(info);
            if (!ClientBench::pumpUntil(*setup.manager, [&] { return subscribed.isReady(); }) || !subscribed.hasValue()) {
                state.SkipWithError("no subscription");
                break;
            }
            replica = subscribed.value();
        }
        if (!ClientBench::pumpUntil(*setup.manager, [&] { return replica->isComplete(); })) {
            state.SkipWithError("the replica did not arrive");
            break;
        }
        receiving += millisSince(begin);
        bytes += double(mallinfo2().uordblks - heapBefore);
        begin = std::chrono::steady_clock::now();
        replica.reset();
        dropping += millisSince(begin);
        if (NodeMonitor::totalNodeMonitorCount() != 0) {
            state.SkipWithError("the replica outlived its last owner");
            break;
        }
    }
    const double rounds = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["receive_ms"] = receiving / rounds;
    state.counters["drop_ms"] = dropping / rounds;
    state.counters["bytes_per_node"] = bytes / rounds / double(count);
}

BENCHMARK(BM_ReplicaReceivedThenDropped)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return ClientBench::runBenchmarks(argc, argv, BREVIA_DATA_DIR);
}

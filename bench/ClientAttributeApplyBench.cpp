// A client applying incoming attribute changes: bundles of N changes of one scalar attribute each, as
// the server sends them on the node-sync stream, decoded and performed by the client's real node-sync
// handler, through the attribute actions and monitors into the replica's elements. The replica is a real
// subscription of a real server's document (JSON store, in-process transport pair); the server is idle
// while the bundles are fed in.
#include "ClientBenchSetup.h"

#include "client/ClientNodeSyncHandler.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/Element.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "ostrel/AttributeT.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Korrin;

namespace {

// The changes go round the "count" attributes of this many nodes.
constexpr int kNodes = 100;

class BenchNode : public Element
{
public:
    Ostrel::AttributeT<int> count{this, "count"};
};

// The stored root's children, each with its "count".
void addNodes(ServerDocument& stored, ServerNode& top)
{
    for (int i = 0; i < kNodes; ++i) {
        auto child = std::make_shared<ServerNode>(&stored);
        child->type = "test_node";
        child->guid = generateUuid();
        child->name = "n" + QByteArray::number(i);
        child->setAttributeValue<int>("count", -1);
        top.addChildNode(child, false);
    }
}

// One bundle: the document's selection, then count changes going round the nodes' attributes, each
// value new for its attribute.
QByteArray changeBundle(uint32_t documentWireId, const std::vector<uint32_t>& readIds, int64_t count, int round)
{
    Brisko::BundleCore core;
    MessageStatistics statistics;
    MessageWriter writer(core, &statistics, kProtocol_3_2_0);
    MessageDocumentConnectionActive active;
    active.documentWireId = documentWireId;
    active.write(writer);
    MessageAttributeSimpleChange change;
    for (int64_t i = 0; i < count; ++i) {
        Brisko::BundleCore value;
        Brisko::BundleWriterCore valueWriter(value);
        valueWriter.write(int32_t(round * count + i));
        change.wireId = readIds[size_t(i) % readIds.size()];
        change.value = value.bytes();
        change.write(writer);
    }
    return core.bytes();
}

void BM_IncomingAttributeChangesApplied(benchmark::State& state)
{
    ClientBench::Setup<BenchNode> setup("ClientAttributeApplyBench", addNodes);
    DocumentConnectionInternal& replica = *setup.document->internal();
    std::vector<uint32_t> readIds;
    std::vector<BenchNode*> nodes;
    for (Ostrel::Attribute* child : setup.document->documentRoot()->attributes()) {
        auto* node = dynamic_cast<BenchNode*>(child);
        if (!node)
            continue;
        if (const uint32_t readId = replica.objectMap().attributes.readIdByLocalId(&node->count)) {
            readIds.push_back(readId);
            nodes.push_back(node);
        }
    }
    if (readIds.size() != size_t(kNodes)) {
        state.SkipWithError("the replica does not know every node's attribute");
        return;
    }
    ClientNodeSyncHandler* handler = setup.connection->core()->nodeSyncHandler();
    const int64_t count = state.range(0);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray bundle = changeBundle(replica.documentWireId(), readIds, count, round);
        state.ResumeTiming();
        handler->receiveData(2, bundle);
        handler->processIncomingMessages(Ferrow::TimeStamp::max());
        state.PauseTiming();
        const int32_t last = int32_t(round * count + count - 1);
        if (nodes[size_t(count - 1) % nodes.size()]->count.value() != last || handler->hasPendingActions()) {
            state.SkipWithError("the changes were not all applied");
            break;
        }
        ++round;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_IncomingAttributeChangesApplied)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return ClientBench::runBenchmarks(argc, argv, BREVIA_DATA_DIR);
}

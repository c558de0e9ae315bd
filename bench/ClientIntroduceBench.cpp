// One local transaction of N node introductions by a real client, from its first introduction until
// the server's commit answer has completed the commit's future: a real server on the JSON store, the
// client over an in-process transport pair. Compare N = 1k and 10k: the time should grow linearly.
#include "ClientBenchSetup.h"

#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"

#include <benchmark/benchmark.h>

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

} // namespace

int main(int argc, char** argv)
{
    return ClientBench::runBenchmarks(argc, argv, BREVIA_DATA_DIR);
}

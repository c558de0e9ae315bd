// Canvas elements at scale. One transaction of 10k notes from a real client to a real server on the
// JSON store, until a second client has every note with its text (end to end, both clients over
// in-process transport pairs in this process), with the notes in one folder or in folders of 100; and
// cloning a folder of 1k notes through the factory.
#include "CanvasServerFixture.h"
#include "ElementTypes.h"

#include "quillon/elements/Folder.h"
#include "quillon/elements/Note.h"

#include "client/ElementFactory.h"
#include "core/QuadrelleRoot.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Quillon;

namespace {

void BM_NotesCommittedAndSeenByASecondClient(benchmark::State& state)
{
    CanvasTest::CanvasServer server;
    CanvasTest::CanvasClient a{server};
    CanvasTest::CanvasClient b{server};
    CanvasTest::registerElementTypes(*a.factory);
    CanvasTest::registerElementTypes(*b.factory);
    if (!server.started() || !a.subscribe() || !b.subscribe()) {
        state.SkipWithError("no server or no subscription");
        return;
    }
    const int count = int(state.range(0));
    // Notes per folder: all in one, or spread over folders of this many (the second client finds each
    // new node's place among its siblings by name).
    const int perFolder = int(state.range(1));
    int round = 0;
    for (auto _ : state) {
        // Each round's notes go into folders of their own, so the root's child list stays short.
        auto* group = new Folder();
        group->initName();
        ++round;
        std::vector<QByteArray> folders;
        QString lastText;
        const bool committed = a.commit([&] {
            a.root()->addAttribute(group);
            Folder* folder = nullptr;
            for (int i = 0; i < count; ++i) {
                if (i % perFolder == 0) {
                    folder = new Folder();
                    folder->initName();
                    group->addAttribute(folder);
                    folders.push_back(folder->guid());
                }
                auto* note = new Note();
                note->initName();
                note->text.setValue(QStringLiteral("round %1 note %2").arg(round).arg(i), Ostrel::Attribute::EXPLICIT);
                note->location = Zephrin::Vector2T<float>(float(i % 100) * 310.0f, float(i / 100) * 310.0f);
                folder->addAttribute(note);
            }
            lastText = QStringLiteral("round %1 note %2").arg(round).arg(count - 1);
        });
        const bool seen = committed && b.pump([&] {
            auto* there = dynamic_cast<Folder*>(b.document().findElementByGuid(folders.back()));
            if (!there || int(there->attributes().size()) < (count - 1) % perFolder + 1 + 2)
                return false;
            auto* last = dynamic_cast<Note*>(there->attributes().back());
            return last && last->text.value() == lastText;
        });
        if (!seen) {
            state.SkipWithError("the notes did not reach the second client");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_NotesCommittedAndSeenByASecondClient)->Args({10000, 10000})->Args({10000, 100})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CloneFolderOfNotes(benchmark::State& state)
{
    auto factory = std::make_shared<Korrin::ElementFactory>();
    CanvasTest::registerElementTypes(*factory);
    Folder folder;
    folder.initName();
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto* note = new Note();
        note->initName();
        note->text.setValue(QStringLiteral("note %1").arg(i), Ostrel::Attribute::EXPLICIT);
        folder.addAttribute(note);
    }
    for (auto _ : state) {
        std::unique_ptr<Korrin::Element> clone(folder.cloneElement(factory));
        benchmark::DoNotOptimize(clone.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CloneFolderOfNotes)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "MemoryUserRows.h"

#include "MemoryProbe.h"
#include "NoteWriter.h"

#include <algorithm>
#include <cstdio>

namespace MemoryUserRows {

namespace {

using CanvasLoad::kSecond;
using CanvasLoad::monotonicNs;
using MemoryProbe::Client;
using MemoryProbe::Clients;
using MemoryProbe::Measured;
using MemoryProbe::pumpUntil;

// The notes of one commit, as a client adds a pasted set of notes.
constexpr int kNotesPerCommit = 500;
// The small canvas the idle and the burst clients subscribe to.
constexpr int kSmallCanvasNotes = 10;
// How long a written canvas may stay in the store's RAM after its last change, with the allocator's decay.
constexpr int64_t kQuietStoreNs = 30 * kSecond;
// The registry drops a REST model this long after its last use.
constexpr int64_t kModelDropNs = 30 * kSecond;

// A fresh program whose store holds an administrator and one canvas of notes filed in the administrator's home.
struct CanvasProgram
{
    FanOutProgram::Program program;
    MemoryProbe::Owner owner;
    QByteArray canvasId;
};

bool startWithCanvas(CanvasProgram& p, int notes)
{
    p.program.seed = [&p, notes](Korrin::KorrinServer& server) {
        if (!MemoryProbe::makeOwner(server, p.owner))
            return false;
        p.canvasId = MemoryProbe::fileNoteCanvas(server, p.owner, QStringLiteral("canvas"), notes);
        return !p.canvasId.isEmpty();
    };
    return FanOutProgram::start(p.program, "MEMORY_SERVER_CORE");
}

bool writtenThenCold(int notes)
{
    CanvasProgram p;
    if (!startWithCanvas(p, 0))
        return false;
    Measured measured(p.program);
    {
        const long before = measured.settledKb();
        NoteWriter writer(p.program.publicPort, p.owner.token);
        bool written = writer.subscribe(p.canvasId);
        for (int first = 0; written && first < notes; first += kNotesPerCommit)
            written = writer.addNotes(first, std::min(kNotesPerCommit, notes - first));
        // The store lets the copy of a written canvas go at the first flush (every 5 s) after 10 s without a
        // change, counted from the flush that wrote the last commit, and the allocator hands the pages back
        // within its decay time after that.
        MemoryProbe::pumpFor(kQuietStoreNs);
        const long after = measured.settledKb();
        std::printf("users: %d notes written live by a client that stays connected: %.0f bytes per note (resident %ld "
                    "-> %ld KiB)%s\n",
                    notes, double(after - before) * 1024 / notes, before, after, written ? "" : ", NOT all committed");
    }
    if (!FanOutProgram::restart(p.program))
        return false;
    const long before = measured.settledKb();
    Client reader(p.program.publicPort, p.owner.token);
    pumpUntil([&] { return reader.loggedIn; }, 30 * kSecond);
    reader.subscribe(p.canvasId);
    const bool whole = pumpUntil([&] { return reader.documentsWhole > 0 || reader.refused; }, 300 * kSecond)
        && !reader.refused;
    const long after = measured.settledKb();
    std::printf("users: the same %d notes loaded from the store after a restart, one subscriber: %.0f bytes per note "
                "(resident %ld -> %ld KiB)%s\n",
                notes, double(after - before) * 1024 / notes, before, after, whole ? "" : ", NOT arrived");
    return true;
}

bool subscribedIdle(int links, bool publicPort)
{
    CanvasProgram p;
    if (!startWithCanvas(p, kSmallCanvasNotes))
        return false;
    Measured measured(p.program);
    const uint16_t port = publicPort ? p.program.publicPort : p.program.syncPort;
    const long before = measured.settledKb();
    Clients clients;
    const bool in = MemoryProbe::openLinks(clients, port, links, measured, p.owner.token, p.canvasId);
    const long after = measured.settledKb();
    std::printf("users: idle connection subscribed to a %d-note canvas %s: %d links, %.1f KiB each (resident %ld -> "
                "%ld KiB)%s\n",
                kSmallCanvasNotes, publicPort ? "through the public port" : "on the sync port", links,
                double(after - before) / links, before, after, in ? "" : ", not all subscribed");
    return true;
}

bool subscribedBurst(int links)
{
    CanvasProgram p;
    if (!startWithCanvas(p, kSmallCanvasNotes))
        return false;
    Measured measured(p.program);
    const long before = measured.settledKb();
    measured.peakKb = before;
    {
        Clients clients;
        MemoryProbe::openLinks(clients, p.program.publicPort, links, measured, p.owner.token, p.canvasId);
    }
    const int64_t left = monotonicNs();
    long at30 = 0;
    pumpUntil(
        [&] {
            const long now = measured.rssKb();
            if (at30 == 0 && monotonicNs() - left >= 30 * kSecond)
                at30 = now;
            return monotonicNs() - left >= 60 * kSecond;
        },
        61 * kSecond);
    const long at60 = measured.rssKb();
    std::printf("users: burst of %d subscribed clients that join and leave: resident %ld KiB before, %ld at the peak, "
                "%ld 30 s after (%.2f x before), %ld 60 s after (%.2f x)\n",
                links, before, measured.peakKb, at30, double(at30) / before, at60, double(at60) / before);
    return true;
}

bool restReadDropped(int notes)
{
    CanvasProgram p;
    if (!startWithCanvas(p, notes))
        return false;
    Measured measured(p.program);
    const long start = measured.settledKb();
    const MemoryProbe::Listed listed =
        MemoryProbe::listWidgets(p.program.publicPort, p.canvasId, p.owner.token, notes);
    const long opened = measured.rssKb();
    const int64_t dropped = monotonicNs() + kModelDropNs;
    long at60 = 0;
    pumpUntil(
        [&] {
            measured.rssKb();
            return monotonicNs() - dropped >= 60 * kSecond;
        },
        100 * kSecond);
    at60 = measured.rssKb();
    std::printf("users: a %d-note canvas read over REST (first list %.1f ms): resident %ld KiB at the start, %ld with "
                "the list, %ld 60 s after its model is dropped (%.2f x the start)\n",
                notes, listed.ms, start, opened, at60, double(at60) / start);
    return true;
}

} // namespace

bool run(const Sizes& sizes)
{
    const auto wanted = [&](const char* row) {
        return sizes.rows.empty() || std::find(sizes.rows.begin(), sizes.rows.end(), row) != sizes.rows.end();
    };
    bool ran = true;
    for (const int notes : sizes.written)
        ran = ran && (!wanted("written") || writtenThenCold(notes));
    ran = ran && (!wanted("idle") || (subscribedIdle(sizes.idleLinks, true) && subscribedIdle(sizes.idleLinks, false)));
    ran = ran && (!wanted("burst") || subscribedBurst(sizes.burstLinks));
    return ran && (!wanted("rest") || restReadDropped(sizes.restNotes));
}

} // namespace MemoryUserRows

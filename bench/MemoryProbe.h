#pragma once

// What the memory load's rows share: this thread's event pump, a raw client of the program that logs in (as a
// guest or with a token) and may subscribe, and the program's resident size read once it has settled.

#include "CanvasLoad.h"
#include "FanOutProgram.h"

#include "accounts/ActingUser.h"
#include "futures/Future.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Korrin {
class KorrinServer;
}

namespace MemoryProbe {

// Serves this thread's events until done holds; false when the time ran out first.
bool pumpUntil(const std::function<bool()>& done, int64_t limitNs);
void pumpFor(int64_t ns);

template <class T>
T await(Futures::Future<T>&& future)
{
    pumpUntil([&] { return future.isReady(); }, 60 * CanvasLoad::kSecond);
    return std::move(future).get();
}

// A client of the program: logs in (as a guest without a token), subscribes when asked, counts the documents
// that arrived whole.
class Client : public Tolvik::TransportReceiver
{
public:
    explicit Client(uint16_t port, const QString& token = {});
    ~Client() override;
    void subscribe(const QByteArray& documentId, uint32_t wireId = 1);
    bool down() const;
    // The client reads nothing more: what the program sends it queues up there.
    void stopReading();

    void receiveData(int stream, const QByteArray& bytes) override;

    bool loggedIn = false;
    bool refused = false;
    int documentsWhole = 0;
    // When the client was last told of a changed value (CanvasLoad::monotonicNs), 0 before.
    int64_t lastChangeNs = 0;

private:
    CanvasLoad::NodeSyncEvents m_events;
    std::shared_ptr<Tolvik::TransportManagerTCP> m_transport;
};

using Clients = std::vector<std::unique_ptr<Client>>;

struct Measured
{
    explicit Measured(FanOutProgram::Program& p) : program(p) {}
    FanOutProgram::Program& program;
    long peakKb = 0;

    long rssKb();
    // The resident size once it has stayed within a quarter of a MiB for six seconds (at most 40 s): what the
    // allocator hands back after a step has gone back. The program returns freed pages over five seconds,
    // often only after a pause, so a quiet second alone does not show that it is done.
    long settledKb();
};

// Opens the links in batches and waits until every one is logged in (and, with a document, has it whole);
// false when some were not in time.
bool openLinks(Clients& clients, uint16_t port, int count, Measured& measured, const QString& token = {},
               const QByteArray& documentId = {});

// An administrator made on the seeding server with a login token, and the home folder that takes its canvases.
struct Owner
{
    Korrin::ActingUser user;
    QByteArray folderGuid;
    QString token;
};
// False, with the reason on standard error, when the administrator was not made.
bool makeOwner(Korrin::KorrinServer& server, Owner& owner);
// Stores a canvas of notes made as clients store them (NoteCanvas) and files it in the owner's home folder; its
// id, empty when the server refused it.
QByteArray fileNoteCanvas(Korrin::KorrinServer& server, const Owner& owner, const QString& name, int notes);

// The first whole widget list of the canvas through the program's public port, asked again while the program's
// REST index does not know the canvas yet.
struct Listed
{
    double ms = -1; // -1: no whole list came
    // Until the whole list's answer had arrived, before this client parsed it.
    double answeredMs = -1;
    int requests = 0;
};
Listed listWidgets(uint16_t port, const QByteArray& canvasId, const QString& token, int notes);

} // namespace MemoryProbe

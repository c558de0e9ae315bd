#pragma once

// The program qv-brevia-server for the fan-out load, as the README starts it: on a data folder of its own, the
// JSON store, the REST API and the sync server behind the reverse proxy on the public port, TLS off. With
// BENCH_STORE=postgres the store is a fresh database of the PostgreSQL cluster that the environment names
// (BREVIA_TEST_PG_*, as `scripts/pg-cluster run` exports them), dropped again when the program is done. One stored
// document of the node tests' type is the canvas every load client subscribes to. The program runs pinned with
// taskset to one core; its sync server's own port is read from its log, so that the same load can go straight
// there.

#include "CanvasLoad.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>

class PgTestDatabase;

namespace Korrin {
class KorrinServer;
class Settings;
} // namespace Korrin

namespace FanOutProgram {

struct Program
{
    Program();
    ~Program();
    QTemporaryDir data;
    // The database of the PostgreSQL store, none on the JSON store.
    std::unique_ptr<PgTestDatabase> database;
    CanvasLoad::ServerChild child;
    uint16_t publicPort = 0;
    uint16_t syncPort = 0;
    QByteArray documentId;
    // Optional: more for the store, run on the started seeding server (false: the seeding failed), and
    // changes to the program's settings.
    std::function<bool(Korrin::KorrinServer&)> seed;
    std::function<void(Korrin::Settings&)> configure;
    // The environment variable that names the program's core, as start was given it.
    const char* coreVariable = nullptr;
};

// Seeds the store, starts the program on the core (see CanvasLoad::startPinned) and waits until its reverse
// proxy serves; false, with the reason on standard error, when it did not start. Moves this process to the
// load cores.
bool start(Program& program, const char* coreVariable);
// Stops the program as an operator does and starts it again on the same data folder and settings, on the same core;
// false, with the reason on standard error, when it did not start again.
bool restart(Program& program);
// Every log file of the program, in name order.
QByteArray logText(const Program& program);
// Stops the program with SIGTERM, as an operator does; kills it when it has not ended after 30 s.
void stop(Program& program);

// What a client of the program sends and reads besides the node-sync messages: the subscription (stream 8)
// to the document under the wire id, and whether a handshake bundle (stream 0) holds the login's answer.
QByteArray subscribeBundle(const QByteArray& documentId, uint32_t wireId = 1);
bool isLoginAnswer(const QByteArray& bundle);
// The result of a subscription answer (stream 8), 0 when the bundle holds none.
int32_t subscribeResult(const QByteArray& bundle);

// The node tests' node type and its text attribute, under the document's root.
CanvasLoad::WidgetKind widgetKind(const QByteArray& rootGuid, const QByteArray& rootType);

} // namespace FanOutProgram

#pragma once

// A user's client of the program, built on the client library as an application is: it connects over TCP,
// logs in with a token, subscribes a canvas and adds notes with the fields the REST API gives a new note
// (location, depth, size, scale, pinned, text, background colour, title, text colour), each batch one
// validated commit. Main thread only.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace Korrin {
class ClientToServerConnection;
class ConnectionManager;
class DocumentConnection;
} // namespace Korrin

namespace Varnet {
class MainThreadDriver;
}

class NoteWriter
{
public:
    NoteWriter(uint16_t port, const QString& token);
    ~NoteWriter();
    NoteWriter(const NoteWriter&) = delete;
    NoteWriter& operator=(const NoteWriter&) = delete;

    // Logs in and subscribes the canvas; true once the whole canvas has arrived.
    bool subscribe(const QByteArray& canvasId);
    // Adds the notes numbered first .. first + count - 1 under the canvas root in one commit; true once the
    // server accepted it.
    bool addNotes(int first, int count);

private:
    bool pump(const std::function<bool()>& done, int seconds);

    // First, so that it ends last: it drives the platform's main-thread executor.
    std::unique_ptr<Varnet::MainThreadDriver> m_driver;
    std::shared_ptr<Korrin::ConnectionManager> m_manager;
    std::shared_ptr<Korrin::ClientToServerConnection> m_connection;
    std::shared_ptr<Korrin::DocumentConnection> m_document;
};

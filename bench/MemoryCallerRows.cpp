#include "MemoryCallerRows.h"

#include "CanvasLoad.h"

#include "support/HttpTestClient.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace MemoryCallerRows {

namespace {

using CanvasLoad::kSecond;
using CanvasLoad::monotonicNs;

// A widget stream held open on a socket of its own: a thread reads everything the program sends (a stream
// left unread would queue in the program and count as the caller's), and counts the widgets of the first list.
class OpenStream
{
public:
    OpenStream(uint16_t port, const std::string& target, const std::string& token, int notes)
        : m_notes(notes), m_start(monotonicNs())
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket < 0 || ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: " + token +
                                    "\r\n\r\n";
        if (::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return;
        m_reader = std::thread([this] { read(); });
    }
    ~OpenStream()
    {
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;

    // The time in ms until the first list had every note, -1 when it did not come.
    double firstList()
    {
        MemoryProbe::pumpUntil([&] { return m_listedMs.load() >= 0 || m_ended.load(); }, 600 * kSecond);
        return m_listedMs.load();
    }

private:
    void read()
    {
        // The stream comes chunked, and the proxy frames it in pieces of its own: a chunk's size line may fall
        // inside a record, so the widgets are counted in the body the parser gives back, never in the raw bytes.
        namespace http = boost::beast::http;
        static const std::string kKey = "\"widget_type\"";
        std::string tail;
        int widgets = 0;
        http::response_parser<http::empty_body> parser;
        parser.eager(true);
        parser.body_limit(boost::none);
        auto onBody = [&](std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) {
            if (m_listedMs.load() >= 0)
                return body.size();
            // The key may straddle two pieces: the last bytes of the one before are searched again.
            std::string text = tail + std::string(body.data(), body.size());
            for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + kKey.size()))
                if (at + kKey.size() > tail.size())
                    ++widgets;
            tail = text.size() > kKey.size() ? text.substr(text.size() - kKey.size() + 1) : text;
            if (widgets >= m_notes)
                m_listedMs = double(monotonicNs() - m_start) / 1e6;
            return body.size();
        };
        // The parser keeps a reference to the callback.
        parser.on_chunk_body(onBody);
        std::string held;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            held.append(buffer, size_t(n));
            boost::beast::error_code ec;
            while (!held.empty() && !parser.is_done()) {
                const size_t used = parser.put(boost::asio::buffer(held), ec);
                held.erase(0, used);
                if (ec == http::error::need_more)
                    ec = {};
                if (ec || used == 0)
                    break;
            }
            // A framing the parser refuses ends the count; the rest is still read, so that nothing queues.
            if (ec || parser.is_done())
                held.clear();
        }
        m_ended = true;
    }

    int m_notes;
    int64_t m_start;
    int m_socket = -1;
    std::atomic<double> m_listedMs{-1};
    std::atomic<bool> m_ended{false};
    std::thread m_reader;
};

// One request in a thread of its own while this thread serves its events.
TestSupport::HttpTestResponse requestServing(uint16_t port, const std::string& method, const std::string& target,
                                             const std::string& token, const QByteArray& body = {})
{
    auto answer = std::async(std::launch::async, [&] {
        TestSupport::HttpTestClient http(port, 300000);
        return http.request(method, target, {{"Private-Token", token}}, body);
    });
    MemoryProbe::pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           600 * kSecond);
    return answer.get();
}

// One request of a caller: its answer, the time until it came, and the bytes per note the program grew by.
struct Step
{
    TestSupport::HttpTestResponse answer;
    double ms = 0;
    double perNote = 0;
};

Step measuredStep(MemoryProbe::Measured& measured, int notes, const std::string& method, const std::string& target,
                  const std::string& token, const QByteArray& body)
{
    const long before = measured.settledKb();
    const int64_t start = monotonicNs();
    Step step;
    step.answer = requestServing(measured.program.publicPort, method, target, token, body);
    step.ms = double(monotonicNs() - start) / 1e6;
    step.perNote = double(measured.settledKb() - before) * 1024 / notes;
    return step;
}

} // namespace

void run(MemoryProbe::Measured& measured, const std::vector<Canvas>& canvases, const QString& firstReader,
         const std::vector<QString>& tokens)
{
    const uint16_t port = measured.program.publicPort;
    for (size_t c = 0; c < canvases.size() && kTokensPerCanvas * (c + 1) <= tokens.size(); ++c) {
        const QString* own = &tokens[kTokensPerCanvas * c];
        const Canvas& canvas = canvases[c];
        const std::string base = "/api/v1/canvases/" + canvas.id.toStdString();
        // The first reader's list: the canvas is then loaded and read over REST, and it names a note to move.
        const MemoryProbe::Listed listed = MemoryProbe::listWidgets(port, canvas.id, firstReader, canvas.notes);
        const auto notes = requestServing(port, "GET", base + "/notes", firstReader.toStdString());
        const QJsonArray listedNotes = QJsonDocument::fromJson(notes.body).array();
        const QString noteId = listedNotes.at(0).toObject()["id"].toString();
        const QString doomedId = listedNotes.at(1).toObject()["id"].toString();
        const QString movedId = listedNotes.at(2).toObject()["id"].toString();
        const QString parentId = listedNotes.at(3).toObject()["id"].toString();
        if (listed.ms < 0 || noteId.isEmpty() || doomedId.isEmpty() || movedId.isEmpty() || parentId.isEmpty()) {
            std::fprintf(stderr, "MemoryLoad: the canvas of %d notes was not listed\n", canvas.notes);
            continue;
        }

        long before = measured.settledKb();
        const int64_t editStart = monotonicNs();
        const QByteArray move = QJsonDocument(QJsonObject{{"location", QJsonObject{{"x", 17}, {"y", 23}}}})
                                    .toJson(QJsonDocument::Compact);
        const auto moved = requestServing(port, "PATCH", base + "/notes/" + noteId.toStdString(),
                                          own[0].toStdString(), move);
        const double editMs = double(monotonicNs() - editStart) / 1e6;
        const double editPerNote = double(measured.settledKb() - before) * 1024 / canvas.notes;
        if (moved.status != 200)
            std::fprintf(stderr, "MemoryLoad: the edit of the canvas of %d notes was refused (%d)\n", canvas.notes,
                         moved.status);

        before = measured.settledKb();
        OpenStream stream(port, base + "/widgets?subscribe=true", own[1].toStdString(), canvas.notes);
        const double streamMs = stream.firstList();
        const double streamPerNote = double(measured.settledKb() - before) * 1024 / canvas.notes;
        std::printf("canvas of %d notes read over REST, further callers: one edit %.0f B/note (answered after %.1f "
                    "ms), one open widget stream %.0f B/note (first list after %.1f ms)\n",
                    canvas.notes, editPerNote, editMs, streamPerNote, streamMs);

        // The stream of one note, opened by the first reader, who holds no model of the canvas.
        before = measured.settledKb();
        OpenStream noteStream(port, base + "/notes/" + noteId.toStdString() + "?subscribe=true",
                              firstReader.toStdString(), 1);
        const double noteStreamMs = noteStream.firstList();
        const double noteStreamPerNote = double(measured.settledKb() - before) * 1024 / canvas.notes;
        std::printf("canvas of %d notes read over REST, the first reader: one open note stream %.0f B/note (first "
                    "text after %.1f ms)\n",
                    canvas.notes, noteStreamPerNote, noteStreamMs);

        // A note as clients make them, then the deletion of another; each by a caller of its own.
        before = measured.settledKb();
        const int64_t createStart = monotonicNs();
        const QByteArray note = QJsonDocument(QJsonObject{{"text", "One more"},
                                                          {"title", "Made over REST"},
                                                          {"location", QJsonObject{{"x", 40}, {"y", 60}}},
                                                          {"background_color", "#ffcc00ff"}})
                                    .toJson(QJsonDocument::Compact);
        const auto created = requestServing(port, "POST", base + "/notes", own[2].toStdString(), note);
        const double createMs = double(monotonicNs() - createStart) / 1e6;
        const double createPerNote = double(measured.settledKb() - before) * 1024 / canvas.notes;
        before = measured.settledKb();
        const int64_t deleteStart = monotonicNs();
        const auto deleted = requestServing(port, "DELETE", base + "/notes/" + doomedId.toStdString(), own[3].toStdString());
        const double deleteMs = double(monotonicNs() - deleteStart) / 1e6;
        const double deletePerNote = double(measured.settledKb() - before) * 1024 / canvas.notes;
        if (created.status != 200 || deleted.status != 200)
            std::fprintf(stderr, "MemoryLoad: the creation or deletion on the canvas of %d notes was refused (%d, %d)\n",
                         canvas.notes, created.status, deleted.status);
        std::printf("canvas of %d notes read over REST, further callers: one note created %.0f B/note (answered after "
                    "%.1f ms), one note deleted %.0f B/note (answered after %.1f ms)\n",
                    canvas.notes, createPerNote, createMs, deletePerNote, deleteMs);

        // A note moved under another by a caller of its own.
        const QByteArray parent = QJsonDocument(QJsonObject{{"parent_id", parentId}}).toJson(QJsonDocument::Compact);
        const Step reparented = measuredStep(measured, canvas.notes, "PATCH",
                                             base + "/notes/" + movedId.toStdString(), own[4].toStdString(), parent);
        if (reparented.answer.status != 200)
            std::fprintf(stderr, "MemoryLoad: the move on the canvas of %d notes was refused (%d)\n", canvas.notes,
                         reparented.answer.status);
        std::printf("canvas of %d notes read over REST, further callers: one note moved under another %.0f B/note "
                    "(answered after %.1f ms)\n",
                    canvas.notes, reparented.perNote, reparented.ms);

        // A note made under another, then a note of the top level raised above all the others there; each by
        // a caller of its own.
        QJsonObject inside = QJsonDocument::fromJson(note).object();
        inside.insert("parent_id", parentId);
        const Step madeInside = measuredStep(measured, canvas.notes, "POST", base + "/notes", own[5].toStdString(),
                                             QJsonDocument(inside).toJson(QJsonDocument::Compact));
        const QByteArray raise = QJsonDocument(QJsonObject{{"auto_raise", true}}).toJson(QJsonDocument::Compact);
        const Step raised = measuredStep(measured, canvas.notes, "PATCH", base + "/notes/" + noteId.toStdString(),
                                         own[6].toStdString(), raise);
        if (madeInside.answer.status != 200 || raised.answer.status != 200)
            std::fprintf(stderr, "MemoryLoad: the creation under a note or the raise on the canvas of %d notes was "
                                 "refused (%d, %d)\n",
                         canvas.notes, madeInside.answer.status, raised.answer.status);
        std::printf("canvas of %d notes read over REST, further callers: one note created under another %.0f "
                    "B/note (answered after %.1f ms), one note raised on the top level %.0f B/note (answered after "
                    "%.1f ms)\n",
                    canvas.notes, madeInside.perNote, madeInside.ms, raised.perNote, raised.ms);
    }
}

} // namespace MemoryCallerRows

// The folder tree model of the REST API under load, with the server in this process on the JSON store:
// 1. the whole tree of N folders (100 top folders of N/100 sub-folders each, made straight in the
//    server index in one change) read over HTTP, one request after the other; latency;
// 2. renames of one folder while S second callers hold a stream of the whole list: the time from the
//    rename request until every stream has received the renamed folder; latency.
//
//   ServerIndexModelLoad [folders, default 10000] [streams, default 100] [renames, default 50]

#include "RestLoadSetup.h"

#include "support/HttpTestClient.h"
#include "support/calloway/CallowayTestServer.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ServerLevelModels.h"

#include "accounts/AuthHandler.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kFolders = "/api/v1/canvas-folders";

using Bench::percentile;

QString createFolder(TestSupport::CallowayTestServer& server, const QString& name, const QString& parent)
{
    QJsonObject body{{"name", name}};
    if (!parent.isEmpty())
        body.insert("folder_id", parent);
    const auto r = server.requestAs(server.admin().token, "POST", kFolders,
                                    QJsonDocument(body).toJson(QJsonDocument::Compact));
    return QJsonDocument::fromJson(r.body).object().value("id").toString();
}

// A folder node of the server index as a folder creation makes it, owned by the user.
std::shared_ptr<Korrin::ServerNode> makeFolder(Korrin::ServerDocument& index, const QString& title, int owner)
{
    auto folder = std::make_shared<Korrin::ServerNode>(&index);
    folder->guid = Korrin::generateUuid();
    folder->name = Korrin::generateUuid();
    folder->type = "server_index_folder";
    folder->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(&index, "folder-name", title), false);
    folder->addChildAttribute(Korrin::ServerAttributeSimple::createT<int>(&index, "owner", owner), false);
    return folder;
}

// The folders in the administrator's home folder, in one change of the index: top folders of sub-folders.
void buildTree(TestSupport::CallowayTestServer& server, int top, int below)
{
    Korrin::ServerIndex& serverIndex = *server.server().serverIndex();
    const std::shared_ptr<Korrin::ServerDocument> index = serverIndex.document();
    const int owner = int(server.admin().user.id);
    const std::shared_ptr<Korrin::ServerNode> home = serverIndex.homeFolder(owner);
    index->runOnBehalfOf(nullptr, [&] {
        for (int i = 0; i < top; ++i) {
            const auto parent = makeFolder(*index, QStringLiteral("Top %1").arg(i), owner);
            home->addChildNode(parent, true);
            for (int j = 0; j < below; ++j)
                parent->addChildNode(makeFolder(*index, QStringLiteral("Sub %1").arg(j), owner), true);
        }
    });
}

void readTree(TestSupport::CallowayTestServer& server, int folders)
{
    const int top = 100;
    const int below = std::max(0, folders / top - 1);
    const auto built = Clock::now();
    buildTree(server, top, below);
    std::printf("tree of %d folders made in the index in %.0f ms\n", top * (below + 1),
                std::chrono::duration<double, std::milli>(Clock::now() - built).count());
    // The first read also builds the caller's model, which takes the index from the server once.
    const auto cold = Clock::now();
    server.requestAs(server.admin().token, "GET", kFolders);
    const double first = std::chrono::duration<double, std::milli>(Clock::now() - cold).count();
    std::vector<double> latencies;
    std::size_t bytes = 0;
    for (int i = 0; i < 200; ++i) {
        const auto begin = Clock::now();
        const auto r = server.requestAs(server.admin().token, "GET", kFolders);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        bytes = std::size_t(r.body.size());
    }
    std::printf("tree of %d folders (%zu bytes): first read %.2f ms; 200 reads after it: p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms\n",
                top * (below + 1), bytes, first, percentile(latencies, 0.5), percentile(latencies, 0.99),
                percentile(latencies, 1.0));
}

// Reads one stream on a raw socket and keeps the highest rename number seen in its texts.
void readStream(int fd, std::atomic<int>& seen)
{
    std::string buffer;
    char chunk[65536];
    const std::string marker = "\"name\":\"Renamed ";
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, std::size_t(n));
        std::size_t at = 0;
        while ((at = buffer.find(marker, at)) != std::string::npos) {
            const std::size_t digits = at + marker.size();
            std::size_t end = digits;
            while (end < buffer.size() && std::isdigit(static_cast<unsigned char>(buffer[end])))
                ++end;
            if (end == buffer.size())
                break;
            seen = std::max(seen.load(), std::atoi(buffer.substr(digits, end - digits).c_str()));
            at = end;
        }
        // Keeps an unfinished marker, or a tail that may hold the start of one.
        const std::size_t keep = marker.size() + 16;
        if (at != std::string::npos)
            buffer.erase(0, at);
        else if (buffer.size() > keep)
            buffer.erase(0, buffer.size() - keep);
    }
}

int openStream(uint16_t port, const QString& token)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET " + kFolders + "?subscribe=true HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: " +
                                token.toStdString() + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void renameToStreams(TestSupport::CallowayTestServer& server, int streams, int renames)
{
    const QString folder = createFolder(server, QStringLiteral("Renamed 0"), {});
    // Each stream is a second caller of its own, with a login token of the administrator.
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(streams));
    std::vector<int> sockets;
    std::vector<std::thread> readers;
    for (int i = 0; i < streams; ++i) {
        const QString token =
            server.await(server.server().authHandler()->loginWithPassword(QStringLiteral("admin@example.org"),
                                                                          QStringLiteral("correct horse"), "127.0.0.1",
                                                                          {}))
                .plainToken;
        const int fd = openStream(server.port(), token);
        if (fd < 0) {
            std::fprintf(stderr, "ServerIndexModelLoad: a stream did not open\n");
            break;
        }
        sockets.push_back(fd);
        readers.emplace_back([fd, &counter = seen[std::size_t(i)]] { readStream(fd, counter); });
    }
    const std::size_t open = sockets.size();
    while (server.calloway().registry().subscribers().size() < open)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::vector<double> latencies;
    for (int r = 1; r <= renames; ++r) {
        const QByteArray body = QStringLiteral(R"({"name":"Renamed %1"})").arg(r).toUtf8();
        const auto begin = Clock::now();
        server.requestAs(server.admin().token, "PATCH", kFolders + "/" + folder.toStdString(), body);
        auto reached = [&] {
            for (std::size_t i = 0; i < open; ++i) {
                if (seen[i].load() < r)
                    return false;
            }
            return true;
        };
        while (!reached())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::printf("rename reaching %zu streams: %d renames: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", open, renames,
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    for (int fd : sockets)
        ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : readers)
        t.join();
    for (int fd : sockets)
        ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int folders = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int streams = argc > 2 ? std::atoi(argv[2]) : 100;
    const int renames = argc > 3 ? std::atoi(argv[3]) : 50;
    Bench::RestLoadSetup setup("ServerIndexModelLoad");

    TestSupport::CallowayTestServer* running = setup.start();
    if (!running)
        return 1;
    TestSupport::CallowayTestServer& server = *running;
    Calloway::installServerLevelModels(server.calloway());
    readTree(server, folders);
    renameToStreams(server, streams, renames);
    return 0;
}

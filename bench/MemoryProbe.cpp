#include "MemoryProbe.h"

#include "NoteCanvas.h"

#include "accounts/AuthHandler.h"
#include "accounts/ServerDocumentPassword.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "varnet/MainThreadDriver.h"

#include "support/HttpTestClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <future>

namespace MemoryProbe {

using CanvasLoad::kSecond;
using CanvasLoad::monotonicNs;

bool pumpUntil(const std::function<bool()>& done, int64_t limitNs)
{
    const int64_t end = monotonicNs() + limitNs;
    while (!done()) {
        if (monotonicNs() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void pumpFor(int64_t ns)
{
    pumpUntil([] { return false; }, ns);
}

Client::Client(uint16_t port, const QString& token)
{
    m_events.documentEnd = [this] { ++documentsWhole; };
    m_events.value = [this](const QByteArray&, bool change) {
        if (change)
            lastChangeNs = monotonicNs();
    };
    m_transport = token.isEmpty() ? CanvasLoad::connectGuest(QStringLiteral("memory-load"), port, this)
                                  : CanvasLoad::connectWithToken(QStringLiteral("memory-load"), port, this, token);
}

Client::~Client()
{
    m_transport->setAllReceivers(nullptr);
    m_transport->close();
}

void Client::subscribe(const QByteArray& documentId, uint32_t wireId)
{
    m_transport->send(8, FanOutProgram::subscribeBundle(documentId, wireId));
}

bool Client::down() const
{
    const int state = m_transport->state();
    return state == Tolvik::TransportManager::STATE_LOST || state == Tolvik::TransportManager::STATE_CLOSED;
}

void Client::stopReading()
{
    m_transport->setReadingPaused(true);
}

void Client::receiveData(int stream, const QByteArray& bytes)
{
    if (stream == 0 && FanOutProgram::isLoginAnswer(bytes))
        loggedIn = true;
    else if (stream == 2)
        CanvasLoad::readNodeSync(bytes, m_events);
    else if (stream == 8 && FanOutProgram::subscribeResult(bytes) > 1)
        refused = true;
}

long Measured::rssKb()
{
    const long now = CanvasLoad::sample(program.child.process.processId()).rssKb;
    peakKb = std::max(peakKb, now);
    return now;
}

long Measured::settledKb()
{
    constexpr int kWindow = 6;
    std::vector<long> readings{rssKb()};
    for (int second = 0; second < 40; ++second) {
        pumpFor(kSecond);
        readings.push_back(rssKb());
        if (readings.size() <= kWindow)
            continue;
        const auto recent = std::minmax_element(readings.end() - kWindow - 1, readings.end());
        if (*recent.second - *recent.first < 256)
            break;
    }
    return readings.back();
}

bool openLinks(Clients& clients, uint16_t port, int count, Measured& measured, const QString& token,
               const QByteArray& documentId)
{
    // In batches that each log in before the next starts, as users arrive, not as one storm of handshakes.
    constexpr int kBatch = 50;
    const auto ready = [&](const Client& c) {
        return c.loggedIn && (documentId.isEmpty() || c.documentsWhole > 0 || c.refused);
    };
    const auto settled = [&] {
        measured.rssKb();
        return std::all_of(clients.begin(), clients.end(), [&](const auto& c) { return ready(*c) || c->down(); });
    };
    for (int i = 0; i < count; i += kBatch) {
        const size_t batch = clients.size();
        for (int k = i; k < std::min(count, i + kBatch); ++k)
            clients.push_back(std::make_unique<Client>(port, token));
        if (!documentId.isEmpty()) {
            pumpUntil([&] { return std::all_of(clients.begin() + batch, clients.end(),
                                               [](const auto& c) { return c->loggedIn || c->down(); }); },
                      60 * kSecond);
            for (size_t k = batch; k < clients.size(); ++k)
                clients[k]->subscribe(documentId);
        }
        pumpUntil(settled, 60 * kSecond);
    }
    const bool in = std::all_of(clients.begin(), clients.end(), [&](const auto& c) { return ready(*c) && !c->refused; });
    if (!in) {
        const auto down = std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->down(); });
        const auto out = std::count_if(clients.begin(), clients.end(), [&](const auto& c) { return !ready(*c) || c->refused; });
        std::fprintf(stderr, "MemoryLoad: %lld of %d links on port %u not in%s, %lld down\n",
                     static_cast<long long>(out), count, port, documentId.isEmpty() ? "" : " or not subscribed",
                     static_cast<long long>(down));
    }
    return in;
}

bool makeOwner(Korrin::KorrinServer& server, Owner& owner)
{
    const Varnet::MainThreadDriver driver;
    Korrin::UserFields fields;
    fields.fullName = QStringLiteral("admin");
    fields.email = QStringLiteral("admin@example.org");
    Korrin::ServerDocumentPassword password;
    password.setPassword(QStringLiteral("correct horse"));
    fields.password = password;
    fields.admin = true;
    owner.user.user = await(server.userManager()->createUser(fields));
    owner.token =
        await(server.authHandler()->loginWithPassword(*fields.email, QStringLiteral("correct horse"), "127.0.0.1", {}))
            .plainToken;
    // The index makes the new user's home folder on its own time.
    pumpUntil([&] { return server.serverIndex()->homeFolder(owner.user.user.id) != nullptr; }, 30 * kSecond);
    const auto folder = server.serverIndex()->homeFolder(owner.user.user.id);
    if (owner.token.isEmpty() || !folder) {
        std::fprintf(stderr, "MemoryLoad: the administrator was not made\n");
        return false;
    }
    owner.folderGuid = folder->guid;
    return true;
}

QByteArray fileNoteCanvas(Korrin::KorrinServer& server, const Owner& owner, const QString& name, int notes)
{
    const auto canvas = NoteCanvas::store(server, name, notes);
    if (!canvas)
        return {};
    const Korrin::ServerIndex::CreateFlags filing =
        Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck);
    if (!server.serverIndex()->createCanvasDocument(canvas, owner.user, owner.folderGuid, filing).hasValue())
        return {};
    return canvas->id();
}

Listed listWidgets(uint16_t port, const QByteArray& canvasId, const QString& token, int notes)
{
    const std::string target = "/api/v1/canvases/" + canvasId.toStdString() + "/widgets";
    const std::string plainToken = token.toStdString();
    Listed listed;
    // The request blocks; this thread serves its events meanwhile.
    auto answered = std::async(std::launch::async, [&] {
        TestSupport::HttpTestClient http(port, 300000);
        const int64_t start = monotonicNs();
        while (++listed.requests <= 600) {
            const auto r = http.get(target, {{"Private-Token", plainToken}});
            const double answered = double(monotonicNs() - start) / 1e6;
            if (r.status == 200 && QJsonDocument::fromJson(r.body).array().size() >= notes) {
                listed.answeredMs = answered;
                return double(monotonicNs() - start) / 1e6;
            }
            QThread::msleep(100);
        }
        return -1.0;
    });
    pumpUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600 * kSecond);
    listed.ms = answered.get();
    return listed;
}

} // namespace MemoryProbe

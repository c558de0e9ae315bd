#include "server-app/CallowayBackEnd.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/AccountModels.h"
#include "Calloway/models/CanvasModels.h"
#include "Calloway/models/ServerLevelModels.h"
#include "Calloway/registry/RestapiConnectionManager.h"

#include <chrono>

namespace BreviaServer {

namespace {

// How long the stop waits for the in-process connections to hand the server their last changes.
constexpr std::chrono::seconds kDrainLimit{10};

} // namespace

CallowayBackEnd::CallowayBackEnd(Korrin::KorrinServer& server, const QString& frontendSettings)
    : m_calloway(std::make_unique<Calloway::Calloway>(server, frontendSettings))
{
    Calloway::installServerLevelModels(*m_calloway);
    Calloway::installCanvasModels(*m_calloway);
    Calloway::installAccountModels(*m_calloway);
}

CallowayBackEnd::~CallowayBackEnd()
{
    // A back end dropped without stop() still ends its front-end thread before the thread object goes.
    m_calloway->stop();
}

void CallowayBackEnd::start()
{
    m_calloway->start();
}

void CallowayBackEnd::stop()
{
    m_calloway->stop();
    // A change a caller's own model answered reaches the server over the model's in-process connection a
    // moment later: with no request coming any more, those connections are passed until the server has them,
    // so that the server's stop stores them.
    m_calloway->connectionManager().drain(kDrainLimit);
}

void CallowayBackEnd::runGC()
{
    m_calloway->runGC();
}

void CallowayBackEnd::setFinishedHandler(std::function<void()> handler)
{
    // finished() is emitted on the front end's thread; the handler runs there, as the core expects.
    QObject::connect(m_calloway.get(), &Calloway::Calloway::finished, m_calloway.get(), std::move(handler),
                     Qt::DirectConnection);
}

} // namespace BreviaServer

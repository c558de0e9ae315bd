#pragma once

#include "server-app/RestApiBackEnd.h"

#include <QString>

#include <functional>
#include <memory>

namespace Calloway {
class Calloway;
}

namespace Korrin {
class KorrinServer;
}

namespace BreviaServer {

// The REST back end of libCalloway as the server core drives it.
class CallowayBackEnd : public RestApiBackEnd {
public:
    CallowayBackEnd(Korrin::KorrinServer& server, const QString& frontendSettings);
    ~CallowayBackEnd() override;

    void start() override;
    void stop() override;
    void runGC() override;
    void setFinishedHandler(std::function<void()> handler) override;

private:
    std::unique_ptr<Calloway::Calloway> m_calloway;
};

} // namespace BreviaServer

#pragma once

#include "interop/gantry.h"

#include "ferrow/TimeStamp.h"
#include "futures/ExceptionWrapper.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace Futures {
class Executor;
}

namespace Korrin {
class KorrinServer;
}

namespace Calloway {

struct ModelFactories;

// What the REST models need of the back end that holds them: the sync server, its main-thread
// executor and clock, the replies to their requests, and the factories their installers fill. The
// back end object implements it.
class ModelHost {
public:
    virtual ~ModelHost() = default;

    virtual Korrin::KorrinServer& server() const = 0;
    virtual Futures::Executor* mainThreadExecutor() const = 0;
    virtual Ferrow::TimeStamp currentServerTime() const = 0;

    // Replies. sendUniqueJson drops a text equal to the last one sent for the id.
    virtual void sendJson(int requestId, const QJsonValue& value) = 0;
    virtual void sendUniqueJson(int requestId, const QJsonValue& value) = 0;
    virtual void sendRawData(int requestId, const QByteArray& data) = 0;
    virtual void sendOkStatus(int requestId) = 0;
    virtual void sendErrorStatus(int requestId, FxErrorCodeEnum code, const QString& message) = 0;
    // The status and text the failure stands for.
    virtual void sendErrorStatus(int requestId, const Futures::exception_wrapper& failure) = 0;

    // Drops the models of archived documents once the current event is done, so that a model may ask
    // for it from inside its own listener.
    virtual void unsubscribeArchivedDocumentsLater() = 0;

    // The model makers of the registry; the models' installers fill them.
    virtual ModelFactories& modelFactories() = 0;
};

} // namespace Calloway

#pragma once

#include "config/Settings.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace Korrin {
class KorrinServer;
}

namespace TestSupport {

// A server of this library without storage, for the tests of its intake and connections: its data root in
// a folder the caller owns, TCP on 127.0.0.1 at a free port, neither SQL nor the JSON store.
class StorelessServer
{
public:
    // The given settings on the data root, the loopback address at port 0 and no store.
    static Korrin::Settings settings(const QString& root, Korrin::Settings settings = {});
    // A server of those settings without migrations, neither given components nor started.
    static std::shared_ptr<Korrin::KorrinServer> create(const QString& root, const Korrin::Settings& settings = {});
    // The address a TCP client reaches the started server at.
    static QUrl url(Korrin::KorrinServer& server);
};

} // namespace TestSupport

#pragma once

#include <QByteArray>

#include <memory>
#include <vector>

namespace Korrin {

class ServerDocumentConnectionVideoStreams;
class Settings;

// What a document's video relay needs of the server document that holds it: its id, the video
// streams of its client connections in the order they joined, and the server settings. Main thread.
class ServerDocumentVideoHost
{
public:
    virtual ~ServerDocumentVideoHost();

    virtual QByteArray documentId() const = 0;
    virtual std::vector<std::shared_ptr<ServerDocumentConnectionVideoStreams>> connectionVideoStreams() const = 0;
    virtual const Settings& serverSettings() const = 0;
};

} // namespace Korrin

#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace Korrin {

class VideoStreamHandler;

// What a connection's video channel needs of the connection it belongs to: stopping it, and finding
// the video streams of one of its documents by wire id. Streams is the side's per-document class.
template <typename Streams>
class VideoStreamHandlerHost
{
public:
    // documentFound is false when the connection has no document with the wire id; streams is empty
    // when the document connection has no video streams. documentClass names it in log lines.
    struct Lookup
    {
        bool documentFound = false;
        std::shared_ptr<Streams> streams;
        const char* documentClass = "DocumentConnection";
    };

    virtual ~VideoStreamHandlerHost() = default;

    virtual void stopAfterError(const QString& text) = 0;
    virtual Lookup findDocumentVideoStreams(uint32_t documentWireId) = 0;
    // The connection's video channel, made at its first use; none where the connection makes none.
    virtual std::shared_ptr<VideoStreamHandler> videoChannel() { return {}; }
};

} // namespace Korrin

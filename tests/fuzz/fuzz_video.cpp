// Feeds arbitrary bytes to the two decoders of a video stream's input: with the first byte even, the
// rest is a stream-6 bundle that the video channel decodes and performs, each message written again by
// its hook; with it odd, the rest is one VP8 packet for the decoder, which keeps its state across inputs
// as it does across the frames of a stream. Any crash or sanitizer report is a finding.

#include "FuzzSeeds.h"

#include "video/MessageVideoStreamException.h"
#include "video/MessageVideoStreamPacket.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/MessageVideoStreamStop.h"
#include "video/MessageWebRTCProducerAvailable.h"
#include "video/MessageWebRTCProducerClosed.h"
#include "video/MessageWebRTCSignaling.h"
#include "video/MessageWebRTCSignalingResponse.h"
#include "video/VideoDecoder.h"
#include "video/VideoEncoder.h"
#include "video/VideoStreamHandler.h"

#include "brisko/BundleCore.h"
#include "ferrow/Trace.h"
#include "ferrow/VideoImage.h"
#include "protocol/MessageWriter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <vector>

namespace {

using namespace Korrin;

// A channel without transport whose hooks write every performed message again.
class RewritingHandler : public VideoStreamHandler
{
public:
    RewritingHandler()
        : VideoStreamHandler(nullptr, 0, 1)
    {
    }
    void processVideoStreamStart(const MessageVideoStreamStart& m) override { rewrite(m); }
    void processVideoStreamStop(const MessageVideoStreamStop& m) override { rewrite(m); }
    void processVideoStreamPacket(const MessageVideoStreamPacket& m) override { rewrite(m); }
    void processVideoStreamRequestFrame(const MessageVideoStreamRequestFrame& m) override { rewrite(m); }
    void processVideoStreamException(const MessageVideoStreamException& m) override { rewrite(m); }
    void processWebRTCSignaling(const MessageWebRTCSignaling& m) override { rewrite(m); }
    void processWebRTCSignalingResponse(const MessageWebRTCSignalingResponse& m) override { rewrite(m); }
    void processWebRTCProducerAvailable(const MessageWebRTCProducerAvailable& m) override { rewrite(m); }
    void processWebRTCProducerClosed(const MessageWebRTCProducerClosed& m) override { rewrite(m); }
    void stopAfterError(const QString&) override {}

private:
    // What was read within the limits must write again without failing.
    void rewrite(const MessageObject& message) { sendMessage(message); }
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray encode(const MessageObject& message)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 0);
    message.write(writer);
    return bundle.bytes();
}

// A picture of flat planes, enough for the encoder to make real packets for the seeds.
class FlatImage : public Ferrow::VideoImage
{
public:
    FlatImage(int width, int height, uint8_t luma)
        : m_y(size_t(width) * height, luma)
        , m_u(size_t(width / 2) * (height / 2), 90)
        , m_v(m_u.size(), 160)
    {
        setPlane(0, {m_y.data(), width, PLANE_Y});
        setPlane(1, {m_u.data(), width / 2, PLANE_U});
        setPlane(2, {m_v.data(), width / 2, PLANE_V});
        setFormat(FORMAT_YUV420P);
        setSize(width, height);
    }

private:
    std::vector<uint8_t> m_y, m_u, m_v;
};

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const auto save = [&](const char* name, char mode, const QByteArray& bytes) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        const QByteArray content = QByteArray(1, mode) + bytes;
        require(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    };
    MessageVideoStreamStart start;
    start.documentWireId = 3;
    start.nodeId = "camera-node";
    start.displayName = "Front camera";
    MessageVideoStreamRequestFrame request;
    request.documentWireId = 3;
    request.nodeId = "camera-node";
    request.requestNumber = 7;
    MessageVideoStreamStop stop;
    stop.documentWireId = 3;
    stop.nodeId = "camera-node";
    save("start_request_stop", 0, encode(start) + encode(request) + encode(stop));

    MessageVideoStreamException exception;
    exception.documentWireId = 3;
    exception.nodeId = "camera-node";
    exception.severity = VideoStreamException::FATAL;
    exception.code = 7;
    exception.message = QStringLiteral("Stream is not started");
    save("exception", 0, encode(exception));

    MessageWebRTCSignaling signaling;
    signaling.documentWireId = 3;
    signaling.payload = "{\"type\":\"offer\"}";
    MessageWebRTCProducerAvailable available;
    available.documentWireId = 3;
    available.nodeId = "camera-node";
    available.peerId = "peer";
    available.producerId = "producer";
    available.kind = "video";
    MessageWebRTCProducerClosed closed;
    closed.documentWireId = 3;
    closed.nodeId = "camera-node";
    closed.peerId = "peer";
    closed.producerId = "producer";
    MessageWebRTCSignalingResponse response;
    response.documentWireId = 3;
    response.payload = "{}";
    save("webrtc", 0, encode(signaling) + encode(available) + encode(closed) + encode(response));

    VideoEncoder encoder(64, 48, VideoEncoder::Params{20});
    const QByteArray key = encoder.encodeYUV420p(std::make_shared<FlatImage>(64, 48, 40));
    const QByteArray inter = encoder.encodeYUV420p(std::make_shared<FlatImage>(64, 48, 60));
    require(!key.isEmpty() && !inter.isEmpty());
    MessageVideoStreamPacket packet;
    packet.documentWireId = 3;
    packet.nodeId = "camera-node";
    packet.requestNumber = 7;
    packet.packet = key;
    save("packet_bundle", 0, encode(packet));
    save("vp8_key_frame", 1, key);
    save("vp8_inter_frame", 1, inter);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    // Each refused input would print a line; only crashes matter here.
    Ferrow::Trace::initialize(0);
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if (data[0] % 2 == 0) {
        RewritingHandler handler;
        handler.receiveData(STREAM_VIDEO, bytes);
        handler.processIncomingMessages();
    } else {
        static VideoDecoder decoder;
        decoder.decodeYUV420p(bytes);
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace Tolvik {

// Decodes the incoming byte stream of a link: the peer's preamble, then frames reassembled into bundles
// per channel. Buffers grow only as bytes arrive, so a claimed length never allocates by itself. After
// the first protocol failure it ignores all further input.
class FrameParser
{
public:
    struct Preamble {
        uint8_t major = 0;
        uint8_t minor = 0;
        uint16_t flags = 0;
        uint32_t maxBundle = 0;
    };

    // Receives what the parser decodes; each call returns false to stop parsing the current input
    // (for instance because the link was closed from inside the call).
    class Handler
    {
    public:
        virtual ~Handler();
        virtual bool preambleReceived(const Preamble& preamble) = 0;
        virtual bool bundleReceived(int channel, const QByteArray& bundle) = 0;
        virtual bool controlReceived(const QByteArray& payload) = 0;
    };

    explicit FrameParser(uint32_t maxBundle);
    // Bundles taken from here on (and the one being reassembled) may not exceed this.
    void setMaxBundle(uint32_t maxBundle) { m_maxBundle = maxBundle; }

    // Consumes up to size bytes and returns how many it used: fewer when a handler asked to stop or a
    // failure occurred (see failed()).
    qsizetype feed(const char* data, qsizetype size, Handler& handler);
    // The input ended: a pending "Error:" refusal becomes the failure text. True when failed.
    bool finish();

    // For a reader that reads only as much as the part being parsed needs: the bytes left in the current
    // frame header or frame payload; 0 while any amount will do (the preamble, a refusal text).
    qsizetype partLeft() const;
    // While a data frame's payload arrives: room for its next bytes straight in the bundle they belong to,
    // so that a reader fills the bundle without a copy. The bundle grows by at most `arrived` bytes (what
    // the reader already holds for it), never by a claimed length alone. Null when the next bytes are no
    // data payload (a header, the preamble, a control frame) or after a failure: feed() takes those.
    // Nothing else may be fed before payloadWritten().
    char* payloadSpace(qsizetype arrived, qsizetype& room);
    // The reader put n (<= room) bytes into the last space; a shorter n gives the rest back. Completes the
    // frame once its payload is in; false when a handler asked to stop.
    bool payloadWritten(qsizetype n, Handler& handler);

    // The payload size of the frame whose header came last.
    qsizetype frameSize() const { return m_frameSize; }

    bool failed() const { return m_failed; }
    QString errorString() const { return m_error; }
    bool preambleDone() const { return m_stage == Stage::Frames; }

private:
    enum class Stage { Preamble, Refusal, Frames };

    qsizetype feedPreamble(const char* data, qsizetype size, Handler& handler, bool& stop);
    qsizetype feedRefusal(const char* data, qsizetype size);
    qsizetype feedFrame(const char* data, qsizetype size, Handler& handler, bool& stop);
    bool headerComplete();
    bool completeFrame(Handler& handler);
    void reserveLarge(QByteArray& bundle) const;
    bool fail(const QString& text);

    uint32_t m_maxBundle;
    Stage m_stage = Stage::Preamble;
    QByteArray m_head; // preamble, refusal text or frame header collected so far
    bool m_inFrame = false;
    uint32_t m_frameSize = 0;
    uint32_t m_frameLeft = 0;
    uint8_t m_channel = 0;
    bool m_frameEnd = false;
    std::array<QByteArray, 11> m_bundles;
    // The size of the last bundle of several fragments per channel: a new one of those starts with that
    // much room (up to kMaxReserve), so that it does not move in memory as it grows.
    std::array<qsizetype, 11> m_lastLarge{};
    qsizetype m_spaceAt = 0;
    qsizetype m_spaceRoom = -1; // the room payloadSpace() gave out, -1 when none is out
    QByteArray m_control;
    bool m_failed = false;
    QString m_error;
};

} // namespace Tolvik

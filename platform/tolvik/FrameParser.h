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

    // Consumes up to size bytes and returns how many it used: fewer when a handler asked to stop or a
    // failure occurred (see failed()).
    qsizetype feed(const char* data, qsizetype size, Handler& handler);
    // The input ended: a pending "Error:" refusal becomes the failure text. True when failed.
    bool finish();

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
    QByteArray m_control;
    bool m_failed = false;
    QString m_error;
};

} // namespace Tolvik

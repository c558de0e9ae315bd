/*
 * Decodes a link's byte stream stage by stage and reports preambles, bundles and control payloads
 * to the handler. Payload comes in through feed(), which copies it, or through payloadSpace() and
 * payloadWritten(), where the reader fills the bundle in place; both count m_frameLeft down and
 * finish in completeFrame(). m_head serves the preamble, the refusal text and the frame headers in
 * turn, so it has to be emptied whenever one of them is done. The first failure is final: fail()
 * keeps its text and drops what was collected.
 */
#include "tolvik/FrameParser.h"

#include "tolvik/WireFormat.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Tolvik {

namespace {

constexpr char kRefusalPrefix[] = "Error:";
// The length without the array's terminating nul.
constexpr int kRefusalPrefixSize = 6;
// A bundle that starts with room for the size of the last large one on its channel takes at most this.
constexpr qsizetype kMaxReserve = 2 * 1024 * 1024;

} // namespace

FrameParser::Handler::~Handler() = default;

FrameParser::FrameParser(uint32_t maxBundle)
    : m_maxBundle(maxBundle)
{
}

qsizetype FrameParser::feed(const char* data, qsizetype size, Handler& handler)
{
    if (m_failed)
        return 0;
    const qsizetype total = size;
    bool stop = false;
    while (size > 0 && !m_failed && !stop) {
        qsizetype used = 0;
        switch (m_stage) {
        case Stage::Preamble: used = feedPreamble(data, size, handler, stop); break;
        case Stage::Refusal: used = feedRefusal(data, size); break;
        case Stage::Frames: used = feedFrame(data, size, handler, stop); break;
        }
        data += used;
        size -= used;
    }
    // A failure yields 0 even if earlier frames of this input were already delivered, so the count
    // alone does not tell what happened.
    return m_failed ? 0 : total - size;
}

bool FrameParser::finish()
{
    // A refusal normally ends at a nul or at the size limit; when the peer just closes, the text
    // collected so far has to do.
    if (m_stage == Stage::Refusal && !m_failed)
        fail(QString::fromUtf8(m_head));
    return m_failed;
}

qsizetype FrameParser::partLeft() const
{
    if (m_failed || m_stage != Stage::Frames)
        return 0;
    return m_inFrame ? qsizetype(m_frameLeft) : Wire::kHeaderSize - m_head.size();
}

char* FrameParser::payloadSpace(qsizetype arrived, qsizetype& room)
{
    room = 0;
    // The control channel is left to feed(), because its payload is collected in m_control and not
    // in a bundle.
    if (m_failed || m_stage != Stage::Frames || !m_inFrame || m_channel == Wire::kControlChannel || arrived <= 0)
        return nullptr;
    QByteArray& bundle = m_bundles[m_channel];
    m_spaceAt = bundle.size();
    room = std::min<qsizetype>(arrived, m_frameLeft);
    // Has to come before the resize, since room is reserved only for a bundle that is still empty.
    reserveLarge(bundle);
    // With 1000 bytes in the bundle, 500 arrived and 300 left in the frame, room is 300 and the
    // bundle grows to 1300. If payloadWritten() then reports 200, it shrinks to 1200 and
    // m_frameLeft drops to 100.
    bundle.resize(int(m_spaceAt + room));
    m_spaceRoom = room;
    return bundle.data() + m_spaceAt;
}

bool FrameParser::payloadWritten(qsizetype n, Handler& handler)
{
    Q_ASSERT(m_spaceRoom >= 0 && n <= m_spaceRoom);
    // Without assertions, a call with no space given out changes nothing, and a count outside the
    // room is clamped below.
    if (m_spaceRoom < 0)
        return true;
    n = std::clamp<qsizetype>(n, 0, m_spaceRoom);
    m_spaceRoom = -1;
    m_bundles[m_channel].resize(int(m_spaceAt + n));
    m_frameLeft -= uint32_t(n);
    return m_frameLeft > 0 || completeFrame(handler);
}

void FrameParser::reserveLarge(QByteArray& bundle) const
{
    // The first fragment of a bundle that has more to come: room for as much as the last such bundle had.
    if (bundle.isEmpty() && !m_frameEnd && m_lastLarge[m_channel] > bundle.capacity())
        bundle.reserve(int(std::min(m_lastLarge[m_channel], kMaxReserve)));
}

qsizetype FrameParser::feedPreamble(const char* data, qsizetype size, Handler& handler, bool& stop)
{
    const qsizetype take = std::min<qsizetype>(size, Wire::kPreambleSize - m_head.size());
    m_head.append(data, take);
    // Decide on the magic as soon as the bytes seen so far can no longer start it.
    const qsizetype seen = std::min<qsizetype>(m_head.size(), Wire::kMagicSize);
    // Only the bytes seen so far are compared, so the decision does not depend on how the stream
    // is split: a lone "Er" that cannot start the magic still matches the refusal prefix and waits
    // for more.
    if (std::memcmp(m_head.constData(), Wire::kMagic, seen) != 0) {
        if (std::memcmp(m_head.constData(), kRefusalPrefix, seen) == 0) {
            if (seen < kRefusalPrefixSize)
                return take;
            m_stage = Stage::Refusal;
            // feedRefusal() appends to m_head, so the bytes collected there are set aside and
            // passed in again; they may already hold text beyond the prefix.
            QByteArray collected = m_head;
            m_head.clear();
            feedRefusal(collected.constData(), collected.size());
            return take;
        }
        fail(QStringLiteral("wrong magic at the start of the connection"));
        return take;
    }
    if (m_head.size() < Wire::kPreambleSize)
        return take;
    const auto* p = reinterpret_cast<const uchar*>(m_head.constData());
    Preamble preamble;
    preamble.major = p[6];
    preamble.minor = p[7];
    preamble.flags = qFromLittleEndian<uint16_t>(p + 8);
    preamble.maxBundle = qFromLittleEndian<uint32_t>(p + 10);
    m_head.clear();
    // Only the major version must match; the minor one is passed on to the handler.
    if (preamble.major != Wire::kMajor) {
        fail(QStringLiteral("unsupported protocol version %1.%2").arg(preamble.major).arg(preamble.minor));
        return take;
    }
    // Set before the call, so that preambleDone() is already true inside the handler.
    m_stage = Stage::Frames;
    stop = !handler.preambleReceived(preamble);
    return take;
}

qsizetype FrameParser::feedRefusal(const char* data, qsizetype size)
{
    const qsizetype room = Wire::kMaxRefusalText - m_head.size();
    const char* nul = static_cast<const char*>(std::memchr(data, 0, std::min(size, room)));
    // The nul is consumed but not stored: "Error: busy" with its nul uses 12 bytes and keeps 11.
    const qsizetype take = nul ? (nul - data) + 1 : std::min(size, room);
    m_head.append(data, nul ? take - 1 : take);
    if (nul || m_head.size() >= Wire::kMaxRefusalText)
        fail(QString::fromUtf8(m_head));
    // Anything after the refusal text is ignored.
    return nul ? size : take;
}

bool FrameParser::headerComplete()
{
    const auto* p = reinterpret_cast<const uchar*>(m_head.constData());
    m_frameSize = qFromLittleEndian<uint32_t>(p);
    m_channel = p[4];
    const uint8_t flags = p[5];
    const uint16_t reserved = qFromLittleEndian<uint16_t>(p + 6);
    m_head.clear();
    if (m_frameSize > Wire::kMaxFragment)
        return fail(QStringLiteral("fragment of %1 bytes exceeds the limit").arg(m_frameSize));
    // From here on the channel is used as an index into the per-channel arrays, so an unknown one
    // must be refused first.
    if (m_channel > Wire::kLastDataChannel && m_channel != Wire::kControlChannel)
        return fail(QStringLiteral("unknown channel %1").arg(m_channel));
    if (reserved != 0 || (flags & ~Wire::kFlagEnd) != 0)
        return fail(QStringLiteral("reserved header bits set"));
    m_frameEnd = flags & Wire::kFlagEnd;
    if (m_channel == Wire::kControlChannel) {
        if (!m_frameEnd)
            return fail(QStringLiteral("fragmented control frame"));
    } else if (uint64_t(m_bundles[m_channel].size()) + m_frameSize > m_maxBundle) {
        // Decided from the announced size, before any payload is taken, and summed in 64 bits so
        // that it cannot wrap. With a limit of 1000 and 600 bytes held, a frame of 400 passes and
        // one of 401 fails. A limit changed in the middle of a frame counts from the next header.
        return fail(QStringLiteral("bundle on stream %1 exceeds %2 bytes").arg(m_channel).arg(m_maxBundle));
    }
    m_frameLeft = m_frameSize;
    m_inFrame = true;
    return true;
}

qsizetype FrameParser::feedFrame(const char* data, qsizetype size, Handler& handler, bool& stop)
{
    qsizetype take = 0;
    if (!m_inFrame) {
        take = std::min<qsizetype>(size, Wire::kHeaderSize - m_head.size());
        m_head.append(data, take);
        if (m_head.size() < Wire::kHeaderSize || !headerComplete())
            return take;
    } else {
        take = std::min<qsizetype>(size, m_frameLeft);
        QByteArray& target = m_channel == Wire::kControlChannel ? m_control : m_bundles[m_channel];
        if (m_channel != Wire::kControlChannel)
            reserveLarge(target);
        target.append(data, take);
        m_frameLeft -= uint32_t(take);
    }
    // Also reached straight from a header: a frame of size 0 has no payload to wait for. With the
    // end flag and nothing collected before, it delivers an empty bundle.
    if (m_frameLeft == 0)
        stop = !completeFrame(handler);
    return take;
}

bool FrameParser::completeFrame(Handler& handler)
{
    m_inFrame = false;
    if (m_channel == Wire::kControlChannel) {
        // Moved out before the handler runs, so the member is already empty for the next frame
        // whatever the handler does; the bundle below is treated alike.
        const QByteArray payload = std::exchange(m_control, QByteArray());
        return handler.controlReceived(payload);
    }
    if (!m_frameEnd)
        return true;
    // More than one fragment can carry, so the bundle surely came in several. Smaller bundles
    // leave the remembered size as it is.
    if (m_bundles[m_channel].size() > qsizetype(Wire::kMaxFragment))
        m_lastLarge[m_channel] = m_bundles[m_channel].size();
    const QByteArray bundle = std::exchange(m_bundles[m_channel], QByteArray());
    return handler.bundleReceived(m_channel, bundle);
}

// Returns false in every case, so that a check can fail and return in one statement. Later
// failures do not replace the first text.
bool FrameParser::fail(const QString& text)
{
    if (!m_failed) {
        m_failed = true;
        m_error = text;
    }
    m_head.clear();
    for (QByteArray& bundle : m_bundles)
        bundle = QByteArray();
    m_control = QByteArray();
    return false;
}

} // namespace Tolvik

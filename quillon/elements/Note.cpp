#include "quillon/elements/Note.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"
#include "quillon/elements/LiveConnection.h"

#include "accounts/Hsluv.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientTransaction.h"
#include "client/DocumentConnection.h"

#include "ferrow/Trace.h"
#include "ferrow/VersionString.h"

#include <cmath>
#include <limits>

namespace Quillon {

namespace {

// Above this HSLuv lightness a background takes black text.
constexpr double kLightBackground = 60.0;
// location with its two components, depth, size with its two, scale, pinned, and the note's five.
constexpr size_t kAttributeCount = 14;
// The introduction of a note whose stored values are taken by begin/endTakingStoredValues.
constexpr uint64_t kTakingStoredValues = std::numeric_limits<uint64_t>::max();

// The mark of the client transaction being performed: the count of those performed before it, plus one.
uint64_t performedTransactionMark()
{
    return uint64_t(Korrin::ClientTransaction::transactionCount()) + 1;
}

} // namespace

Note::Note() : CanvasItem(0, kAttributeCount)
{
    size.set(Zephrin::Vector2T<float>(300.0f, 300.0f), Ostrel::Attribute::DEFAULT, {});
    // A new note's red background counts as set by its user: it is copied and travels as a user value.
    backgroundColor.setValue(Ferrow::ColorPMA(backgroundColor.value()), Ostrel::Attribute::EXPLICIT);
    backgroundColor.addListener([this](Ostrel::Attribute*, int) { updateTextColor(); }, Ostrel::Attribute::ROLE_CHANGE);
    autoTextColor.addListener([this](Ostrel::Attribute*, int) { autoTextColorChanged(); },
                              Ostrel::Attribute::ROLE_CHANGE);
}

Note::~Note() = default;

void Note::initialize(Korrin::DocumentConnection& connection)
{
    // A note the server introduces to a client's copy takes its node's values in the same transaction.
    m_storedValues = connection.isPerformingTransaction() ? performedTransactionMark() : 0;
    const std::shared_ptr<Korrin::ClientToServerConnection> client = liveConnection(connection);
    if (!client) {
        Ferrow::Trace::error("Note::initialize # No connection to determine version");
        return;
    }
    // Parsed once: every note of a large canvas asks.
    static const Ferrow::VersionString textColorVersion("3.2.0");
    if (client->serverVersion() < textColorVersion || textColor.host() == this)
        return;
    addAttribute(&textColor);
    addAttribute(&autoTextColor);
}

bool Note::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const Note*>(&other);
    if (!source)
        return false;
    const bool result = CanvasItem::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(text, source->text);
    copyAttributeIfDefinedOnUserLayer(backgroundColor, source->backgroundColor);
    copyAttributeIfDefinedOnUserLayer(title, source->title);
    copyAttributeIfDefinedOnUserLayer(textColor, source->textColor);
    copyAttributeIfDefinedOnUserLayer(autoTextColor, source->autoTextColor);
    return result;
}

QString Note::uiTitleDefault() const
{
    return QStringLiteral("Note");
}

Ferrow::ColorPMA Note::textColorFor(const Ferrow::ColorPMA& background)
{
    float r = background.r;
    float g = background.g;
    float b = background.b;
    // A transparent background is not divided by its alpha.
    if (std::fabs(background.a) > std::numeric_limits<float>::epsilon()) {
        r /= background.a;
        g /= background.a;
        b /= background.a;
    }
    double hue = 0.0;
    double saturation = 0.0;
    double lightness = 0.0;
    rgb2hsluv(r, g, b, &hue, &saturation, &lightness);
    if (lightness > kLightBackground)
        return Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f);
    return Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f);
}

void Note::beginTakingStoredValues()
{
    m_storedValues = kTakingStoredValues;
    m_givenTextColor.reset();
}

void Note::endTakingStoredValues()
{
    m_storedValues = 0;
    m_givenTextColor.reset();
}

bool Note::isTakingStoredValues() const
{
    if (m_storedValues == kTakingStoredValues)
        return true;
    if (m_storedValues == 0 || m_storedValues != performedTransactionMark())
        return false;
    const std::shared_ptr<Korrin::DocumentConnection> connection = documentConnection();
    return connection && connection->isPerformingTransaction();
}

void Note::updateTextColor()
{
    if (!autoTextColor.value())
        return;
    const Ferrow::ColorPMA derived = textColorFor(backgroundColor.value());
    if (!m_givenTextColor && m_storedValues != 0 && textColor.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT) &&
        !(textColor.value() == derived) && isTakingStoredValues())
        m_givenTextColor = textColor.value();
    textColor.setValue(derived, Ostrel::Attribute::EXPLICIT);
}

void Note::autoTextColorChanged()
{
    if (autoTextColor.value()) {
        updateTextColor();
        return;
    }
    // The stored values turn the automatic colour off: the text colour they gave is the note's, not the one
    // a background taken after it derived.
    if (m_givenTextColor && isTakingStoredValues())
        textColor.setValue(*m_givenTextColor, Ostrel::Attribute::EXPLICIT);
    m_givenTextColor.reset();
}

} // namespace Quillon

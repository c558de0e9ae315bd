#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"

#include <cstdint>
#include <optional>

namespace Quillon {

// The note widget: a text on a coloured background, 300 x 300 by default. While "auto-text-color" is on,
// each change of the background sets "text-color" to black or white, whichever reads better on it. The
// two text-colour attributes join the node only for servers of version 3.2.0 or newer, which know them.
class Note : public CanvasItem
{
public:
    Note();
    ~Note() override;

    // Attaches "text-color" and "auto-text-color" when the document's server is 3.2.0 or newer.
    void initialize(Korrin::DocumentConnection& connection) override;
    bool copyValues(const CanvasElement& other) override;
    // "Note".
    QString uiTitleDefault() const override;

    // Opaque black for a background whose HSLuv lightness is above 60, else opaque white.
    static Ferrow::ColorPMA textColorFor(const Ferrow::ColorPMA& background);

    // Between these two the note takes a stored node's values, in the node's order, as a client's copy
    // takes them when the server introduces the note: a text colour given with "auto-text-color" off stays
    // the note's, even where the node holds it ahead of a background that derives another.
    void beginTakingStoredValues();
    void endTakingStoredValues();

    Ostrel::AttributeT<QString> text{this, QByteArrayLiteral("text")};
    Ostrel::AttributeT<Ferrow::ColorPMA> backgroundColor{this, QByteArrayLiteral("background-color"),
                                                         Ferrow::ColorPMA(1.0f, 0.0f, 0.0f, 1.0f)};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
    // Built without a host: initialize attaches them.
    Ostrel::AttributeT<Ferrow::ColorPMA> textColor{nullptr, QByteArrayLiteral("text-color"),
                                                   Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f)};
    Ostrel::AttributeT<bool> autoTextColor{nullptr, QByteArrayLiteral("auto-text-color"), true};

private:
    void updateTextColor();
    void autoTextColorChanged();
    // Whether the values being set are the stored node's, taken while the note is introduced.
    bool isTakingStoredValues() const;

    // Which introduction the note takes its stored values in: none (0), a caller's own
    // (begin/endTakingStoredValues), or the client transaction that made the note in a client's copy.
    uint64_t m_storedValues = 0;
    // A text colour given with the stored values, kept aside when a background taken after it derived over it.
    std::optional<Ferrow::ColorPMA> m_givenTextColor;
};

} // namespace Quillon

#include "Calloway/models/NoteWidgetWriter.h"

#include "Calloway/models/WidgetJson.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"

#include <QScopeGuard>

#include <algorithm>

#include <cstring>
#include <exception>

namespace Calloway {

namespace {

// The layers a value can be set on; a new note holds nothing above its defaults but its background.
constexpr Ostrel::Attribute::Layer kSetLayers[] = {Ostrel::Attribute::LOW_PRIORITY, Ostrel::Attribute::EXPLICIT,
                                                   Ostrel::Attribute::HIGH_PRIORITY};

} // namespace

NoteWidgetWriter::NoteWidgetWriter(const Brisko::TypeRegistry& registry)
    : m_registry(registry)
    , m_madeBackground(m_note.backgroundColor.value())
    , m_shown{&m_location, &m_depth, &m_size, &m_scale, &m_pinned, &m_text, &m_background, &m_title, &m_textColor,
              &m_autoTextColor}
{
    // A client of this server's version gives a note its text colour once the note joins its copy.
    m_note.addAttribute(&m_note.textColor);
    m_note.addAttribute(&m_note.autoTextColor);
    for (const Ostrel::Attribute* attribute : m_note.attributes()) {
        if (shownOf(attribute->name()) == NotShown && takesStoredValue(attribute->name(), *attribute))
            m_otherNames.push_back(attribute->name());
    }
    m_made.autoTextColor = m_note.autoTextColor.value();
    m_made.backgroundColor = m_madeBackground;
    m_made.depth = m_note.depth.value();
    m_made.location = m_note.location.value();
    m_made.pinned = m_note.pinned.value();
    m_made.scale = m_note.scale.value();
    m_made.size = m_note.size.value();
    m_made.text = m_note.text.value();
    m_made.textColor = m_note.textColor.value();
    m_made.title = m_note.title.value();
    m_made.widgetType = widgetTypeStr(typeid(m_note));
    m_madeDerivation = {m_madeBackground, m_made.autoTextColor, m_made.textColor,
                        m_note.textColor.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT), std::nullopt};
    for (uint8_t shown = 0; shown < ShownCount; ++shown)
        m_shownReaders[shown] = classReader(m_registry, *m_shown[shown]);
}

bool NoteWidgetWriter::takesStoredValue(const QByteArray& name, const Ostrel::Attribute& target)
{
    return name != "id" && !name.startsWith(".local") && !target.ownerShorthand();
}

NoteWidgetWriter::Stored NoteWidgetWriter::readStored(const Brisko::TypeRegistry::Reader& read,
                                                      Ostrel::Attribute& target, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return target.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT) ? Stored::Refused : Stored::Passed;
    return readBytes(read, bytes) ? Stored::Taken : Stored::Refused;
}

bool NoteWidgetWriter::readBytes(const Brisko::TypeRegistry::Reader& read, const QByteArray& bytes)
{
    if (!read)
        return false;
    try {
        const Brisko::BundleCore bundle(bytes);
        Brisko::BundleReaderCore reader(bundle);
        read(reader);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

Brisko::TypeRegistry::Reader NoteWidgetWriter::classReader(const Brisko::TypeRegistry& registry,
                                                           Ostrel::Attribute& target)
{
    const Brisko::TypeRegistry::Serializer form = registry.createSerializer(&target);
    return form ? registry.createDeserializer(form.typeId, &target) : Brisko::TypeRegistry::Reader();
}

NoteWidgetWriter::Shown NoteWidgetWriter::shownOf(const QByteArray& name) const
{
    for (uint8_t shown = 0; shown < ShownCount; ++shown) {
        if (m_shown[shown]->name() == name)
            return Shown(shown);
    }
    return NotShown;
}

Ferrow::ColorPMA NoteWidgetWriter::textColorFor(const Ferrow::ColorPMA& background)
{
    // Most notes of a canvas share a few backgrounds; the same bits give the same colour.
    std::array<uint32_t, 4> bits;
    static_assert(sizeof(bits) == sizeof(float) * 4);
    const float channels[4] = {background.r, background.g, background.b, background.a};
    std::memcpy(bits.data(), channels, sizeof(bits));
    if (!m_hasLastDerived || bits != m_lastBackgroundBits) {
        m_lastDerived = Quillon::Note::textColorFor(background);
        m_lastBackgroundBits = bits;
        m_hasLastDerived = true;
    }
    return m_lastDerived;
}

void NoteWidgetWriter::deriveTextColor(Derivation& derivation)
{
    if (!derivation.automatic)
        return;
    const Ferrow::ColorPMA derived = textColorFor(derivation.background);
    // A text colour given before a background that derives another is kept aside, as the note keeps it.
    if (!derivation.given && derivation.textColorSet && !(derivation.textColor == derived))
        derivation.given = derivation.textColor;
    derivation.textColor = derived;
    derivation.textColorSet = true;
}

bool NoteWidgetWriter::take(Shown shown, const QByteArray& bytes, NoteWidgetValues& values, Derivation& derivation)
{
    if (!readBytes(m_shownReaders[shown], bytes))
        return false;
    switch (shown) {
    case Location:
        values.location = m_location.value();
        break;
    case Depth:
        values.depth = m_depth.value();
        break;
    case Size:
        values.size = m_size.value();
        break;
    case Scale:
        values.scale = m_scale.value();
        break;
    case Pinned:
        values.pinned = m_pinned.value();
        break;
    case Text:
        values.text = m_text.value();
        break;
    case Title:
        values.title = m_title.value();
        break;
    case Background:
        // The note's background listener runs only on a change.
        if (!(m_background.value() == derivation.background)) {
            derivation.background = m_background.value();
            deriveTextColor(derivation);
        }
        break;
    case TextColor:
        derivation.textColor = m_textColor.value();
        derivation.textColorSet = true;
        break;
    case AutoTextColor:
        if (m_autoTextColor.value() != derivation.automatic) {
            derivation.automatic = m_autoTextColor.value();
            if (derivation.automatic) {
                deriveTextColor(derivation);
            } else {
                // Turned off, the note takes back the text colour its stored values gave.
                if (derivation.given)
                    derivation.textColor = *derivation.given;
                derivation.given.reset();
            }
        }
        break;
    case NotShown:
        return false;
    }
    return true;
}

const Brisko::TypeRegistry::Reader& NoteWidgetWriter::readerOf(Ostrel::Attribute& target)
{
    for (const BoundReader& bound : m_readers) {
        if (bound.target == &target)
            return bound.read;
    }
    m_readers.push_back({&target, classReader(m_registry, target)});
    return m_readers.back().read;
}

void NoteWidgetWriter::restore()
{
    m_note.endTakingStoredValues();
    for (Ostrel::Attribute* set : m_set) {
        for (const Ostrel::Attribute::Layer layer : kSetLayers)
            set->clearValue(layer);
    }
    m_set.clear();
    m_note.backgroundColor.setValue(m_madeBackground, Ostrel::Attribute::EXPLICIT);
    // Last, since the listeners of the values cleared above set it.
    for (const Ostrel::Attribute::Layer layer : kSetLayers)
        m_note.textColor.clearValue(layer);
}

bool NoteWidgetWriter::write(CompactJsonWriter& json, const Korrin::ServerNode& node, const QByteArray& parentName)
{
    FERROW_ASSERT_MAIN_THREAD();
    NoteWidgetValues values = m_made;
    Derivation derivation = m_madeDerivation;
    // In the node's order, as the note takes the values.
    for (const auto& [name, attribute] : node.attributes()) {
        const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        if (!simple || !simple->hasValue())
            continue;
        const Shown shown = shownOf(name);
        if (shown == NotShown) {
            // A value of the note's that the text does not show may still change one it shows.
            if (std::find(m_otherNames.begin(), m_otherNames.end(), name) != m_otherNames.end())
                return writeThroughNote(json, node, parentName);
            continue;
        }
        const QByteArray& bytes = simple->serializedValue();
        if (bytes.isEmpty()) {
            // A client's copy passes over no bytes for a value it does not hold; it cannot read them into one
            // it holds: the background, and a text colour once derived.
            if (shown == Background || (shown == TextColor && derivation.textColorSet))
                return false;
            continue;
        }
        if (!take(shown, bytes, values, derivation))
            return false;
    }
    values.backgroundColor = derivation.background;
    values.autoTextColor = derivation.automatic;
    values.textColor = derivation.textColor;
    values.id = QString::fromUtf8(node.name);
    writeNoteWidget(json, values, QString::fromUtf8(parentName));
    return true;
}

bool NoteWidgetWriter::writeThroughNote(CompactJsonWriter& json, const Korrin::ServerNode& node,
                                        const QByteArray& parentName)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto restoreAfter = qScopeGuard([this] { restore(); });
    // In the node's order, as a note made with the node's values takes them.
    m_note.beginTakingStoredValues();
    for (const auto& [name, attribute] : node.attributes()) {
        const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        Ostrel::Attribute* target = simple && simple->hasValue() ? m_note.attribute(name) : nullptr;
        if (!target || !takesStoredValue(name, *target))
            continue;
        const QByteArray& bytes = simple->serializedValue();
        const Brisko::TypeRegistry::Reader& read = readerOf(*target);
        // What the bytes set is put back after the write, also where they set part of it only.
        if (!bytes.isEmpty() && read)
            m_set.push_back(target);
        if (readStored(read, *target, bytes) == Stored::Refused)
            return false;
    }
    m_note.setName(node.name);
    writeNoteWidget(json, m_note, QString::fromUtf8(parentName));
    return true;
}

} // namespace Calloway

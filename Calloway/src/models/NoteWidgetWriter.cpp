#include "Calloway/models/NoteWidgetWriter.h"

#include "Calloway/models/WidgetJson.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"

#include <QScopeGuard>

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
{
    // A client of this server's version gives a note its text colour once the note joins its copy.
    m_note.addAttribute(&m_note.textColor);
    m_note.addAttribute(&m_note.autoTextColor);
}

const Brisko::TypeRegistry::Reader& NoteWidgetWriter::readerOf(Ostrel::Attribute& target, uint32_t typeId)
{
    for (const BoundReader& bound : m_readers) {
        if (bound.target == &target && bound.typeId == typeId)
            return bound.read;
    }
    m_readers.push_back({&target, typeId, m_registry.createDeserializer(typeId, &target)});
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
    const auto restoreAfter = qScopeGuard([this] { restore(); });
    // In the node's order, as a note made with the node's values takes them.
    m_note.beginTakingStoredValues();
    for (const auto& [name, attribute] : node.attributes()) {
        const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        Ostrel::Attribute* target = simple && simple->hasValue() ? m_note.attribute(name) : nullptr;
        if (!target)
            continue;
        const Brisko::TypeRegistry::Reader& read = readerOf(*target, simple->typeId());
        if (!read)
            return false;
        m_set.push_back(target);
        try {
            const Brisko::BundleCore bundle(simple->serializedValue());
            Brisko::BundleReaderCore reader(bundle);
            read(reader);
        } catch (const std::exception&) {
            return false;
        }
    }
    m_note.setName(node.name);
    writeNoteWidget(json, m_note, QString::fromUtf8(parentName));
    return true;
}

} // namespace Calloway

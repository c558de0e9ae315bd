#pragma once

#include "Calloway/models/WidgetJson.h"

#include "brisko/TypeRegistry.h"
#include "quillon/elements/Note.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <cstdint>
#include <vector>

namespace Korrin {
class ServerNode;
}

namespace Ostrel {
class Attribute;
}

namespace Calloway {

class CompactJsonWriter;

// Writes a note node's widget text from the server node's values without an element per node. The values
// decode as a client's copy decodes them, by the form of the note attribute's own class whatever type the
// value was stored with, into attributes of the note's own classes, one kept for each value the text shows;
// a component of the place or size stored on its own is not taken, as a client's copy takes none. The text
// colour is then derived from the background in the node's order as a client's copy derives it when the
// server introduces the note. A node that holds another of the note's attributes goes
// through one note kept for the purpose, whose own listeners derive the colour; after each such write the
// note is put back as it was made, so that no text depends on the note written before it. Main thread only.
class NoteWidgetWriter {
public:
    explicit NoteWidgetWriter(const Brisko::TypeRegistry& registry);
    NoteWidgetWriter(const NoteWidgetWriter&) = delete;
    NoteWidgetWriter& operator=(const NoteWidgetWriter&) = delete;

    // Appends the text of node (a note) under a parent named parentName, as writeCanvasElement writes a note
    // made with node's values; false, with nothing appended, when a value does not decode into the note.
    bool write(CompactJsonWriter& json, const Korrin::ServerNode& node, const QByteArray& parentName);
    // The same through the kept note and its listeners, for every node.
    bool writeThroughNote(CompactJsonWriter& json, const Korrin::ServerNode& node, const QByteArray& parentName);

    // Whether a client's copy takes a value stored under name into target, an attribute of that name: not
    // the element's id, a local value, or a component of a shorthand, which travels under the shorthand's name.
    static bool takesStoredValue(const QByteArray& name, const Ostrel::Attribute& target);
    // The reader into target of the form its class stores, with which a client's copy reads every value of
    // it; empty when the class has no form.
    static Brisko::TypeRegistry::Reader classReader(const Brisko::TypeRegistry& registry, Ostrel::Attribute& target);
    // How a client's copy takes a stored value's bytes into target with read (classReader's): Passed over when
    // there are none and target holds no value, Refused when there are none for a value it holds or they do not
    // read, else Taken.
    enum class Stored { Taken, Passed, Refused };
    static Stored readStored(const Brisko::TypeRegistry::Reader& read, Ostrel::Attribute& target,
                             const QByteArray& bytes);

private:
    // Runs read over one stored value's bytes; false when there is no reader or the bytes do not read.
    static bool readBytes(const Brisko::TypeRegistry::Reader& read, const QByteArray& bytes);
    // The values the widget text shows, in the order of the attributes kept for them.
    enum Shown : uint8_t {
        Location,
        Depth,
        Size,
        Scale,
        Pinned,
        Text,
        Background,
        Title,
        TextColor,
        AutoTextColor,
        ShownCount,
        NotShown = ShownCount,
    };
    // The text colour derivation of a note taking its stored values.
    struct Derivation {
        Ferrow::ColorPMA background;
        bool automatic;
        Ferrow::ColorPMA textColor;
        bool textColorSet;
        std::optional<Ferrow::ColorPMA> given;
    };

    // Which value the attribute name is; NotShown for a name of none.
    Shown shownOf(const QByteArray& name) const;
    // Decodes the value into its kept attribute and takes it into values; false when it does not decode.
    bool take(Shown shown, const QByteArray& bytes, NoteWidgetValues& values, Derivation& derivation);
    // As the note's listener of the background does while it takes its stored values.
    void deriveTextColor(Derivation& derivation);
    Ferrow::ColorPMA textColorFor(const Ferrow::ColorPMA& background);
    // The reader into target of the form its class stores, bound once.
    const Brisko::TypeRegistry::Reader& readerOf(Ostrel::Attribute& target);
    // Clears what the last write through the note set, then what the note's listeners derived from it.
    void restore();

    struct BoundReader {
        Ostrel::Attribute* target;
        Brisko::TypeRegistry::Reader read;
    };

    const Brisko::TypeRegistry& m_registry;
    Quillon::Note m_note;
    // The background a new note starts with, which it holds as a set value.
    Ferrow::ColorPMA m_madeBackground;
    std::vector<BoundReader> m_readers;
    std::vector<Ostrel::Attribute*> m_set;

    // Of the note's classes, held by no note: they have no listeners.
    Ostrel::AttributeLocation2f m_location{nullptr, QByteArrayLiteral("location")};
    Ostrel::AttributeT<float> m_depth{nullptr, QByteArrayLiteral("depth")};
    Ostrel::AttributeT<Zephrin::SizeT<float>> m_size{nullptr, QByteArrayLiteral("size"), {100.0f, 100.0f},
                                                     QByteArrayLiteral("width"), QByteArrayLiteral("height")};
    Ostrel::AttributeT<float> m_scale{nullptr, QByteArrayLiteral("scale")};
    Ostrel::AttributeT<bool> m_pinned{nullptr, QByteArrayLiteral("pinned")};
    Ostrel::AttributeT<QString> m_text{nullptr, QByteArrayLiteral("text")};
    Ostrel::AttributeT<Ferrow::ColorPMA> m_background{nullptr, QByteArrayLiteral("background-color")};
    Ostrel::AttributeT<QString> m_title{nullptr, QByteArrayLiteral("title")};
    Ostrel::AttributeT<Ferrow::ColorPMA> m_textColor{nullptr, QByteArrayLiteral("text-color")};
    Ostrel::AttributeT<bool> m_autoTextColor{nullptr, QByteArrayLiteral("auto-text-color")};
    std::array<Ostrel::Attribute*, ShownCount> m_shown;
    std::array<Brisko::TypeRegistry::Reader, ShownCount> m_shownReaders;
    // The note's other attributes, whose values only the note itself takes.
    std::vector<QByteArray> m_otherNames;
    // What a new note shows, and how its text colour stands.
    NoteWidgetValues m_made;
    Derivation m_madeDerivation;
    QString m_widgetType;
    // The last background whose text colour was derived, and that colour.
    bool m_hasLastDerived = false;
    std::array<uint32_t, 4> m_lastBackgroundBits{};
    Ferrow::ColorPMA m_lastDerived;
};

} // namespace Calloway

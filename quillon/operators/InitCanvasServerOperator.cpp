#include "quillon/operators/InitCanvasServerOperator.h"

#include "quillon/operators/ColorPresetDefaults.h"
#include "quillon/operators/SerializeColorPresets.h"

#include "brisko/ValueTypeId.h"
#include "core/Uuid.h"
#include "documents/DocumentStorage.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"

#include "ferrow/Color.h"
#include "ferrow/Trace.h"
#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"

#include <QColor>
#include <QtEndian>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace Quillon {

namespace {

using namespace Brisko::ValueTypeId;

constexpr char kAnchorId[] = "anchor-id";
constexpr char kAnchorIds[] = "anchor-ids";
constexpr char kDepth[] = "depth";
constexpr uint32_t kAnchorIdsType = vectorOf(Int64);
constexpr uint32_t kColorPresetsType = vectorOf(ColorPMA);

// The node's attribute of that name, looked up without taking a reference: the repair asks every node of a
// loaded canvas.
Korrin::ServerAttribute* attributeOf(const Korrin::ServerNode& node, const QByteArray& name)
{
    for (const auto& [attributeName, attribute] : node.attributes()) {
        if (attributeName == name)
            return attribute.get();
    }
    return nullptr;
}

Korrin::ServerAttributeSimple* simpleAttribute(const Korrin::ServerNode& node, const QByteArray& name)
{
    Korrin::ServerAttribute* attribute = attributeOf(node, name);
    return attribute ? attribute->asSimpleAttribute() : nullptr;
}

// A stored "depth" that holds a float; one of another type takes no part in the ordering.
Korrin::ServerAttributeSimple* depthAttribute(const Korrin::ServerNode& node)
{
    static const QByteArray depthName(kDepth);
    Korrin::ServerAttributeSimple* depth = simpleAttribute(node, depthName);
    return depth && depth->typeId() == Float ? depth : nullptr;
}

// A float value is its four bytes, little-endian; nothing when the attribute holds no such value.
std::optional<float> depthValue(const Korrin::ServerAttributeSimple& depth)
{
    const QByteArray& bytes = depth.serializedValue();
    if (!depth.hasValue() || bytes.size() != int(sizeof(float)))
        return std::nullopt;
    const quint32 bits = qFromLittleEndian<quint32>(bytes.constData());
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The text of an end point attribute, empty when it is missing, not simple or holds no readable text.
QByteArray endPoint(const Korrin::ServerNode& connector, const QByteArray& name)
{
    const std::shared_ptr<Korrin::ServerAttribute> attribute = connector.childAttribute(name);
    Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    if (!simple || !simple->hasValue() || !simple->isValid())
        return QByteArray();
    return simple->asVariant().toString().toLatin1();
}

// Which of the names some node of the subtree has: one walk for all connectors, which ends once every
// wanted name has been found. True when none is left to find.
bool findNames(const Korrin::ServerNode& node, const QSet<QByteArray>& wanted, QSet<QByteArray>& found)
{
    if (wanted.contains(node.name))
        found.insert(node.name);
    if (found.size() == wanted.size())
        return true;
    for (const auto& [name, child] : node.children()) {
        if (findNames(*child, wanted, found))
            return true;
    }
    return false;
}

// Node types compared as byte arrays, which test the length before any byte: the checks below run for
// every child of a loaded canvas's root.
const QByteArray& connectorType()
{
    static const QByteArray type("brevia_connector");
    return type;
}

const QByteArray& anchorType()
{
    static const QByteArray type("brevia_anchor");
    return type;
}

const QByteArray& noteType()
{
    static const QByteArray type("brevia_note");
    return type;
}

// Adds a missing preset list with the colours; an existing list of any kind is kept as it is.
void handleColorPreset(Korrin::ServerNode& root, Korrin::ServerDocument& document, const QByteArray& name,
                       const QList<Ferrow::ColorPMA>& colors)
{
    if (root.childAttribute(name))
        return;
    const QByteArray elements = serializeColorPresets(document.typeRegistry(), colors);
    root.addChildAttribute(std::make_shared<Korrin::ServerAttributeVectorContainer>(&document, name, elements,
                                                                                    uint32_t(colors.size()), kColorPresetsType),
                           false);
}

// An id is eight bytes and not 0; bytes of another length would not fit the root's list either.
bool holdsAnchorId(const Korrin::ServerAttributeSimple& id)
{
    return id.hasValue() && id.serializedValue().size() == int(sizeof(int64_t)) && id.value<long>().value_or(0) != 0;
}

// Through the value path: stored and sent, unless a client holds the id locked.
void writeFreshAnchorId(Korrin::ServerAttributeSimple& id)
{
    Ostrel::AttributeT<long> value(nullptr, kAnchorId);
    value.setValue(long(Ostrel::Node::generateId()), Ostrel::Attribute::EXPLICIT);
    id.setValueFromAttr(value, Korrin::ServerDataLock::kServerClientId);
}

void writeDepth(const Korrin::ServerNode& node, float depth)
{
    Korrin::ServerAttributeSimple* attribute = depthAttribute(node);
    if (!attribute)
        return;
    Ostrel::AttributeT<float> value(nullptr, kDepth);
    value.setValue(depth, Ostrel::Attribute::EXPLICIT);
    attribute->setValueFromAttr(value, Korrin::ServerDataLock::kServerClientId);
}

// Sorts NaN after every number, so that the order stays a strict weak one.
bool depthLess(float a, float b)
{
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

} // namespace

InitCanvasServerOperator::InitCanvasServerOperator() = default;

InitCanvasServerOperator::~InitCanvasServerOperator() = default;

void InitCanvasServerOperator::addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    m_document = document;
}

void InitCanvasServerOperator::rootNodeUpdated()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    if (!document)
        return;
    const std::shared_ptr<Korrin::ServerNode> root = document->rootNode();
    if (!root)
        return;
    document->runOnBehalfOf(nullptr, [&] { repair(*document, root); });
}

void InitCanvasServerOperator::repair(Korrin::ServerDocument& document, const std::shared_ptr<Korrin::ServerNode>& root)
{
    std::vector<std::shared_ptr<Korrin::ServerNode>> created;
    const auto container = [&](const QByteArray& name, const QByteArray& type) -> std::shared_ptr<Korrin::ServerNode> {
        if (root->childNode(name))
            return nullptr;
        auto node = std::make_shared<Korrin::ServerNode>(&document);
        node->name = name;
        node->type = type;
        node->guid = Korrin::generateUuid();
        created.push_back(node);
        return node;
    };
    container("browser-bookmarks", "brevia_bookmark_container");
    container("ip-stream-bookmarks", "brevia_bookmark_container");
    container("background", "brevia_canvas_background");
    // The folder is not in the tree yet: its name reaches subscribers and storage with it.
    if (const std::shared_ptr<Korrin::ServerNode> folder = container("upload-folder", "brevia_folder"))
        folder->setAttributeValue<QString>("folder-name", QStringLiteral("Upload folder"));
    if (const std::shared_ptr<Korrin::ServerNode> connectors = root->childNode("connectors"))
        fixConnectors(document, root, connectors);
    else
        container("connectors", "brevia_connector_container");
    // The root's notes get their text colours in the walk that spreads the depths: neither reads what the
    // other writes, and a large canvas is walked once.
    fixDepth(root, true);
    fixAnchors(root, document);
    setColorPresets(root, document);
    for (const std::shared_ptr<Korrin::ServerNode>& node : created)
        root->addChildNode(node, true);
}

void InitCanvasServerOperator::fixConnectors(Korrin::ServerDocument& document,
                                             const std::shared_ptr<Korrin::ServerNode>& root,
                                             const std::shared_ptr<Korrin::ServerNode>& connectors)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A connector is valid when its "src" and "dst" each name a node of the canvas, the root included.
    static const QByteArray src("src");
    static const QByteArray dst("dst");
    struct Ends
    {
        std::shared_ptr<Korrin::ServerNode> connector;
        QByteArray src;
        QByteArray dst;
    };
    std::vector<Ends> ends;
    QSet<QByteArray> wanted;
    for (const auto& [name, connector] : connectors->children()) {
        if (connector->type != connectorType())
            continue;
        ends.push_back({connector, endPoint(*connector, src), endPoint(*connector, dst)});
        wanted.insert(ends.back().src);
        wanted.insert(ends.back().dst);
    }
    if (ends.empty())
        return;
    QSet<QByteArray> found;
    findNames(*root, wanted, found);
    const auto names = [&](const QByteArray& end) { return !end.isEmpty() && found.contains(end); };
    std::vector<std::shared_ptr<Korrin::ServerNode>> dangling;
    for (const Ends& e : ends) {
        if (!names(e.src) || !names(e.dst))
            dangling.push_back(e.connector);
    }
    for (const std::shared_ptr<Korrin::ServerNode>& connector : dangling) {
        connectors->removeChildNode(connector->name);
        document.nodeDeleted(connector);
        // While the canvas loads, the document tells nobody of the deletion, its storage included; the
        // connector must leave storage all the same, or every load would find it again.
        if (document.isLoading() && connector->recordPersistentChanges()) {
            if (const std::shared_ptr<Korrin::DocumentStorage> storage = document.documentStorage())
                storage->deleteNode(connector);
        }
    }
}

void InitCanvasServerOperator::fixDepth(const std::shared_ptr<Korrin::ServerNode>& node, bool addTextColors)
{
    FERROW_ASSERT_MAIN_THREAD();
    // By plain pointers: the tree holds the children while this runs.
    struct Ordered
    {
        float depth;
        Korrin::ServerNode* child;
    };
    std::vector<Ordered> ordered;
    ordered.reserve(node->children().size());
    for (const auto& [name, child] : node->children()) {
        if (!child->children().empty())
            fixDepth(child);
        if (addTextColors)
            addMissingNoteTextColor(child);
        const Korrin::ServerAttributeSimple* depth = depthAttribute(*child);
        if (const std::optional<float> value = depth ? depthValue(*depth) : std::nullopt)
            ordered.push_back({*value, child.get()});
    }
    // Children of equal depth keep their order in the child map.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Ordered& a, const Ordered& b) { return depthLess(a.depth, b.depth); });
    float previous = 0.0f;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const float depth = ordered[i].depth;
        if (i == 0) {
            if (!std::isfinite(depth) || depth < 1.0f) {
                previous = 10.0f;
                writeDepth(*ordered[i].child, previous);
            } else {
                previous = depth;
            }
        } else if (!std::isfinite(depth) || depth < previous + 0.5f) {
            previous += 1.0f;
            writeDepth(*ordered[i].child, previous);
        } else {
            previous = depth;
        }
    }
}

void InitCanvasServerOperator::setDepth(const std::shared_ptr<Korrin::ServerNode>& node, float depth)
{
    FERROW_ASSERT_MAIN_THREAD();
    writeDepth(*node, depth);
}

std::set<QByteArray> InitCanvasServerOperator::findAndFixAnchorIds(const std::shared_ptr<Korrin::ServerNode>& root,
                                                                   Korrin::ServerDocument& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::set<QByteArray> ids;
    for (const auto& [name, anchor] : root->children()) {
        if (anchor->type != anchorType())
            continue;
        const std::shared_ptr<Korrin::ServerAttribute> existing = anchor->childAttribute(kAnchorId);
        Korrin::ServerAttributeSimple* id = existing ? existing->asSimpleAttribute() : nullptr;
        if (!id || existing->typeId() != Int64) {
            if (existing) {
                Ferrow::Trace::warning("InitCanvasServerOperator::fixAnchors # corrupted anchor, wrong anchor-id type (%u), fixing",
                                       existing->typeId());
                anchor->removeChildAttribute(kAnchorId, false);
            } else {
                Ferrow::Trace::warning("InitCanvasServerOperator::fixAnchors # found broken anchor without an id, fixing");
            }
            // Recorded, so that the new id is stored and stays the anchor's id at the next load.
            const std::shared_ptr<Korrin::ServerAttributeSimple> fresh =
                Korrin::ServerAttributeSimple::createT<long>(&document, kAnchorId, long(Ostrel::Node::generateId()));
            anchor->addChildAttribute(fresh, true);
            id = fresh.get();
        } else if (!holdsAnchorId(*id)) {
            // 0 is never an anchor's id, and a stored value of another length is none: no id yet.
            Ferrow::Trace::warning("InitCanvasServerOperator::fixAnchors # found broken anchor without an id, fixing");
            writeFreshAnchorId(*id);
        }
        QByteArray key = id->serializedValue();
        if (ids.count(key)) {
            Ferrow::Trace::warning("InitCanvasServerOperator::fixAnchors # found duplicate anchor-id, fixing");
            while (ids.count(key)) {
                writeFreshAnchorId(*id);
                // A client holding the id locked keeps it; trying again would never end.
                if (id->serializedValue() == key)
                    break;
                key = id->serializedValue();
            }
        }
        ids.insert(key);
    }
    return ids;
}

void InitCanvasServerOperator::fixAnchors(const std::shared_ptr<Korrin::ServerNode>& root, Korrin::ServerDocument& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::set<QByteArray> ids = findAndFixAnchorIds(root, document);
    const std::shared_ptr<Korrin::ServerAttribute> existing = root->childAttribute(kAnchorIds);
    Korrin::ServerAttributeVectorContainer* list = existing ? existing->asVectorContainerAttribute() : nullptr;
    if (!list || existing->typeId() != kAnchorIdsType) {
        if (!existing && ids.empty())
            return;
        Ferrow::Trace::warning("InitCanvasServerOperator::fixAnchors # anchor-ids is missing, rebuilding");
        if (existing)
            root->removeChildAttribute(kAnchorIds, false);
        // Recorded, so that the rebuilt list is stored and the next load finds it.
        const auto rebuilt = std::make_shared<Korrin::ServerAttributeVectorContainer>(&document, kAnchorIds, kAnchorIdsType);
        root->addChildAttribute(rebuilt, true);
        list = rebuilt.get();
    }
    QByteArray elements;
    uint32_t count = 0;
    for (uint32_t i = 0; i < list->count(); ++i) {
        const QByteArray element = list->at(i);
        const auto found = ids.find(element);
        if (found == ids.end()) {
            Ferrow::Trace::warning("InitCanvasServerOperator::fixAnchors # anchor-ids contains an extra id, removing");
            continue;
        }
        ids.erase(found);
        elements += element;
        ++count;
    }
    for (const QByteArray& id : ids) {
        Ferrow::Trace::warning("InitCanvasServerOperator::fixAnchors # anchor-ids is missing an id, adding");
        elements += id;
        ++count;
    }
    if (elements != list->elements())
        list->setValues(elements, count, Korrin::ServerDataLock::kFree);
}

void InitCanvasServerOperator::setColorPresets(const std::shared_ptr<Korrin::ServerNode>& root,
                                               Korrin::ServerDocument& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    const ColorPresetDefaults defaults = effectiveColorPresetDefaults();
    handleColorPreset(*root, document, "annotation-color-presets", defaults.annotationColorPresets);
    handleColorPreset(*root, document, "note-background-color-presets", defaults.noteBackgroundColorPresets);
    handleColorPreset(*root, document, "note-text-color-presets", {});
    handleColorPreset(*root, document, "connector-color-presets", defaults.annotationColorPresets);
    if (!root->childAttribute("reset-color-presets-request"))
        root->setAttributeValue<int>("reset-color-presets-request", 0);
}

void InitCanvasServerOperator::addMissingNoteTextColor(const std::shared_ptr<Korrin::ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    static const QByteArray textColorName("text-color");
    if (node->type != noteType() || attributeOf(*node, textColorName))
        return;
    const std::shared_ptr<Korrin::ServerDocument> document = node->document();
    if (!document)
        return;
    Ferrow::Color background(1.0f, 1.0f, 1.0f, 1.0f);
    const Korrin::ServerAttributeSimple* stored = simpleAttribute(*node, "background-color");
    if (stored && stored->hasValue() && (stored->typeId() == Color || stored->typeId() == ColorPMA) && stored->isValid())
        background = stored->value<Ferrow::Color>().value_or(background);
    if (std::fabs(background.a) <= 1.1920929e-7f) {
        background.r *= background.a;
        background.g *= background.a;
        background.b *= background.a;
    }
    const auto channel = [](float v) { return qreal(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f)); };
    const QColor color = QColor::fromRgbF(channel(background.r), channel(background.g), channel(background.b),
                                          channel(background.a));
    const Ferrow::Color text(QString::fromLatin1(color.lightness() <= 120 ? "white" : "black"));
    Ostrel::AttributeT<Ferrow::Color> textColor(nullptr, "text-color");
    textColor.setValue(text, Ostrel::Attribute::EXPLICIT);
    const std::shared_ptr<Korrin::ServerAttribute> added[] = {
        Korrin::ServerAttributeSimple::createAttr(document.get(), "text-color", textColor),
        Korrin::ServerAttributeSimple::createT<bool>(document.get(), "auto-text-color", false)};
    for (const std::shared_ptr<Korrin::ServerAttribute>& attribute : added)
        node->addChildAttribute(attribute, false);
    // Added without telling anyone, the two must reach storage all the same. Else a later change that leaves
    // one as it is (the flag set false again) is never stored, and the next load, finding a text colour,
    // would not add the flag back: the note would read as automatic.
    if (node->recordPersistentChanges()) {
        if (const std::shared_ptr<Korrin::DocumentStorage> storage = document->documentStorage()) {
            for (const std::shared_ptr<Korrin::ServerAttribute>& attribute : added)
                storage->setAttribute(attribute);
        }
    }
}

} // namespace Quillon

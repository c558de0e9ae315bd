#include "Calloway/models/CanvasNoteEditor.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModel.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/TypeRegistry.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Note.h"
#include "sync/CallerNodeChanges.h"
#include "sync/CallerValueChanges.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <utility>

namespace Calloway {

namespace {

// An attribute's value in the byte form the server keeps, with its type id; none when it has no such form.
std::optional<std::pair<QByteArray, uint32_t>> serverForm(const Brisko::TypeRegistry& registry,
                                                          const Ostrel::Attribute& attribute)
{
    const Brisko::TypeRegistry::Serializer serializer = registry.createSerializer(&attribute);
    if (!serializer)
        return std::nullopt;
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializer.write(writer);
    return std::make_pair(bundle.bytes(), serializer.typeId);
}

} // namespace

CanvasNoteEditor::CanvasNoteEditor(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                                   std::shared_ptr<Korrin::ElementFactory> factory, MakeElement make, FindNodes find)
    : m_host(host)
    , m_document(std::move(document))
    , m_factory(std::move(factory))
    , m_make(std::move(make))
    , m_find(std::move(find))
{
}

CanvasNoteEditor::~CanvasNoteEditor()
{
    releaseChain();
}

void CanvasNoteEditor::releaseChain()
{
    // The siblings' stand-in first, then the note, which may be under the new parent's element by now.
    m_standIn.reset();
    m_chain.clear();
    m_parentChain.clear();
    m_newParent.reset();
    m_node = nullptr;
    m_note = nullptr;
}

std::optional<CanvasNoteEditor::Outcome> CanvasNoteEditor::takeParent(int requestId, const QVariantMap& body)
{
    const auto given = body.find(QStringLiteral("parent_id"));
    if (given == body.end())
        return std::nullopt;
    // The model's order: a parent that is there (no id: the canvas), a widget, then not the note nor one below it.
    const QString parentId = given->toString();
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    const std::vector<const Korrin::ServerNode*> named =
        parentId.isEmpty() ? std::vector<const Korrin::ServerNode*>{root.get()} : m_find(parentId);
    if (named.size() != 1 || m_parentChain.make(*root, *named.front(), m_make) != ElementChain::Walk::Made ||
        !dynamic_cast<Quillon::CanvasItem*>(m_parentChain.back()))
        return Outcome::Declined;
    const Korrin::ServerNode* parent = named.front();
    if (parent == m_node || parent->hasAncestor(m_node)) {
        m_host.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                               QStringLiteral("Widget %1 cannot be placed inside itself").arg(QString::fromUtf8(m_note->name())));
        return Outcome::Refused;
    }
    if (parent != m_node->parent().get())
        m_newParent = std::const_pointer_cast<Korrin::ServerNode>(parent->shared_from_this());
    else
        m_parentChain.clear();
    return std::nullopt;
}

bool CanvasNoteEditor::standInForSiblings(const Korrin::ServerNode& parent)
{
    auto* host = dynamic_cast<Korrin::Element*>(m_note->host());
    if (!host)
        return false;
    // What a caller's copy reads of each sibling: its depth, as the node stores it or as its class starts it,
    // when the node's class is a located widget; a node of a type the copy does not know it skips.
    struct ClassDepth {
        std::unique_ptr<Korrin::Element> element;
        Quillon::CanvasItem* item = nullptr;
        float initial = 0.0f;
    };
    std::map<QByteArray, ClassDepth> classes;
    std::optional<float> highest;
    for (const auto& [name, child] : parent.children()) {
        if (child.get() == m_node)
            continue;
        if (child->isTransient())
            return false;
        auto known = classes.find(child->type);
        if (known == classes.end()) {
            ClassDepth info;
            info.element.reset(m_factory->createElement(child->type));
            info.item = dynamic_cast<Quillon::CanvasItem*>(info.element.get());
            if (info.item)
                info.initial = info.item->depth.value();
            known = classes.emplace(child->type, std::move(info)).first;
        }
        Quillon::CanvasItem* item = known->second.item;
        if (!item)
            continue;
        float depth = known->second.initial;
        const std::shared_ptr<Korrin::ServerAttribute> stored = child->childAttribute("depth");
        const Korrin::ServerAttributeSimple* simple = stored ? stored->asSimpleAttribute() : nullptr;
        if (simple && simple->hasValue()) {
            try {
                simple->valueToAttr(item->depth);
            } catch (const std::exception&) {
                return false;
            }
            depth = item->depth.value();
        }
        highest = highest ? std::max(*highest, depth) : depth;
    }
    // The model's raise takes the greatest depth among the widgets beside the note: one widget of that depth
    // beside it gives the same, without an element for each of them.
    if (highest) {
        m_standIn = std::make_unique<Quillon::CanvasItem>(0);
        m_standIn->initName();
        m_standIn->depth.setValue(*highest);
        host->addAttribute(m_standIn.get());
    }
    return true;
}

bool CanvasNoteEditor::makeChain(const QString& elementId)
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!root)
        return false;
    const std::vector<const Korrin::ServerNode*> named = m_find(elementId);
    if (named.size() != 1)
        return false;
    if (m_chain.make(*root, *named.front(), m_make) != ElementChain::Walk::Made)
        return false;
    m_note = dynamic_cast<Quillon::Note*>(m_chain.back());
    if (!m_note || std::type_index(typeid(*m_note)) != std::type_index(typeid(Quillon::Note)))
        return false;
    m_node = named.front();
    return true;
}

CanvasNoteEditor::Outcome CanvasNoteEditor::change(int requestId, std::type_index elementType,
                                                   const QString& elementId, const QVariantMap& body, bool mayEdit)
{
    FERROW_ASSERT_MAIN_THREAD();
    releaseChain();
    m_moved = false;
    if (elementType != sNoteWidgetType || !makeChain(elementId)) {
        releaseChain();
        return Outcome::Declined;
    }
    // The model's order: the caller's right first, then the new parent, then the request's values.
    if (!mayEdit) {
        m_host.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot modify widgets"));
        return Outcome::Refused;
    }
    if (const std::optional<Outcome> stop = takeParent(requestId, body)) {
        if (*stop == Outcome::Declined)
            releaseChain();
        return *stop;
    }
    int code = GCI_OK;
    if (const auto refusal = WidgetTreeModel::checkWidgetValues(*m_note, sNoteWidgetType, body, code)) {
        m_host.sendErrorStatus(requestId, FxErrorCodeEnum(code), *refusal);
        return Outcome::Refused;
    }

    const Brisko::TypeRegistry& registry = m_document->typeRegistry();
    // What a client's copy sends of a note: no child, no id or local value, and a shorthand's components
    // under the shorthand's name.
    std::vector<std::pair<Ostrel::Attribute*, std::optional<std::pair<QByteArray, uint32_t>>>> sent;
    for (Ostrel::Attribute* attribute : m_note->attributes()) {
        const QByteArray& name = attribute->name();
        if (!dynamic_cast<Korrin::Element*>(attribute) && name != "id" && !name.startsWith(".local") &&
            !attribute->ownerShorthand())
            sent.emplace_back(attribute, serverForm(registry, *attribute));
    }
    // The copy sends each value of a sent attribute as it changes, in the order the note's own listeners
    // change them (a colour derived from the background goes before the background), and only what it holds
    // as set, not a default: its first value adds an attribute the server's node lacks, in that order.
    struct Heard {
        Ostrel::Attribute* attribute;
        std::optional<std::pair<QByteArray, uint32_t>> value;
    };
    std::vector<Heard> heard;
    const auto isSent = [&sent](const Ostrel::Attribute* attribute) {
        return std::any_of(sent.begin(), sent.end(), [attribute](const auto& s) { return s.first == attribute; });
    };
    const int64_t listener = m_note->addChildAttributeListener(
        [&](Ostrel::Attribute* attribute, int) {
            if (isSent(attribute) && attribute->isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT))
                heard.push_back({attribute, serverForm(registry, *attribute)});
        },
        Ostrel::Attribute::ROLE_CHANGE);
    const size_t attributeCount = m_note->attributes().size();
    // As the model moves it: out of its host, into the new parent, before the values change.
    if (m_newParent) {
        m_note->removeHost();
        m_parentChain.back()->addAttribute(m_note);
    }
    // A raise reads the depths of the widgets beside the note where it ends up.
    const Korrin::ServerNode* parent = m_newParent ? m_newParent.get() : m_node->parent().get();
    if (parseBool(body, QStringLiteral("auto_raise"), false) && (!parent || !standInForSiblings(*parent))) {
        m_note->removeChildAttributeListener(listener);
        releaseChain();
        return Outcome::Declined;
    }
    WidgetTreeModel::setWidgetValues(*m_note, sNoteWidgetType, body);
    m_note->removeChildAttributeListener(listener);
    // An attribute the change gave the note is one a client's copy would not send.
    if (m_note->attributes().size() != attributeCount) {
        releaseChain();
        return Outcome::Declined;
    }
    // Every value that changed was heard: one that changed unheard would be lost.
    for (const auto& [attribute, old] : sent) {
        const Ostrel::Attribute* changed = attribute;
        if (serverForm(registry, *attribute) != old &&
            std::none_of(heard.begin(), heard.end(), [changed](const Heard& h) { return h.attribute == changed; })) {
            releaseChain();
            return Outcome::Declined;
        }
    }

    const Korrin::ServerChangePermissions::Subject caller = Korrin::CallerNodeChanges::editingCaller(*m_document);
    Korrin::CallerValueChanges changes(m_document, caller, Korrin::ServerDataLock::kServerClientId);
    const auto node = std::const_pointer_cast<Korrin::ServerNode>(m_node->shared_from_this());
    for (const Heard& h : heard) {
        if (!h.value) {
            releaseChain();
            return Outcome::Declined;
        }
        const QByteArray& name = h.attribute->name();
        const std::shared_ptr<Korrin::ServerAttribute> target = m_node->childAttribute(name);
        if (!target) {
            // Added by its first value; each later one then changes it.
            changes.addAttribute(node, name, h.value->first, h.value->second);
            continue;
        }
        // A value the server holds in another form needs a change of the tree, not of a value.
        if (!target->asSimpleAttribute() || target->typeId() != h.value->second) {
            releaseChain();
            return Outcome::Declined;
        }
        changes.add(target, h.value->first);
    }
    // The move and the values are checked before either is made, so that a refused one changes nothing.
    Korrin::CallerNodeChanges move(m_document, caller);
    if ((m_newParent && move.checkMove(node, m_newParent)) || changes.check() ||
        (m_newParent && move.moveNode(node, m_newParent))) {
        releaseChain();
        return Outcome::Declined;
    }
    m_moved = m_newParent != nullptr;
    if (changes.apply()) {
        releaseChain();
        return Outcome::Declined;
    }
    return Outcome::Changed;
}

void CanvasNoteEditor::answerFromElement(int requestId)
{
    const WidgetJsonContext context{dynamic_cast<const Quillon::SharedCanvas*>(m_chain.front()),
                                    Ferrow::TimeStamp::currentTime()};
    m_host.sendJson(requestId, serializeCanvasElement(*m_note, false, context));
}

} // namespace Calloway

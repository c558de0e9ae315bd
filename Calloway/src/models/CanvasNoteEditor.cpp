#include "Calloway/models/CanvasNoteEditor.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModel.h"
#include "Calloway/rest/TypeRegistry.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "client/Element.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Note.h"
#include "sync/CallerNodeChanges.h"
#include "sync/CallerValueChanges.h"

#include <algorithm>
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
                                   MakeElement make, FindNodes find)
    : m_host(host)
    , m_document(std::move(document))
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
    m_chain.clear();
    m_node = nullptr;
    m_note = nullptr;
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
    if (elementType != sNoteWidgetType || body.contains(QStringLiteral("parent_id")) ||
        body.contains(QStringLiteral("auto_raise")) || !makeChain(elementId)) {
        releaseChain();
        return Outcome::Declined;
    }
    // The model's order: the caller's right first, then the request's values.
    if (!mayEdit) {
        m_host.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot modify widgets"));
        return Outcome::Refused;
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

    Korrin::CallerValueChanges changes(m_document, Korrin::CallerNodeChanges::editingCaller(*m_document),
                                       Korrin::ServerDataLock::kServerClientId);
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

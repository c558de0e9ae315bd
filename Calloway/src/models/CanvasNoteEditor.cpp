#include "Calloway/models/CanvasNoteEditor.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/ServerCanvasView.h"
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
#include "sync/CallerValueChanges.h"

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
                                   MakeElement make)
    : m_host(host)
    , m_document(std::move(document))
    , m_make(std::move(make))
{
}

CanvasNoteEditor::~CanvasNoteEditor()
{
    releaseChain();
}

void CanvasNoteEditor::releaseChain()
{
    while (!m_chain.empty())
        m_chain.pop_back();
    m_node = nullptr;
    m_note = nullptr;
}

bool CanvasNoteEditor::makeChain(const QString& elementId)
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!root)
        return false;
    const std::vector<const Korrin::ServerNode*> named = ServerCanvasView::nodesNamed(*root, elementId);
    if (named.size() != 1)
        return false;
    std::vector<const Korrin::ServerNode*> path{named.front()};
    for (auto parent = named.front()->parent(); parent; parent = parent->parent())
        path.push_back(parent.get());
    if (path.back() != root.get())
        return false;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->isTransient())
            return false;
        Korrin::Element* element = m_make(**it, m_chain.empty() ? nullptr : m_chain.back().get());
        if (!element)
            return false;
        m_chain.emplace_back(element);
    }
    m_note = dynamic_cast<Quillon::Note*>(m_chain.back().get());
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
    std::vector<std::pair<Ostrel::Attribute*, std::optional<std::pair<QByteArray, uint32_t>>>> before;
    for (Ostrel::Attribute* attribute : m_note->attributes()) {
        // What a client's copy sends of a note: no child, no id or local value, and a shorthand's components
        // under the shorthand's name.
        const QByteArray& name = attribute->name();
        if (!dynamic_cast<Korrin::Element*>(attribute) && name != "id" && !name.startsWith(".local") &&
            !attribute->ownerShorthand())
            before.emplace_back(attribute, serverForm(registry, *attribute));
    }
    const size_t attributeCount = m_note->attributes().size();
    WidgetTreeModel::setWidgetValues(*m_note, sNoteWidgetType, body);
    // An attribute the change added to the note is a change of the tree.
    if (m_note->attributes().size() != attributeCount) {
        releaseChain();
        return Outcome::Declined;
    }

    Korrin::ServerChangePermissions::Subject caller;
    caller.documentType = m_document->documentType();
    caller.viewOnly = false;
    Korrin::CallerValueChanges changes(m_document, std::move(caller), Korrin::ServerDataLock::kServerClientId);
    for (const auto& [attribute, old] : before) {
        const auto now = serverForm(registry, *attribute);
        if (now == old)
            continue;
        const std::shared_ptr<Korrin::ServerAttribute> target = m_node->childAttribute(attribute->name());
        // A value the server does not hold in the same form needs a change of the tree, not of a value.
        if (!now || !target || !target->asSimpleAttribute() || target->typeId() != now->second) {
            releaseChain();
            return Outcome::Declined;
        }
        changes.add(target, now->first);
    }
    if (changes.apply()) {
        releaseChain();
        return Outcome::Declined;
    }
    return Outcome::Changed;
}

void CanvasNoteEditor::answerFromElement(int requestId)
{
    const WidgetJsonContext context{dynamic_cast<const Quillon::SharedCanvas*>(m_chain.front().get()),
                                    Ferrow::TimeStamp::currentTime()};
    m_host.sendJson(requestId, serializeCanvasElement(*m_note, false, context));
}

} // namespace Calloway

#include "Calloway/models/CanvasNodeEditor.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/ServerCanvasView.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModel.h"
#include "Calloway/rest/TypeRegistry.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "client/AttributeGroups.h"
#include "client/AttributeMonitorVectorContainer.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Note.h"
#include "sync/CallerNodeChanges.h"

#include <exception>
#include <optional>
#include <utility>

namespace Calloway {

CanvasNodeEditor::CanvasNodeEditor(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                                   std::shared_ptr<Korrin::ElementFactory> factory, MakeElement make)
    : m_host(host)
    , m_document(std::move(document))
    , m_factory(std::move(factory))
    , m_make(std::move(make))
{
}

CanvasNodeEditor::~CanvasNodeEditor()
{
    release();
}

void CanvasNodeEditor::release()
{
    m_note.reset();
    m_chain.clear();
}

bool CanvasNodeEditor::makeChain(const Korrin::ServerNode& node)
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    return root && m_chain.make(*root, node, m_make) == ElementChain::Walk::Made;
}

CanvasNodeEditor::Outcome CanvasNodeEditor::create(int requestId, std::type_index elementType, const QVariantMap& body,
                                                   bool mayEdit)
{
    FERROW_ASSERT_MAIN_THREAD();
    release();
    m_createdId.clear();
    if (elementType != sNoteWidgetType || body.contains(QStringLiteral("parent_id")))
        return Outcome::Declined;
    // The model's order: the caller's right first, then the parent, then the request's values.
    if (!mayEdit) {
        m_host.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot create elements"));
        return Outcome::Refused;
    }
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    auto* canvas = root && makeChain(*root) ? dynamic_cast<Quillon::SharedCanvas*>(m_chain.front()) : nullptr;
    if (!canvas) {
        release();
        return Outcome::Declined;
    }
    try {
        m_note = WidgetTreeModel::newNote(body, *canvas);
    } catch (const std::exception&) {
        m_host.sendErrorStatus(requestId, Futures::exception_wrapper(std::current_exception()));
        release();
        return Outcome::Refused;
    }
    // As the caller's copy takes it in: attached to the canvas, then given the text colours a client of this
    // server's version gives a note.
    canvas->addAttribute(m_note.get());
    if (m_note->textColor.host() != m_note.get()) {
        m_note->addAttribute(&m_note->textColor);
        m_note->addAttribute(&m_note->autoTextColor);
    }

    // What the copy's commit sends of the new note: its attributes in their order, each set by the request or
    // by the note, but no id or local value, no unsynchronised one, and a shorthand's components under its name.
    const QByteArray typeName = m_factory->typeNameOf(*m_note);
    const std::shared_ptr<Korrin::AttributeGroups> groups = m_factory->findAttributeGroupsForType(typeName);
    const Brisko::TypeRegistry& registry = m_document->typeRegistry();
    std::vector<Korrin::CallerNodeChanges::Value> values;
    for (Ostrel::Attribute* attribute : m_note->attributes()) {
        const QByteArray& name = attribute->name();
        if (name == "id" || name.startsWith(".local") || (groups && groups->unsynchronisedAttributes.contains(name)) ||
            attribute->ownerShorthand())
            continue;
        if (dynamic_cast<Korrin::Element*>(attribute) ||
            Korrin::AttributeMonitorVectorContainer::isSupportedVectorContainer(attribute)) {
            release();
            return Outcome::Declined;
        }
        if (!attribute->isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT))
            continue;
        const Brisko::TypeRegistry::Serializer serializer = registry.createSerializer(attribute);
        if (!serializer) {
            release();
            return Outcome::Declined;
        }
        Brisko::BundleCore bundle;
        Brisko::BundleWriterCore writer(bundle);
        serializer.write(writer);
        values.push_back({name, serializer.typeId, bundle.bytes()});
    }
    Korrin::CallerNodeChanges changes(m_document, Korrin::CallerNodeChanges::editingCaller(*m_document));
    if (typeName.isEmpty() || changes.addNode(root, typeName, m_note->guid(), values)) {
        release();
        return Outcome::Declined;
    }
    m_createdId = m_note->guid();
    return Outcome::Done;
}

void CanvasNodeEditor::answerFromElement(int requestId)
{
    const WidgetJsonContext context{dynamic_cast<const Quillon::SharedCanvas*>(m_chain.front()),
                                    Ferrow::TimeStamp::currentTime()};
    m_host.sendJson(requestId, serializeCanvasElement(*m_note, false, context));
}

CanvasNodeEditor::Outcome CanvasNodeEditor::remove(int requestId, std::type_index elementType,
                                                   const QString& elementId, bool mayEdit)
{
    FERROW_ASSERT_MAIN_THREAD();
    release();
    // The model's order: the caller's right, the widget the id names, then the widget's kind.
    if (!mayEdit) {
        m_host.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot delete elements"));
        return Outcome::Refused;
    }
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!root || elementType == sAnnotationType || elementType == sConnectorType)
        return Outcome::Declined;
    const std::vector<const Korrin::ServerNode*> named = ServerCanvasView::nodesNamed(*root, elementId);
    const std::shared_ptr<Korrin::ServerNode> parent = named.size() == 1 ? named.front()->parent() : nullptr;
    const std::shared_ptr<Korrin::ServerNode> node = parent ? parent->childNode(named.front()->name) : nullptr;
    if (!node || node.get() != named.front() || !makeChain(*node)) {
        release();
        return Outcome::Declined;
    }
    // Only a note goes without more than its own node: an anchor also changes the canvas's list of anchors.
    const Korrin::Element& element = *m_chain.back();
    if (std::type_index(typeid(element)) != std::type_index(typeid(Quillon::Note))) {
        release();
        return Outcome::Declined;
    }
    int code = GCI_OK;
    if (const auto refusal = WidgetTreeModel::checkWidgetDeletion(element, elementType, elementId, code)) {
        m_host.sendErrorStatus(requestId, FxErrorCodeEnum(code), *refusal);
        release();
        return Outcome::Refused;
    }
    release();
    if (Korrin::CallerNodeChanges(m_document, Korrin::CallerNodeChanges::editingCaller(*m_document)).removeNode(node))
        return Outcome::Declined;
    m_host.sendOkStatus(requestId);
    return Outcome::Done;
}

} // namespace Calloway

/*
 * Creates and removes notes directly on the server's document tree. Both operations look up the
 * nodes, build a temporary chain of elements from the root to the node concerned, run the widget
 * model's checks on it and then submit the change as CallerNodeChanges. Declined means nothing was
 * sent and Refused means an error was sent, so a caller may try another way only after Declined.
 * After a successful create the chain and the note are kept for answerFromElement, until the next
 * create or remove.
 */
#include "Calloway/models/CanvasNodeEditor.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/CanvasNodeIndex.h"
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
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Note.h"
#include "sync/CallerNodeChanges.h"

#include <exception>
#include <optional>
#include <utility>

namespace Calloway {

CanvasNodeEditor::CanvasNodeEditor(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                                   std::shared_ptr<Korrin::ElementFactory> factory, MakeElement make, FindNodes find)
    : m_host(host)
    , m_document(std::move(document))
    , m_factory(std::move(factory))
    , m_make(std::move(make))
    , m_find(std::move(find))
{
}

CanvasNodeEditor::~CanvasNodeEditor()
{
    release();
}

// The note goes first because it is attached to an element of the chain. Calling this with nothing
// held is harmless, so each operation starts with it and the early exits repeat it.
void CanvasNodeEditor::release()
{
    m_note.reset();
    m_chain.clear();
}

// Fails for a document without a root as well as for a walk that does not reach the node.
bool CanvasNodeEditor::makeChain(const Korrin::ServerNode& node)
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    return root && m_chain.make(*root, node, m_make) == ElementChain::Walk::Made;
}

// An empty optional means go on: the parent is then set and m_chain runs from the root to it. Any
// other result is the outcome create returns. The document must have a root node, which create
// checks beforehand.
std::optional<CanvasNodeEditor::Outcome> CanvasNodeEditor::takeParent(int requestId, const QVariantMap& body,
                                                                      std::shared_ptr<Korrin::ServerNode>& parent)
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    const auto given = body.find(QStringLiteral("parent_id"));
    const QString parentId = given == body.end() ? QString() : given->toString();
    // A missing parent_id and an empty one both mean the canvas itself.
    if (parentId.isEmpty()) {
        parent = root;
        return makeChain(*root) ? std::nullopt : std::optional<Outcome>(Outcome::Declined);
    }
    // The model takes the first element its copy holds of that name, of the stored tree or of the transient
    // one, and compares whole names: only a name that names one node of the stored tree alone is decided here.
    const QByteArray name = parentId.toUtf8();
    // The node lookup compares names only up to their first zero byte, so an id containing one
    // cannot be matched reliably.
    if (name.contains('\0'))
        return Outcome::Declined;
    std::vector<const Korrin::ServerNode*> named = m_find(parentId);
    // m_find covers only nodes below the root, so the root is added by hand. If a node below bears
    // the same name there are now two matches, and the request is declined further down.
    if (root->name == name)
        named.insert(named.begin(), root.get());
    const std::shared_ptr<Korrin::ServerNode>& transient = m_document->transientRootNode();
    // walkNamed likewise starts at the children, which is why the transient root's own name is
    // compared separately.
    if (transient && (transient->name == name || !CanvasNodeIndex::walkNamed(*transient, parentId).empty()))
        return Outcome::Declined;
    if (named.empty()) {
        m_host.sendErrorStatus(requestId, GCI_NOT_FOUND,
                               QStringLiteral("There's no node with ID %1 in the document").arg(parentId));
        return Outcome::Refused;
    }
    // The full name is compared again because the lookup cuts names at a zero byte: a node named
    // "abc", a zero byte and "x" is found for "abc" but is not the node asked for.
    if (named.size() != 1 || named.front()->name != name || !makeChain(*named.front()))
        return Outcome::Declined;
    if (!dynamic_cast<Quillon::CanvasItem*>(m_chain.back())) {
        m_host.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Node with ID %1 is not a widget").arg(parentId));
        return Outcome::Refused;
    }
    // The lookup hands out const nodes, while the new note has to be added under this one as a
    // changeable node.
    parent = std::const_pointer_cast<Korrin::ServerNode>(named.front()->shared_from_this());
    return std::nullopt;
}

CanvasNodeEditor::Outcome CanvasNodeEditor::create(int requestId, std::type_index elementType, const QVariantMap& body,
                                                   bool mayEdit)
{
    FERROW_ASSERT_MAIN_THREAD();
    release();
    // Cleared before the first return, so createdId() is empty after any attempt that does not end
    // in Done.
    m_createdId.clear();
    if (elementType != sNoteWidgetType)
        return Outcome::Declined;
    // The model's order: the caller's right first, then the parent, then the request's values.
    if (!mayEdit) {
        m_host.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot create elements"));
        return Outcome::Refused;
    }
    if (!m_document->rootNode())
        return Outcome::Declined;
    std::shared_ptr<Korrin::ServerNode> parentNode;
    if (const std::optional<Outcome> stop = takeParent(requestId, body, parentNode)) {
        release();
        return *stop;
    }
    // The front of the chain must be the canvas and the back the widget that takes the note. With
    // no parent given, the chain is made for the root, which then has to pass both casts.
    auto* canvas = dynamic_cast<Quillon::SharedCanvas*>(m_chain.front());
    auto* parent = dynamic_cast<Quillon::CanvasItem*>(m_chain.back());
    if (!canvas || !parent) {
        release();
        return Outcome::Declined;
    }
    try {
        m_note = WidgetTreeModel::newNote(body, *parent);
    } catch (const std::exception&) {
        // The exception is forwarded as it was thrown, so the caller sees the model's own error
        // for bad values in the body.
        m_host.sendErrorStatus(requestId, Futures::exception_wrapper(std::current_exception()));
        release();
        return Outcome::Refused;
    }
    // As the caller's copy takes it in: attached to its parent, then given the text colours a client of this
    // server's version gives a note.
    parent->addAttribute(m_note.get());
    // Skipped when the note already hosts its text colour, so that neither attribute is added
    // twice; textColor stands for both in this test.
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
        // For example, "id" and a name such as ".localState" are skipped, and so is a component
        // owned by a shorthand, whose value goes out with the shorthand's own entry.
        if (name == "id" || name.startsWith(".local") || (groups && groups->unsynchronisedAttributes.contains(name)) ||
            attribute->ownerShorthand())
            continue;
        // Nested elements and vector containers do not fit the flat list of name, type and bytes.
        // This test comes before the one for explicit values, so even an unset attribute of this
        // kind declines the request.
        if (dynamic_cast<Korrin::Element*>(attribute) ||
            Korrin::AttributeMonitorVectorContainer::isSupportedVectorContainer(attribute)) {
            release();
            return Outcome::Declined;
        }
        // Values that come merely from defaults are left out; only those set on the note itself
        // are sent.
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
    // addNode returns something that tests true when the server refuses the change. An empty type
    // name ends the test first, so in that case nothing is submitted.
    if (typeName.isEmpty() || changes.addNode(parentNode, typeName, m_note->guid(), values)) {
        release();
        return Outcome::Declined;
    }
    m_createdId = m_note->guid();
    return Outcome::Done;
}

// Valid only after create returned Done and before the next create or remove, since it
// dereferences the note and the front of the chain that those calls release.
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
    const std::vector<const Korrin::ServerNode*> named = m_find(elementId);
    // An id naming no node or several leaves the parent null, and so does the root, which has
    // none; each of these ends in Declined below.
    const std::shared_ptr<Korrin::ServerNode> parent = named.size() == 1 ? named.front()->parent() : nullptr;
    // Fetching the child through its parent gives an owning, changeable pointer. Comparing it with
    // the node found confirms that the parent really holds that node under this name.
    const std::shared_ptr<Korrin::ServerNode> node = parent ? parent->childNode(named.front()->name) : nullptr;
    if (!node || node.get() != named.front() || !makeChain(*node)) {
        release();
        return Outcome::Declined;
    }
    // Only a note goes without more than its own node: an anchor also changes the canvas's list of anchors.
    const Korrin::Element& element = *m_chain.back();
    // typeid matches the exact class, so a type derived from Note is declined, where a
    // dynamic_cast would let it through.
    if (std::type_index(typeid(element)) != std::type_index(typeid(Quillon::Note))) {
        release();
        return Outcome::Declined;
    }
    int code = GCI_OK;
    // The check returns a text only when it refuses and puts the status to send into code.
    if (const auto refusal = WidgetTreeModel::checkWidgetDeletion(element, elementType, elementId, code)) {
        m_host.sendErrorStatus(requestId, FxErrorCodeEnum(code), *refusal);
        release();
        return Outcome::Refused;
    }
    // The chain is no longer needed once the checks are done, and element must not be used from
    // here on. The node stays alive through its own shared pointer.
    release();
    // As with addNode, a result that tests true means the server refused; the success status is
    // therefore sent only after this test.
    if (Korrin::CallerNodeChanges(m_document, Korrin::CallerNodeChanges::editingCaller(*m_document)).removeNode(node))
        return Outcome::Declined;
    m_host.sendOkStatus(requestId);
    return Outcome::Done;
}

} // namespace Calloway

/*
 * Counts down a canvas's idle time and then pins its nodes in one pass. rootNodeUpdated starts the
 * timer and attaches the operator to the root, and addedToNode hands it on to children and watched
 * attributes. Added nodes and changed values lead to touched(), which restarts the countdown. When
 * it runs out, timeout() walks the tree with m_pinning set, so that its own writes are ignored.
 */
#include "quillon/operators/AutoPinServerDocumentOperator.h"

#include "quillon/operators/IdleTimer.h"

#include "brisko/ValueTypeId.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "documents/ServerNodeTypeDefinition.h"
#include "ferrow/ThreadAffinity.h"

#include <QByteArray>

namespace Quillon {

namespace {

constexpr char kPinned[] = "pinned";

// Compared as byte arrays, which tests the length before any byte: every attribute of a loaded canvas
// passes through here once.
bool isWatchedAttribute(const QByteArray& name)
{
    static const QByteArray location("location");
    static const QByteArray scale("scale");
    static const QByteArray size("size");
    static const QByteArray pinned(kPinned);
    return name == location || name == scale || name == size || name == pinned;
}

// A stored "pinned" of another kind or type cannot take a boolean: the node is left as it is.
bool canTakePin(const Korrin::ServerNode& node)
{
    const std::shared_ptr<Korrin::ServerAttribute> existing = node.childAttribute(kPinned);
    return !existing || (existing->asSimpleAttribute() && existing->typeId() == Brisko::ValueTypeId::Bool);
}

} // namespace

AutoPinServerDocumentOperator::AutoPinServerDocumentOperator(float delaySeconds) : m_delay(delaySeconds) {}

AutoPinServerDocumentOperator::~AutoPinServerDocumentOperator() = default;

void AutoPinServerDocumentOperator::addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    // Held weakly, so the operator does not keep the document alive; later uses lock it and return
    // when it is gone.
    m_document = document;
}

int AutoPinServerDocumentOperator::intervalMs() const
{
    return int(m_delay * 1000.0f);
}

void AutoPinServerDocumentOperator::rootNodeUpdated()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    if (!document)
        return;
    const std::shared_ptr<Korrin::ServerNode> root = document->rootNode();
    if (!root)
        return;
    // Only the first root creates and starts the timer. A root set later gets the operator, but
    // the countdown already running is left alone.
    if (!m_timer) {
        // The idle time is first counted from the load of the canvas.
        m_timer = std::make_unique<IdleTimer>([this] { timeout(); });
        m_timer->start(intervalMs());
    }
    root->addOperator(shared_from_this());
}

void AutoPinServerDocumentOperator::addedToNode(const std::shared_ptr<Korrin::ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AutoPinServerDocumentOperator> self = shared_from_this();
    for (const auto& [name, child] : node->children()) {
        // The test keeps the operator from being attached twice, whether this loop or
        // childNodeAdded reaches the child first.
        if (!child->hasOperator(self))
            child->addOperator(self);
    }
    // Attributes the node already has go through the same name filter as those added later.
    for (const auto& [name, attribute] : node->attributes())
        childAttributeAdded(attribute);
}

void AutoPinServerDocumentOperator::childAttributeAdded(const std::shared_ptr<Korrin::ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (isWatchedAttribute(attribute->name()))
        attribute->addOperator(shared_from_this());
}

void AutoPinServerDocumentOperator::childNodeAdded(const std::shared_ptr<Korrin::ServerNode>& child)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AutoPinServerDocumentOperator> self = shared_from_this();
    // A child that already carries the operator does not count as activity and leaves the
    // countdown as it is.
    if (child->hasOperator(self))
        return;
    child->addOperator(self);
    touched();
}

void AutoPinServerDocumentOperator::valueSetSimple(Korrin::ServerAttributeSimple& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    (void)attribute;
    touched();
}

void AutoPinServerDocumentOperator::touched()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_pinning || !m_timer)
        return;
    // Replaces the running countdown: with a delay of 5 seconds and changes at 0 and 3 seconds,
    // the timeout comes at 8 seconds.
    m_timer->start(intervalMs());
}

// The timer is single-shot and the pass does not restart it, so another pass needs a new change
// first.
void AutoPinServerDocumentOperator::timeout()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    if (!document)
        return;
    // The pins change watched attributes; they must not restart the timer.
    m_pinning = true;
    // Clears the flag on every way out of the function, exceptions included. If it stayed set,
    // touched() would ignore all later changes and the canvas would not be pinned again.
    struct PinningEnds
    {
        bool& flag;
        ~PinningEnds() { flag = false; }
    } ends{m_pinning};
    if (const std::shared_ptr<Korrin::ServerNode> root = document->rootNode())
        document->runOnBehalfOf(nullptr, [&] { pinHierarchyRecursive(*document, root); });
}

bool AutoPinServerDocumentOperator::isAutoPinnable(const std::shared_ptr<Korrin::ServerNode>& node)
{
    if (node->type == "brevia_shared_canvas")
        return false;
    const std::shared_ptr<Korrin::ServerNode> parent = node->parent();
    if (!parent || parent->type == "brevia_table_cell")
        return false;
    const std::shared_ptr<Korrin::ServerNode> grandparent = parent->parent();
    // Only the parent and grandparent are looked at: a cell's child and grandchild are refused,
    // while a node one level deeper passes. A direct child of the root has no grandparent and
    // passes too.
    return !grandparent || grandparent->type != "brevia_table_cell";
}

void AutoPinServerDocumentOperator::pinHierarchyRecursive(Korrin::ServerDocument& document,
                                                          const std::shared_ptr<Korrin::ServerNode>& node)
{
    const std::shared_ptr<Korrin::ServerDocumentNodeTypes>& types = document.nodeTypes();
    if (!types)
        return;
    // Null for a type the document does not know; such a node is not pinned, but its children are
    // still visited.
    const Korrin::ServerNodeTypeDefinition* type = types->findType(node->type);
    if (type && type->attributeTypeDefinition(kPinned, Brisko::ValueTypeId::Bool) && isAutoPinnable(node) &&
        canTakePin(*node))
        node->setAttributeValue<bool>(kPinned, true);
    // Descends even when the node itself was refused; otherwise the walk would end at the canvas
    // root, which is never pinnable.
    for (const auto& [name, child] : node->children())
        pinHierarchyRecursive(document, child);
}

} // namespace Quillon

/*
 * Ties each presentation slide to the node that its "content-id" names and queues the slide's
 * removal when no such node exists. On load, rootNodeUpdated finds or creates the container and
 * walks down through childNodeAdded and childAttributeAdded to valueSetSimple, which looks the
 * GUID up and either records the pair in m_entries or calls removeNode. Later changes come in
 * through the same hooks, while nodeDeleted and nodeGuidRecreated work from the recorded pairs.
 * The document is held weakly, so addedToDocument has to come before the other hooks can do
 * anything.
 */
#include "quillon/operators/PresentationServerDocumentOperator.h"

#include "quillon/operators/FindByGuid.h"

#include "brisko/ValueTypeId.h"
#include "core/Uuid.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"

#include "ferrow/Trace.h"
#include "futures/Executor.h"
#include "ostrel/AttributeT.h"

#include <QString>

#include <algorithm>
#include <optional>

namespace Quillon {

namespace {

constexpr char kContentId[] = "content-id";

// The GUID text that a simple "content-id" holds, or nothing when it holds no decodable value.
std::optional<QByteArray> contentGuid(Korrin::ServerAttributeSimple& attribute)
{
    if (!attribute.isValid())
        return std::nullopt;
    return attribute.asVariant().toString().toUtf8();
}

} // namespace

PresentationServerDocumentOperator::PresentationServerDocumentOperator() = default;

PresentationServerDocumentOperator::~PresentationServerDocumentOperator() = default;

void PresentationServerDocumentOperator::addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    m_document = document;
}

void PresentationServerDocumentOperator::rootNodeUpdated()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    if (!document)
        return;
    const std::shared_ptr<Korrin::ServerNode> root = document->rootNode();
    if (!root)
        return;
    // Clears the lookup cache on every way out of this hook. The index is a snapshot of the tree,
    // so it must not answer lookups once the tree can change again; with m_wantedGuids empty,
    // findByGuid goes back to searching the live tree.
    struct IndexEnds
    {
        PresentationServerDocumentOperator& op;
        ~IndexEnds()
        {
            op.m_wantedGuids.clear();
            op.m_guidIndex.clear();
            op.m_indexed = false;
        }
    } ends{*this};
    document->runOnBehalfOf(nullptr, [&] {
        if (const std::shared_ptr<Korrin::ServerNode> presentations = root->childNode("presentations")) {
            // Has to run before monitorChildNodes: the walk reaches findByGuid for the slides, and
            // a GUID not yet in the wanted set costs a tree search of its own.
            collectWantedGuids(*presentations);
            monitorChildNodes(presentations);
            return;
        }
        auto presentations = std::make_shared<Korrin::ServerNode>(document.get());
        // The operator is attached while the container is still empty and outside the tree, so it
        // is already watching when the container joins the root.
        monitorChildNodes(presentations);
        presentations->name = "presentations";
        presentations->type = "brevia_presentation_container";
        presentations->guid = Korrin::generateUuid();
        root->addChildNode(presentations, true);
    });
}

void PresentationServerDocumentOperator::monitorChildNodes(const std::shared_ptr<Korrin::ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    node->addOperator(shared_from_this());
    // A copy: a child handled here may change the map.
    const Korrin::ServerNode::ChildMap children = node->children();
    for (const auto& [name, child] : children)
        childNodeAdded(child);
}

void PresentationServerDocumentOperator::childNodeAdded(const std::shared_ptr<Korrin::ServerNode>& child)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The type decides how deep the watching goes: a presentation is watched for its own children,
    // a slide for its attributes, and a node of another type is left alone. The container has a
    // third type, so it is not matched here; rootNodeUpdated starts its watch directly.
    if (child->type == "brevia_presentation")
        monitorChildNodes(child);
    else if (child->type == "brevia_presentation_slide")
        monitorChildAttributes(child);
}

void PresentationServerDocumentOperator::monitorChildAttributes(const std::shared_ptr<Korrin::ServerNode>& slide)
{
    FERROW_ASSERT_MAIN_THREAD();
    slide->addOperator(shared_from_this());
    // Held by value, so the loop does not run over the slide's own list while the handlers work.
    const Korrin::ServerNode::AttributeList attributes = slide->attributes();
    for (const auto& [name, attribute] : attributes)
        childAttributeAdded(attribute);
}

void PresentationServerDocumentOperator::childAttributeAdded(const std::shared_ptr<Korrin::ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (attribute->name() != kContentId)
        return;
    attribute->addOperator(shared_from_this());
    // A value that is already there takes the same path as one written later, so loaded slides are
    // mapped or queued for removal without a separate pass.
    if (Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute())
        valueSetSimple(*simple);
}

void PresentationServerDocumentOperator::valueSetSimple(Korrin::ServerAttributeSimple& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Set while nodeGuidRecreated writes a new GUID. That slide is already mapped to the right
    // content, so the write needs no lookup and must not lead to a removal.
    if (m_updating)
        return;
    const std::optional<QByteArray> guid = contentGuid(attribute);
    if (!guid)
        return;
    const std::shared_ptr<Korrin::ServerNode> slide = attribute.parentNode();
    if (!slide)
        return;
    const std::shared_ptr<Korrin::ServerNode> content = findByGuid(*guid);
    if (content)
        mapSlide(slide, content);
    else
        removeNode(slide);
}

// Keeps one entry per slide. If slide S shows A and is then pointed at B, its entry is
// overwritten, so a later deletion of A no longer touches S. Several slides may still share one
// content, each with its own entry.
void PresentationServerDocumentOperator::mapSlide(const std::shared_ptr<Korrin::ServerNode>& slide,
                                                  const std::shared_ptr<Korrin::ServerNode>& content)
{
    for (ContentMap& entry : m_entries) {
        if (entry.slide.lock() == slide) {
            entry.content = content;
            return;
        }
    }
    m_entries.push_back({slide, content});
}

void PresentationServerDocumentOperator::nodeDeleted(const std::shared_ptr<Korrin::ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Sorts the entries in one pass. With S1 and S2 showing A and S3 showing B, deleting A keeps
    // only the entry of S3 and queues S1 and S2 for removal; deleting S3 instead drops its entry
    // and queues nothing.
    std::vector<std::shared_ptr<Korrin::ServerNode>> slidesToRemove;
    std::vector<ContentMap> kept;
    for (const ContentMap& entry : m_entries) {
        const std::shared_ptr<Korrin::ServerNode> slide = entry.slide.lock();
        const std::shared_ptr<Korrin::ServerNode> content = entry.content.lock();
        // An entry with an expired side can no longer match a node, so it is logged and dropped
        // here.
        if (!slide || !content) {
            Ferrow::Trace::warning("PresentationServerDocumentOperator # slide: %p, content: %p",
                                   static_cast<const void*>(slide.get()), static_cast<const void*>(content.get()));
            continue;
        }
        if (slide == node)
            continue;
        if (content == node) {
            if (std::find(slidesToRemove.begin(), slidesToRemove.end(), slide) == slidesToRemove.end())
                slidesToRemove.push_back(slide);
            continue;
        }
        kept.push_back(entry);
    }
    // The new list is in place before removals are queued, since a queued removal may itself call
    // mapSlide and change m_entries.
    m_entries = std::move(kept);
    for (const std::shared_ptr<Korrin::ServerNode>& slide : slidesToRemove)
        removeNode(slide);
}

void PresentationServerDocumentOperator::nodeGuidRecreated(const std::shared_ptr<Korrin::ServerNode>& node,
                                                           const QByteArray& oldGuid)
{
    FERROW_ASSERT_MAIN_THREAD();
    (void)oldGuid;
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    if (!document)
        return;
    // The text ends at the first NUL byte or at the array's size, whichever comes first, so NUL
    // padding after the GUID does not get into "content-id".
    const QString guidText = QString::fromLatin1(node->guid.constData(), int(qstrnlen(node->guid.constData(), uint(node->guid.size()))));
    // A copy: the writes reach the operators, which might change the entries.
    const std::vector<ContentMap> entries = m_entries;
    for (const ContentMap& entry : entries) {
        const std::shared_ptr<Korrin::ServerNode> slide = entry.slide.lock();
        if (!slide || entry.content.lock() != node)
            continue;
        const std::shared_ptr<Korrin::ServerAttribute> attribute = slide->childAttribute(kContentId);
        Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
        // A stored "content-id" of another type cannot take the text; it stays as it is.
        if (!simple || simple->typeId() != Brisko::ValueTypeId::Text)
            continue;
        Ostrel::AttributeT<QString> value(nullptr, kContentId);
        value.setValue(guidText, Ostrel::Attribute::EXPLICIT);
        m_updating = true;
        // Resets the flag at the end of each pass of the loop, even if the write throws. A flag
        // left set would make valueSetSimple ignore later changes of any slide.
        struct UpdatingEnds
        {
            bool& flag;
            ~UpdatingEnds() { flag = false; }
        } ends{m_updating};
        document->runOnBehalfOf(nullptr, [&] { simple->setValueFromAttr(value, Korrin::ServerDataLock::kServerClientId); });
    }
}

std::shared_ptr<Korrin::ServerNode> PresentationServerDocumentOperator::findByGuid(const QByteArray& guid) const
{
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    if (!document || !document->rootNode())
        return nullptr;
    // The index holds wanted GUIDs only, so a miss there says nothing about other GUIDs; those are
    // searched for in the tree. Outside the load the wanted set is empty and every lookup goes
    // this way.
    if (!m_wantedGuids.contains(guid))
        return Quillon::findByGuid(document->rootNode(), guid);
    // Built at the first wanted lookup, so 50 slides share one walk of the canvas, and a canvas
    // without any wanted GUID is not walked for the index at all.
    if (!m_indexed) {
        indexGuids(*document->rootNode());
        m_indexed = true;
    }
    // A wanted GUID missing from the finished index yields an empty weak pointer, hence null: no
    // node had it when the tree was walked.
    return m_guidIndex.value(guid).lock();
}

void PresentationServerDocumentOperator::indexGuids(Korrin::ServerNode& node) const
{
    // Depth first as the search goes, so that the first node of a GUID is the one kept.
    if (m_wantedGuids.contains(node.guid) && !m_guidIndex.contains(node.guid))
        m_guidIndex.insert(node.guid, node.weak_from_this());
    for (const auto& [name, child] : node.children())
        indexGuids(*child);
}

// Looks only at slides directly under a presentation. A slide that sits elsewhere is still handled
// correctly, because findByGuid falls back to the search for a GUID not collected here.
void PresentationServerDocumentOperator::collectWantedGuids(const Korrin::ServerNode& presentations)
{
    static const QByteArray contentIdName(kContentId);
    for (const auto& [name, presentation] : presentations.children()) {
        if (presentation->type != "brevia_presentation")
            continue;
        for (const auto& [slideName, slide] : presentation->children()) {
            const std::shared_ptr<Korrin::ServerAttribute> attribute =
                slide->type == "brevia_presentation_slide" ? slide->childAttribute(contentIdName) : nullptr;
            Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
            if (const std::optional<QByteArray> guid = simple ? contentGuid(*simple) : std::nullopt)
                m_wantedGuids.insert(*guid);
        }
    }
}

// Reads the attribute afresh instead of using m_entries, because removeNode's queued callback
// needs to know what the slide names at that moment, not when the removal was asked for.
std::shared_ptr<Korrin::ServerNode> PresentationServerDocumentOperator::shownContent(const Korrin::ServerNode& slide) const
{
    const std::shared_ptr<Korrin::ServerAttribute> attribute = slide.childAttribute(kContentId);
    Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    const std::optional<QByteArray> guid = simple ? contentGuid(*simple) : std::nullopt;
    return guid && !guid->isEmpty() ? findByGuid(*guid) : nullptr;
}

// Callers are in the middle of hooks and walks over the tree, so the slide is not taken out on the
// spot. Without a document, host or executor nothing is queued and the slide stays.
void PresentationServerDocumentOperator::removeNode(const std::shared_ptr<Korrin::ServerNode>& slide)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerDocument> document = m_document.lock();
    if (!document)
        return;
    const std::shared_ptr<Korrin::ServerDocumentHost> host = document->host();
    Futures::Executor* mainThread = host ? host->mainThreadExecutor() : nullptr;
    if (!mainThread)
        return;
    // The queued callback does not keep the operator alive and does nothing once it is gone. The
    // document and the slide are captured as shared pointers, so both still exist when it runs.
    const std::weak_ptr<PresentationServerDocumentOperator> weakSelf = weak_from_this();
    mainThread->add([weakSelf, document, slide] {
        // Until the removal runs, the slide may have been removed already, or it may show a node that
        // exists, pointed at one since or shown before that node arrived: then it stays, and is mapped.
        const std::shared_ptr<PresentationServerDocumentOperator> self = weakSelf.lock();
        if (!self || !slide->isAttached())
            return;
        if (const std::shared_ptr<Korrin::ServerNode> content = self->shownContent(*slide)) {
            self->mapSlide(slide, content);
            return;
        }
        const std::shared_ptr<Korrin::ServerNode> parent = slide->parent();
        // Removal goes by name, so the child under that name must be this very slide; otherwise a
        // different node that has taken the name would be removed.
        if (!parent || parent->childNode(slide->name) != slide)
            return;
        document->runOnBehalfOf(nullptr, [&] {
            parent->removeChildNode(slide->name);
            document->nodeDeleted(slide);
        });
    });
}

} // namespace Quillon

#include "Calloway/models/TreeTextCache.h"

#include "client/DocumentConnection.h"
#include "client/DocumentMonitor.h"
#include "ferrow/ThreadAffinity.h"
#include "ostrel/AttributeEvent.h"
#include "ostrel/Node.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/AssetFile.h"

namespace Calloway {

namespace {

bool& keepingFlag()
{
    static bool keep = true;
    return keep;
}

} // namespace

TreeTextCache::TreeTextCache() = default;

TreeTextCache::~TreeTextCache()
{
    reset();
}

void TreeTextCache::setKeeping(bool keep)
{
    keepingFlag() = keep;
}

bool TreeTextCache::keeping()
{
    return keepingFlag();
}

void TreeTextCache::watch(Ostrel::Node* root, Quillon::SharedCanvas* canvas, Korrin::DocumentConnection* replica)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (isWatching(root) && m_canvas == canvas && m_replica == replica)
        return;
    reset();
    if (!root)
        return;
    m_root = root;
    m_canvas = canvas;
    m_receiver = std::make_unique<Ostrel::Node>();
    m_eventOwner = std::make_shared<int>(0);
    if (Korrin::DocumentMonitor* monitor = replica ? replica->documentMonitor() : nullptr) {
        m_replica = replica;
        monitor->onAttributeTouched(std::weak_ptr<int>(m_eventOwner),
                                    [this](Ostrel::Attribute* attribute) { attributeTouched(*attribute); });
    }
    watchNode(*root, false);
    if (canvas) {
        // The anchor order feeds every anchor's index.
        m_anchorIdsListener = canvas->anchorIds.eventListeners().addListener(
            Ostrel::AttributeEvent::kAllButDestroyedMask, [this](const Ostrel::AttributeEvent&) {
                m_texts.clear();
                m_lists.clear();
            });
    }
}

void TreeTextCache::reset()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_canvas && m_anchorIdsListener != 0)
        m_canvas->anchorIds.eventListeners().removeListener(m_anchorIdsListener);
    m_anchorIdsListener = 0;
    // The receiver's destruction removes its listeners from every attribute still alive.
    m_receiver.reset();
    m_eventOwner.reset();
    m_root = nullptr;
    m_canvas = nullptr;
    m_replica = nullptr;
    m_texts.clear();
    m_lists.clear();
}

const QByteArray* TreeTextCache::list(std::type_index type) const
{
    const auto it = m_lists.find(type);
    return it == m_lists.end() ? nullptr : &it->second;
}

TreeTextCache::ListText::ListText(TreeTextCache& cache, bool keep)
    : m_cache(cache)
    , m_keep(keep && cache.m_root)
    , m_text("[")
{
}

void TreeTextCache::ListText::separate()
{
    if (m_text.size() > 1)
        m_text += ',';
}

bool TreeTextCache::ListText::appendKept(const Ostrel::Attribute* node)
{
    if (!m_keep)
        return false;
    const auto it = m_cache.m_texts.find(node);
    if (it == m_cache.m_texts.end())
        return false;
    separate();
    const KeptText& kept = it->second;
    m_spans.push_back({node, m_text.size(), kept.size});
    m_text.append(kept.source.constData() + kept.offset, kept.size);
    return true;
}

QByteArray TreeTextCache::ListText::finish(const std::type_index* keepAs)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_text += ']';
    if (!m_keep)
        return m_text;
    // Kept, the text holds no room to grow.
    m_text.squeeze();
    // The texts now share this list's text; the stretches of an older list go with their last user.
    for (const Span& span : m_spans)
        m_cache.m_texts.insert_or_assign(span.node, KeptText{m_text, span.offset, span.size});
    if (keepAs)
        m_cache.m_lists.insert_or_assign(*keepAs, m_text);
    return m_text;
}

void TreeTextCache::watchNode(Ostrel::Node& node, bool again)
{
    Ostrel::Node* receiver = m_receiver.get();
    // Watched once: a node announced again (a member attribute) must not gather a second listener. The
    // first walk has a new receiver and owner, which nothing carries yet.
    if (again) {
        node.removeListeners(receiver);
        node.onAttributeAdded.removeListeners(std::weak_ptr<int>(m_eventOwner));
    }
    // Attached, detached or destroyed: the node's text (its host's too) and every list go.
    node.addListener(
        receiver,
        [this, &node](Ostrel::Attribute*, int role) {
            if (role == Ostrel::Attribute::ROLE_DELETE && &node == m_root) {
                // The canvas itself goes: nothing of it may be touched from here on.
                m_anchorIdsListener = 0;
                m_canvas = nullptr;
                m_root = nullptr;
            }
            dropNode(&node);
            dropNode(node.host());
        },
        Ostrel::Attribute::ROLE_ALL);
    node.onAttributeAdded.addListener(std::weak_ptr<int>(m_eventOwner), [this, &node](Ostrel::Attribute* added) {
        dropNode(&node);
        watchAttribute(*added, node, true);
    });
    for (Ostrel::Attribute* child : node.attributes())
        watchAttribute(*child, node, again);
}

void TreeTextCache::watchAttribute(Ostrel::Attribute& attribute, Ostrel::Node& host, bool again)
{
    const WatchedClass watched = m_classes.of(attribute, [](const Ostrel::Attribute& a) {
        return WatchedClass{dynamic_cast<const Ostrel::Node*>(&a) != nullptr,
                            dynamic_cast<const Quillon::AssetFile*>(&a) != nullptr};
    });
    if (watched.node) {
        watchNode(static_cast<Ostrel::Node&>(attribute), again);
        return;
    }
    Ostrel::Node* receiver = m_receiver.get();
    if (again)
        attribute.removeListeners(receiver);
    if (!m_replica || !m_replica->reportsChangesOf(attribute)) {
        attribute.addListener(
            receiver, [this, &host](Ostrel::Attribute*, int) { dropNode(&host); }, Ostrel::Attribute::ROLE_ALL);
    }
    // An asset's file path is kept beside its value, unattached: its hash shows only once the file is there.
    if (watched.assetFile) {
        auto* file = static_cast<Quillon::AssetFile*>(&attribute);
        if (again)
            file->localPath.removeListeners(receiver);
        file->localPath.addListener(
            receiver, [this, &host](Ostrel::Attribute*, int) { dropNode(&host); }, Ostrel::Attribute::ROLE_ALL);
    }
}

void TreeTextCache::attributeTouched(const Ostrel::Attribute& attribute)
{
    const Ostrel::Node* host = attribute.host();
    if (m_root && host && (host == m_root || host->hasAncestor(m_root)))
        dropNode(host);
}

void TreeTextCache::dropNode(const Ostrel::Attribute* node)
{
    if (node)
        m_texts.erase(node);
    m_lists.clear();
}

} // namespace Calloway

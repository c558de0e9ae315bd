#include "Calloway/models/ServerCanvasView.h"

#include "Calloway/models/CanvasNodeIndex.h"
#include "Calloway/models/CanvasStreamFeed.h"
#include "Calloway/models/ElementChain.h"
#include "Calloway/models/ModelHost.h"
#include "Calloway/models/NoteWidgetWriter.h"
#include "Calloway/models/TreeTextCache.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModel.h"
#include "Calloway/models/WidgetTreeModelFilter.h"
#include "Calloway/rest/CompactJsonWriter.h"
#include "Calloway/rest/TypeRegistry.h"

#include "brisko/TypeRegistry.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ColorPMA.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/Promise.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/VideoOutputAnchor.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/AssetFile.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasElement.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace Calloway {

namespace {

// The kinds whose text reads nothing but the element's own values and its parent's id. A file's hash is
// written only once a client holds the file, so a background is one only while it shows no image.
bool isSelfContained(const Korrin::Element& element)
{
    static const std::type_index kinds[] = {typeid(Quillon::Note),          typeid(Quillon::Browser),
                                            typeid(Quillon::Table),         typeid(Quillon::TableCell),
                                            typeid(Quillon::IPVideoStream), typeid(Quillon::RdpConnection),
                                            typeid(Quillon::ScreenShareStream), typeid(Quillon::Connector),
                                            typeid(Quillon::VideoOutputAnchor), typeid(Quillon::SharedCanvas)};
    const std::type_index type(typeid(element));
    if (type == typeid(Quillon::CanvasBackground))
        return static_cast<const Quillon::CanvasBackground&>(element).backgroundImage.value().isEmpty();
    return std::find(std::begin(kinds), std::end(kinds), type) != std::end(kinds);
}

// The kinds whose text reads around the element too: an anchor its index in the canvas's anchor order, a file
// its hash while the server's store holds the file. A list writes them anew each time.
bool readsAround(const Korrin::Element& element)
{
    static const std::type_index kinds[] = {typeid(Quillon::Anchor), typeid(Quillon::ImageAsset),
                                            typeid(Quillon::VideoAsset), typeid(Quillon::PDFAsset)};
    if (typeid(element) == typeid(Quillon::CanvasBackground))
        return !static_cast<const Quillon::CanvasBackground&>(element).backgroundImage.value().isEmpty();
    return std::find(std::begin(kinds), std::end(kinds), std::type_index(typeid(element))) != std::end(kinds);
}

bool isWidget(const Korrin::Element& element)
{
    return dynamic_cast<const Quillon::CanvasItem*>(&element) || dynamic_cast<const Quillon::CanvasBackground*>(&element) ||
           dynamic_cast<const Quillon::Connector*>(&element);
}

// Only a note whose text colour is stored ahead of its background can read otherwise once taken again: every
// other value is set to what it holds, and a background's listener runs only on a change.
bool holdsTextColorAheadOfBackground(const Korrin::ServerNode& node)
{
    bool textColor = false;
    for (const auto& [name, attribute] : node.attributes()) {
        if (name == "text-color")
            textColor = true;
        else if (name == "background-color")
            return textColor;
    }
    return false;
}

// The bytes a node's value holds now; none for a value never set.
std::optional<QByteArray> heldBytes(const Korrin::ServerAttribute&, const Korrin::ServerAttributeSimple& simple)
{
    return simple.hasValue() ? std::optional<QByteArray>(simple.serializedValue()) : std::nullopt;
}

bool& writingNotesDirectly()
{
    static bool direct = true;
    return direct;
}

} // namespace

ServerCanvasView::ServerCanvasView(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                                   std::shared_ptr<Korrin::ElementFactory> factory)
    : m_host(host)
    , m_document(std::move(document))
    , m_factory(std::move(factory))
    , m_index(m_document)
{
}

ServerCanvasView::~ServerCanvasView()
{
    // Its streams stop observing first, so that the document counts down from here.
    m_feed.reset();
    if (m_loadedForReaders || m_changedTree)
        m_document->startUnloadCountdown();
}

void ServerCanvasView::setWritingNotesDirectly(bool direct)
{
    FERROW_ASSERT_MAIN_THREAD();
    writingNotesDirectly() = direct;
}

NoteWidgetWriter& ServerCanvasView::noteWriter()
{
    if (!m_noteWriter)
        m_noteWriter = std::make_unique<NoteWidgetWriter>(m_document->typeRegistry());
    return *m_noteWriter;
}

Futures::Future<bool> ServerCanvasView::whenLoaded()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_document->isLoading() && m_document->rootNode())
        return Futures::makeFuture(true);
    m_document->ensureLoading();
    m_loadedForReaders = true;
    if (!m_document->isLoading())
        return Futures::makeFuture(m_document->rootNode() != nullptr);
    auto promise = std::make_shared<Futures::Promise<bool>>();
    Futures::Future<bool> loaded = promise->getFuture();
    const std::weak_ptr<Korrin::ServerDocument> weak = m_document;
    m_document->runWhenLoaded([promise, weak] {
        const auto document = weak.lock();
        promise->setValue(document && document->rootNode() != nullptr);
    });
    return loaded;
}

Korrin::Element* ServerCanvasView::newElement(const Korrin::ServerNode& node) const
{
    std::unique_ptr<Korrin::Element> element(m_factory->createElement(node.type));
    if (!element)
        return nullptr;
    element->setName(node.name);
    // A client of this server's version gives a note its text colour once the note joins its copy.
    auto* note = dynamic_cast<Quillon::Note*>(element.get());
    if (note && note->textColor.host() != note) {
        note->addAttribute(&note->textColor);
        note->addAttribute(&note->autoTextColor);
    }
    return element.release();
}

bool ServerCanvasView::takeStoredValues(Korrin::Element& element, const Korrin::ServerNode& node,
                                        const StoredBytes& bytesOf) const
{
    auto* note = dynamic_cast<Quillon::Note*>(&element);
    // A note takes its node's values as a client's copy takes them when the server introduces it.
    if (note)
        note->beginTakingStoredValues();
    if (!readStoredValues(element, node, bytesOf))
        return false;
    if (note)
        note->endTakingStoredValues();
    return true;
}

bool ServerCanvasView::readStoredValues(Korrin::Element& element, const Korrin::ServerNode& node,
                                        const StoredBytes& bytesOf) const
{
    const Brisko::TypeRegistry& registry = m_document->typeRegistry();
    for (const auto& [name, attribute] : node.attributes()) {
        const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        const std::optional<QByteArray> bytes = simple ? bytesOf(*attribute, *simple) : std::nullopt;
        Ostrel::Attribute* target = bytes ? element.attribute(name) : nullptr;
        if (!target || !NoteWidgetWriter::takesStoredValue(name, *target))
            continue;
        // As a client's copy reads it: in the form of the attribute's class, whatever it was stored as.
        Brisko::TypeRegistry::Reader read =
            bytes->isEmpty() ? Brisko::TypeRegistry::Reader() : NoteWidgetWriter::classReader(registry, *target);
        // A file's attribute has no form of its own: it reads the form it was stored in, as the server takes it.
        if (!read && !bytes->isEmpty() && dynamic_cast<Quillon::AssetFile*>(target))
            read = registry.createDeserializer(simple->typeId(), target);
        if (NoteWidgetWriter::readStored(read, *target, *bytes) == NoteWidgetWriter::Stored::Refused)
            return false;
    }
    return true;
}

Korrin::Element* ServerCanvasView::makeElement(const Korrin::ServerNode& node, Korrin::Element* host) const
{
    std::unique_ptr<Korrin::Element> element(newElement(node));
    if (!element || !takeStoredValues(*element, node, heldBytes))
        return nullptr;
    if (host)
        host->addAttribute(element.get());
    return element.release();
}

bool ServerCanvasView::readsOtherwiseTakenAgain(const Korrin::ServerNode& node, const QVariantMap* change) const
{
    const std::unique_ptr<Korrin::Element> once(makeElement(node, nullptr));
    const std::unique_ptr<Korrin::Element> twice(makeElement(node, nullptr));
    auto* onceNote = dynamic_cast<Quillon::Note*>(once.get());
    auto* twiceNote = dynamic_cast<Quillon::Note*>(twice.get());
    // As the copy takes the values again onto the note it holds.
    if (!onceNote || !twiceNote || !readStoredValues(*twiceNote, node, heldBytes))
        return false;
    int code = 0;
    if (change && !WidgetTreeModel::checkWidgetValues(*onceNote, sNoteWidgetType, *change, code)) {
        WidgetTreeModel::setWidgetValues(*onceNote, sNoteWidgetType, *change);
        WidgetTreeModel::setWidgetValues(*twiceNote, sNoteWidgetType, *change);
    }
    // Every other value is the same in both.
    return !(onceNote->textColor.value() == twiceNote->textColor.value());
}

class ServerCanvasView::LazyElement {
public:
    LazyElement(const ServerCanvasView& view, const Korrin::ServerNode& node, LazyElement* host)
        : m_view(view), m_node(node), m_host(host)
    {
    }
    // Released before its host, which owns it.
    ~LazyElement() { m_element.reset(); }

    const Korrin::ServerNode& node() const { return m_node; }
    // Whether the elements of every ancestor are made (their values decode), making them when needed.
    bool hostMade() { return !m_host || m_host->get(); }
    // The element under its host's element; null when a value of it or of an ancestor does not decode.
    Korrin::Element* get()
    {
        if (!m_element && !m_failed) {
            Korrin::Element* host = m_host ? m_host->get() : nullptr;
            m_element.reset(m_host && !host ? nullptr : m_view.makeElement(m_node, host));
            m_failed = !m_element;
        }
        return m_element.get();
    }

private:
    const ServerCanvasView& m_view;
    const Korrin::ServerNode& m_node;
    LazyElement* m_host;
    std::unique_ptr<Korrin::Element> m_element;
    bool m_failed = false;
};

const ServerCanvasView::ClassInfo& ServerCanvasView::classOf(const QByteArray& typeName)
{
    const auto found = m_classes.find(typeName);
    if (found != m_classes.end())
        return found->second;
    ClassInfo info;
    if (const std::unique_ptr<Korrin::Element> element{m_factory->createElement(typeName)}) {
        info.known = true;
        const Korrin::Element& made = *element;
        info.type = std::type_index(typeid(made));
        info.canvasElement = dynamic_cast<const Quillon::CanvasElement*>(element.get()) != nullptr;
        info.widget = isWidget(*element);
        info.folder = dynamic_cast<const Quillon::Folder*>(element.get()) != nullptr;
    }
    return m_classes.emplace(typeName, info).first->second;
}

const ServerCanvasView::KeptText* ServerCanvasView::keptText(const Korrin::ServerNode& node,
                                                             const QByteArray& parentName) const
{
    const auto found = m_texts.find(&node);
    if (found == m_texts.end())
        return nullptr;
    const KeptText& kept = found->second;
    const auto& attributes = node.attributes();
    // A source not yet in a whole list (its walk was declined) has no text.
    if (kept.source.isNull() || kept.readsAround || kept.type != node.type || kept.name != node.name || kept.parentName != parentName ||
        kept.values.size() != attributes.size())
        return nullptr;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const Korrin::ServerAttribute* attribute = attributes[i].second.get();
        const Korrin::ServerAttributeSimple* simple = attributes[i].second->asSimpleAttribute();
        if (kept.values[i].first != attribute ||
            (simple && kept.values[i].second != (simple->hasValue() ? simple->serializedValue() : QByteArray())))
            return nullptr;
    }
    return &kept;
}

void ServerCanvasView::keepSource(const Korrin::ServerNode& node, const QByteArray& parentName, bool readsAround)
{
    KeptText kept{{}, 0, 0, node.type, node.name, parentName, {}, readsAround};
    kept.values.reserve(node.attributes().size());
    for (const auto& [name, attribute] : node.attributes()) {
        const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        kept.values.emplace_back(attribute.get(),
                                 simple && simple->hasValue() ? simple->serializedValue() : QByteArray());
    }
    m_texts.insert_or_assign(&node, std::move(kept));
}

bool ServerCanvasView::appendTree(const Korrin::ServerNode& node, LazyElement& element, bool insideFolder,
                                  const Filter& filter, const WidgetJsonContext& context, QByteArray& text)
{
    const ClassInfo& info = classOf(node.type);
    const bool listed = info.canvasElement && !insideFolder && filter.match(node.name, info.type) &&
                        (!filter.isAnyWidgetFilter() || info.widget);
    if (listed) {
        const std::shared_ptr<Korrin::ServerNode> parent = node.parent();
        const QByteArray parentName = parent ? parent->name : QByteArray();
        if (text.size() > 1)
            text += ',';
        const int offset = text.size();
        if (const KeptText* kept = m_keep ? keptText(node, parentName) : nullptr) {
            text.append(kept->source.constData() + kept->offset, kept->size);
        } else if (info.type == typeid(Quillon::Note) && writingNotesDirectly()) {
            CompactJsonWriter json(text);
            if (!element.hostMade() || !noteWriter().write(json, node, parentName))
                return false;
            if (m_keep)
                keepSource(node, parentName, false);
        } else {
            Korrin::Element* made = element.get();
            const bool around = made && readsAround(*made);
            if (!made || (!around && !isSelfContained(*made)))
                return false;
            if (around) {
                CanvasStreamFeed::followServerStore(*made, m_host.server());
                m_listReadsAround = true;
            }
            CompactJsonWriter json(text);
            writeCanvasElement(json, *made, false, context);
            if (m_keep)
                keepSource(node, parentName, around);
        }
        if (m_keep)
            m_spans.push_back({&node, offset, text.size() - offset});
    }
    const bool folder = insideFolder || info.folder;
    for (const auto& [name, child] : node.children()) {
        if (child->isTransient())
            return false;
        // A client skips a node of a type it does not know, and everything below it.
        if (!classOf(child->type).known)
            continue;
        LazyElement childElement(*this, *child, &element);
        if (!appendTree(*child, childElement, folder, filter, context, text))
            return false;
    }
    return true;
}

bool ServerCanvasView::answerList(int requestId, std::type_index elementType, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const Filter filter(elementType);
    const bool annotations =
        filter.isAnyWidgetFilter() && parameters.value(QStringLiteral("annotations")).toInt() == 1;
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (elementType == sAnnotationType || annotations || !root || m_document->isLoading())
        return false;
    m_keep = TreeTextCache::keeping();
    // An open list stream takes a widget's first change from the values its texts were kept with.
    const bool streaming = m_feed && m_feed->hasListStreams();
    if (m_keptRoot != root.get() || (!m_keep && !streaming)) {
        m_texts.clear();
        m_lists.clear();
        m_keptRoot = root.get();
    }
    const uint64_t changeCount = m_document->treeChangeCount();
    if (const auto kept = m_lists.find(elementType); kept != m_lists.end() && kept->second.changeCount == changeCount) {
        m_host.sendRawData(requestId, kept->second.text);
        return true;
    }
    if (!classOf(root->type).known)
        return false;
    LazyElement rootElement(*this, *root, nullptr);
    auto* canvas = dynamic_cast<Quillon::SharedCanvas*>(rootElement.get());
    if (canvas)
        CanvasStreamFeed::readAnchorOrder(*canvas, *root);
    const WidgetJsonContext context{canvas, Ferrow::TimeStamp::currentTime()};
    QByteArray text("[");
    m_spans.clear();
    m_listReadsAround = false;
    const bool whole = appendTree(*root, rootElement, false, filter, context, text);
    if (!whole) {
        std::vector<Span>().swap(m_spans);
        return false;
    }
    text += ']';
    if (m_keep) {
        // Every listed node's text now lies in this list's text, which the texts share from now on; the
        // texts of nodes this list did not hold (gone, or listed by another kind) go with the old lists.
        decltype(m_texts) listed;
        listed.reserve(m_spans.size());
        for (const Span& span : m_spans) {
            KeptText& kept = listed.emplace(span.node, std::move(m_texts.find(span.node)->second)).first->second;
            kept.source = text;
            kept.offset = span.offset;
            kept.size = span.size;
        }
        // While a list stream is open, those of nodes this list did not hold stay too.
        if (streaming)
            listed.insert(std::make_move_iterator(m_texts.begin()), std::make_move_iterator(m_texts.end()));
        m_texts.swap(listed);
        // A file's hash may come or go with no change to the tree.
        if (m_listReadsAround)
            m_lists.erase(elementType);
        else
            m_lists.insert_or_assign(elementType, KeptList{changeCount, text});
    }
    std::vector<Span>().swap(m_spans);
    m_host.sendRawData(requestId, text);
    return true;
}

bool ServerCanvasView::holdsUnreadableValue(const Korrin::ServerNode& node, QByteArray& scratch)
{
    // A note is judged by its writer, every other node by its element, as a list judges them.
    if (classOf(node.type).type == typeid(Quillon::Note)) {
        scratch.truncate(0);
        CompactJsonWriter json(scratch);
        if (!noteWriter().write(json, node, QByteArray()))
            return true;
    } else if (!std::unique_ptr<Korrin::Element>(makeElement(node, nullptr))) {
        return true;
    }
    for (const auto& [name, child] : node.children()) {
        // A client's copy holds nothing of a node of a type it does not know, nor below it.
        if (classOf(child->type).known && holdsUnreadableValue(*child, scratch))
            return true;
    }
    return false;
}

bool ServerCanvasView::canvasUnreadable()
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    const uint64_t changeCount = m_document->treeChangeCount();
    if (m_judged.root != root.get() || m_judged.changeCount != changeCount) {
        QByteArray scratch;
        m_judged = {root.get(), changeCount, root && classOf(root->type).known && holdsUnreadableValue(*root, scratch)};
    }
    return m_judged.unreadable;
}

bool ServerCanvasView::declinesOnUnreadableCanvas(const std::vector<const Korrin::ServerNode*>& named,
                                                  const QVariantMap* change)
{
    // The look at each node's order first, then the canvas's judgement, then each note taken twice.
    const auto aheadOfBackground = [](const Korrin::ServerNode* node) { return holdsTextColorAheadOfBackground(*node); };
    const auto otherwise = [this, change](const Korrin::ServerNode* node) {
        return holdsTextColorAheadOfBackground(*node) && readsOtherwiseTakenAgain(*node, change);
    };
    return std::any_of(named.begin(), named.end(), aheadOfBackground) && canvasUnreadable() &&
           std::any_of(named.begin(), named.end(), otherwise);
}

void ServerCanvasView::keepJudgementAcross(uint64_t changeCountBefore)
{
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (m_judged.root == root.get() && m_judged.changeCount == changeCountBefore && !m_judged.unreadable)
        m_judged.changeCount = m_document->treeChangeCount();
}

std::vector<const Korrin::ServerNode*> ServerCanvasView::nodesNamed(const Korrin::ServerNode& root,
                                                                   const QString& elementId)
{
    return CanvasNodeIndex::walkNamed(root, elementId);
}

std::vector<const Korrin::ServerNode*> ServerCanvasView::nodesNamed(const QString& elementId)
{
    return m_index.nodesNamed(elementId);
}

bool ServerCanvasView::answerElement(int requestId, std::type_index elementType, const QString& elementId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!root || m_document->isLoading() || elementType == sAnnotationType)
        return false;
    const std::vector<const Korrin::ServerNode*> named = nodesNamed(elementId);
    if (declinesOnUnreadableCanvas(named))
        return false;
    // The element and the chain of its ancestors, root first, of the one widget of that id and kind.
    const ElementChain::MakeElement make = [this](const Korrin::ServerNode& node, Korrin::Element* host) {
        return makeElement(node, host);
    };
    ElementChain chain;
    for (const Korrin::ServerNode* node : named) {
        ElementChain made;
        switch (made.make(*root, *node, make)) {
        case ElementChain::Walk::OutsideTree:
            continue;
        case ElementChain::Walk::Transient:
            return false;
        case ElementChain::Walk::NotMade:
            // A node below an unknown type is no widget of a client's copy; a value that does not decode is
            // one this view cannot write.
            if (m_factory->contains(made.stoppedAt()->type))
                return false;
            continue;
        case ElementChain::Walk::Made:
            break;
        }
        const Korrin::Element* element = made.back();
        const bool kind = dynamic_cast<const Quillon::CanvasElement*>(element) &&
                          (elementType == sAnyWidgetType || elementType == std::type_index(typeid(*element)));
        if (!kind)
            continue;
        if (!chain.empty())
            return false;
        chain = std::move(made);
    }
    if (chain.empty() || dynamic_cast<const Quillon::Annotation*>(chain.back()) || !isSelfContained(*chain.back()))
        return false;
    const WidgetJsonContext context{dynamic_cast<const Quillon::SharedCanvas*>(chain.front()),
                                    Ferrow::TimeStamp::currentTime()};
    m_host.sendJson(requestId, serializeCanvasElement(*chain.back(), false, context));
    return true;
}

} // namespace Calloway

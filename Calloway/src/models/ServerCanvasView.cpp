#include "Calloway/models/ServerCanvasView.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelFilter.h"
#include "Calloway/rest/CompactJsonWriter.h"
#include "Calloway/rest/TypeRegistry.h"

#include "client/Element.h"
#include "client/ElementFactory.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/Promise.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasElement.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"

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
                                            typeid(Quillon::SharedCanvas)};
    const std::type_index type(typeid(element));
    if (type == typeid(Quillon::CanvasBackground))
        return static_cast<const Quillon::CanvasBackground&>(element).backgroundImage.value().isEmpty();
    return std::find(std::begin(kinds), std::end(kinds), type) != std::end(kinds);
}

bool isWidget(const Korrin::Element& element)
{
    return dynamic_cast<const Quillon::CanvasItem*>(&element) || dynamic_cast<const Quillon::CanvasBackground*>(&element) ||
           dynamic_cast<const Quillon::Connector*>(&element);
}

// A node's name as a request's id compares with it: its text up to the first zero byte.
QString idText(const QByteArray& name)
{
    const int zero = name.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? name : name.left(zero));
}

void collectByName(const Korrin::ServerNode& node, const QString& id, std::vector<const Korrin::ServerNode*>& found)
{
    for (const auto& [name, child] : node.children()) {
        if (idText(name) == id)
            found.push_back(child.get());
        collectByName(*child, id, found);
    }
}

// Short-lived elements, each the host of the next: released last first, since a host owns its children.
class ElementChain {
public:
    ElementChain() = default;
    ElementChain(ElementChain&& other) noexcept = default;
    ElementChain& operator=(ElementChain&& other) noexcept
    {
        clear();
        m_elements = std::move(other.m_elements);
        return *this;
    }
    ~ElementChain() { clear(); }

    void push(Korrin::Element* element) { m_elements.emplace_back(element); }
    bool empty() const { return m_elements.empty(); }
    size_t size() const { return m_elements.size(); }
    Korrin::Element* front() const { return m_elements.front().get(); }
    Korrin::Element* back() const { return m_elements.back().get(); }
    void clear()
    {
        while (!m_elements.empty())
            m_elements.pop_back();
    }

private:
    std::vector<std::unique_ptr<Korrin::Element>> m_elements;
};

} // namespace

ServerCanvasView::ServerCanvasView(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                                   std::shared_ptr<Korrin::ElementFactory> factory)
    : m_host(host)
    , m_document(std::move(document))
    , m_factory(std::move(factory))
{
}

ServerCanvasView::~ServerCanvasView()
{
    if (m_loadedForReaders)
        m_document->startUnloadCountdown();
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

Korrin::Element* ServerCanvasView::makeElement(const Korrin::ServerNode& node, Korrin::Element* host) const
{
    std::unique_ptr<Korrin::Element> element(m_factory->createElement(node.type));
    if (!element)
        return nullptr;
    element->setName(node.name);
    // A client of this server's version gives a note its text colour once the note joins its copy.
    if (auto* note = dynamic_cast<Quillon::Note*>(element.get()); note && note->textColor.host() != note) {
        note->addAttribute(&note->textColor);
        note->addAttribute(&note->autoTextColor);
    }
    for (const auto& [name, attribute] : node.attributes()) {
        const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        Ostrel::Attribute* target = simple && simple->hasValue() ? element->attribute(name) : nullptr;
        if (!target)
            continue;
        try {
            simple->valueToAttr(*target);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (host)
        host->addAttribute(element.get());
    return element.release();
}

bool ServerCanvasView::appendTree(const Korrin::ServerNode& node, Korrin::Element& element, bool insideFolder,
                                  const Filter& filter, const WidgetJsonContext& context, QByteArray& text) const
{
    const bool listed = dynamic_cast<const Quillon::CanvasElement*>(&element) && !insideFolder &&
                        filter.match(element.name(), std::type_index(typeid(element))) &&
                        (!filter.isAnyWidgetFilter() || isWidget(element));
    if (listed) {
        if (!isSelfContained(element))
            return false;
        if (text.size() > 1)
            text += ',';
        CompactJsonWriter json(text);
        writeCanvasElement(json, element, false, context);
    }
    const bool folder = insideFolder || dynamic_cast<const Quillon::Folder*>(&element);
    for (const auto& [name, child] : node.children()) {
        if (child->isTransient())
            return false;
        Korrin::Element* made = makeElement(*child, &element);
        // A client skips a node of a type it does not know, and everything below it.
        if (!made) {
            if (!m_factory->contains(child->type))
                continue;
            return false;
        }
        const std::unique_ptr<Korrin::Element> owned(made);
        if (!appendTree(*child, *made, folder, filter, context, text))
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
    const std::unique_ptr<Korrin::Element> rootElement(makeElement(*root, nullptr));
    if (!rootElement)
        return false;
    const WidgetJsonContext context{dynamic_cast<const Quillon::SharedCanvas*>(rootElement.get()),
                                    Ferrow::TimeStamp::currentTime()};
    QByteArray text("[");
    if (!appendTree(*root, *rootElement, false, filter, context, text))
        return false;
    text += ']';
    m_host.sendRawData(requestId, text);
    return true;
}

bool ServerCanvasView::answerElement(int requestId, std::type_index elementType, const QString& elementId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerNode> root = m_document->rootNode();
    if (!root || m_document->isLoading() || elementType == sAnnotationType)
        return false;
    std::vector<const Korrin::ServerNode*> named;
    collectByName(*root, elementId, named);
    // The element and the chain of its ancestors, root first, of the one widget of that id and kind.
    ElementChain chain;
    for (const Korrin::ServerNode* node : named) {
        std::vector<const Korrin::ServerNode*> path{node};
        for (auto parent = node->parent(); parent; parent = parent->parent())
            path.push_back(parent.get());
        if (path.back() != root.get())
            continue;
        ElementChain made;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if ((*it)->isTransient())
                return false;
            Korrin::Element* element = makeElement(**it, made.empty() ? nullptr : made.back());
            if (!element) {
                if (!m_factory->contains((*it)->type))
                    break;
                return false;
            }
            made.push(element);
        }
        const Korrin::Element* element = made.size() == path.size() ? made.back() : nullptr;
        const bool kind = element && dynamic_cast<const Quillon::CanvasElement*>(element) &&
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

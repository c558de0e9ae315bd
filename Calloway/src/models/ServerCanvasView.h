#pragma once

#include "Calloway/models/CanvasNodeIndex.h"
#include "Calloway/models/CanvasStreamFeed.h"
#include "Calloway/registry/CanvasView.h"

#include <QByteArray>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace Korrin {
class Element;
class ElementFactory;
class ServerAttribute;
class ServerAttributeSimple;
class ServerDocument;
class ServerNode;
} // namespace Korrin

namespace Calloway {

class Filter;
class ModelHost;
class NoteWidgetWriter;
struct WidgetJsonContext;

// A canvas's read view over the sync server's own document: each read walks the server's tree in its name
// order and writes a note straight from its values (NoteWidgetWriter), and every other node it answers with
// through a short-lived element of the node's class, made with the node's values under short-lived elements
// of its ancestors, so that the text is the one a caller's copy of the canvas gives and no copy of the canvas
// is held. It declines what a copy could answer otherwise: a
// kind whose text reads more than the node's own values and its parent's id (files, videos, anchors,
// connectors, the background, annotations), a node of an unknown type, a value it cannot decode, an
// element id that names no widget or more than one, and, on a canvas holding a value a copy cannot read, a note
// that a copy reads otherwise once it takes the canvas again. A listed node's text is kept with what it was written
// from (its type, name, parent's name and its attributes' values): while they compare equal, the next list
// copies it instead of writing it anew, and a whole list is kept until the server's tree changes at all.
// A tree loaded for its readers is left to the server's unload time-out when the view goes. Main thread only.
class ServerCanvasView : public CanvasView {
public:
    ServerCanvasView(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document,
                     std::shared_ptr<Korrin::ElementFactory> factory);
    ~ServerCanvasView() override;
    ServerCanvasView(const ServerCanvasView&) = delete;
    ServerCanvasView& operator=(const ServerCanvasView&) = delete;

    Futures::Future<bool> whenLoaded() override;
    bool answerList(int requestId, std::type_index elementType, const QVariantMap& parameters) override;
    bool answerElement(int requestId, std::type_index elementType, const QString& elementId) override;
    // A note's change, through a CanvasNoteEditor (ServerCanvasViewEdits.cpp).
    bool answerChange(int requestId, std::type_index elementType, const QString& elementId, const QVariantMap& body,
                      bool mayEdit) override;
    // A note's creation and a note's deletion, through a CanvasNodeEditor (ServerCanvasViewNodeEdits.cpp).
    bool answerCreate(int requestId, std::type_index elementType, const QVariantMap& body, bool mayEdit) override;
    bool answerDelete(int requestId, std::type_index elementType, const QString& elementId, bool mayEdit) override;
    // A stream of one note, fed by a CanvasStreamFeed (ServerCanvasViewStreams.cpp); every other kind's stream
    // is declined.
    bool answerStream(int requestId, std::type_index elementType, const QString& elementId,
                      std::function<bool()> mayRead,
                      std::function<Futures::Future<Futures::Unit>()> caughtUp) override;
    // A stream of every widget whose first list this view writes, fed by the same CanvasStreamFeed; every
    // other list stream is declined.
    bool answerListStream(int requestId, std::type_index elementType, const QVariantMap& parameters,
                          std::function<bool()> mayRead,
                          std::function<Futures::Future<Futures::Unit>()> caughtUp) override;
    bool endStream(int requestId) override;
    bool feedsStream(int requestId) const override;
    bool hasStreams() const override;

    // Whether streams of every widget are fed from the server's document (the default) or left to a caller's
    // model; both send the same bytes.
    static void setFeedingListStreams(bool feed);
    // Whether lists write notes straight from the server's values (the default) or through an element each,
    // as every other kind; both give the same bytes.
    static void setWritingNotesDirectly(bool direct);
    // The nodes below root, at any depth, whose name up to its first zero byte is the element id, in the tree's
    // order: the widgets a request's id names.
    static std::vector<const Korrin::ServerNode*> nodesNamed(const Korrin::ServerNode& root, const QString& elementId);
    // The same of this view's canvas, through its index of the tree's nodes by id.
    std::vector<const Korrin::ServerNode*> nodesNamed(const QString& elementId);

private:
    // What a list reads of a node type's class, found once per type with an element of it.
    struct ClassInfo {
        bool known = false;
        std::type_index type = typeid(void);
        bool canvasElement = false;
        bool widget = false;
        bool folder = false;
    };
    // A node's element, made when a text is first needed below or at it.
    class LazyElement;
    // A node's kept text, the stretch of the last whole list's text it fills, and what it was written from.
    struct KeptText {
        QByteArray source;
        int offset = 0;
        int size = 0;
        QByteArray type;
        QByteArray name;
        QByteArray parentName;
        std::vector<std::pair<const void*, QByteArray>> values;
        // Written anew by each list (readsAround).
        bool readsAround = false;
    };

    const ClassInfo& classOf(const QByteArray& typeName);
    // The node's kept text while it was written from what the node holds now, else null.
    const KeptText* keptText(const Korrin::ServerNode& node, const QByteArray& parentName) const;
    // Keeps what the node's new text is written from; the text itself is kept once its list is whole.
    void keepSource(const Korrin::ServerNode& node, const QByteArray& parentName, bool readsAround);

    // A new element of the node's class named as the node, with no values (a note with its text colours).
    Korrin::Element* newElement(const Korrin::ServerNode& node) const;
    // The bytes of a simple attribute's value to give an element, or none.
    using StoredBytes = std::function<std::optional<QByteArray>(const Korrin::ServerAttribute& attribute,
                                                                const Korrin::ServerAttributeSimple& simple)>;
    // Gives element the node's values, each from bytesOf, as a client's copy takes them when the server
    // introduces the node; false when one does not read into its attribute.
    bool takeStoredValues(Korrin::Element& element, const Korrin::ServerNode& node, const StoredBytes& bytesOf) const;
    // A new element of the node's class named and valued as the node, under host (owned by host when given);
    // null when the node's type is unknown or a value does not decode into its class.
    Korrin::Element* makeElement(const Korrin::ServerNode& node, Korrin::Element* host) const;
    // Reads the node's values into element, each from bytesOf, as a client's copy reads values it takes again
    // onto an element it holds; false when one does not read into its attribute.
    bool readStoredValues(Korrin::Element& element, const Korrin::ServerNode& node, const StoredBytes& bytesOf) const;
    // Whether a client's copy that takes the node's values again onto the note it holds reads it (once the
    // change is made, when given) otherwise than a new note: its text colour is then the stored one, not the one
    // a background stored after it derives.
    bool readsOtherwiseTakenAgain(const Korrin::ServerNode& node, const QVariantMap* change) const;
    // Appends the texts of the listed widgets of node's subtree (node's element first) to text, in name
    // order; false when one of them is a kind this view does not write.
    bool appendTree(const Korrin::ServerNode& node, LazyElement& element, bool insideFolder, const Filter& filter,
                    const WidgetJsonContext& context, QByteArray& text);

    NoteWidgetWriter& noteWriter();
    // The feed of this view's streams, made with the first.
    CanvasStreamFeed& feed();
    // The kind of a node that lists of every widget hold, or none.
    std::optional<std::type_index> widgetKindOf(const Korrin::ServerNode& node);
    // A new element of the node's class for a streamed widget, owned by the caller (see CanvasStreamFeed).
    Korrin::Element* makeStreamElement(const Korrin::ServerNode& node, CanvasStreamFeed::Values values);

    // Whether a value of node (of a known type) or below it is one a client's copy cannot read, as a list judges
    // it; a note's text is written into scratch for that.
    bool holdsUnreadableValue(const Korrin::ServerNode& node, QByteArray& scratch);
    // Whether the canvas holds such a value, judged once per change of the tree.
    bool canvasUnreadable();
    // Whether a single read or a change of the named nodes is left to a caller's copy: one that meets an
    // unreadable value takes the canvas again onto the notes it holds, so that a note reading otherwise taken
    // again reads as the copy's history has it.
    bool declinesOnUnreadableCanvas(const std::vector<const Korrin::ServerNode*>& named,
                                    const QVariantMap* change = nullptr);
    // Keeps the judgement across a change this view made from the count before it: the server writes every
    // value it stores itself, so a readable canvas stays readable.
    void keepJudgementAcross(uint64_t changeCountBefore);

    ModelHost& m_host;
    std::shared_ptr<Korrin::ServerDocument> m_document;
    std::shared_ptr<Korrin::ElementFactory> m_factory;
    CanvasNodeIndex m_index;
    bool m_loadedForReaders = false;
    // Whether this view added or removed nodes: with no connection, none leaving would start the unload time-out.
    bool m_changedTree = false;
    std::unique_ptr<NoteWidgetWriter> m_noteWriter;
    std::map<QByteArray, ClassInfo> m_classes;
    // Keyed by the node; an entry is only used once all it was written from compares equal.
    boost::unordered_flat_map<const Korrin::ServerNode*, KeptText> m_texts;
    const Korrin::ServerNode* m_keptRoot = nullptr;
    // A whole list's text by the kind it lists, with the document's change count it was written at.
    struct KeptList {
        uint64_t changeCount = 0;
        QByteArray text;
    };
    std::map<std::type_index, KeptList> m_lists;
    // Whether this list keeps texts (TreeTextCache::keeping()).
    bool m_keep = true;
    // Where each listed node's text lies in the list being written.
    struct Span {
        const Korrin::ServerNode* node;
        int offset;
        int size;
    };
    std::vector<Span> m_spans;
    // Whether the list being written holds a text that reads around its element.
    bool m_listReadsAround = false;
    // The canvas's judgement and the tree and change count it was made at.
    struct Judgement {
        const Korrin::ServerNode* root = nullptr;
        uint64_t changeCount = 0;
        bool unreadable = false;
    };
    Judgement m_judged;
    // Made with the first stream; it writes with m_noteWriter, so it goes first.
    std::unique_ptr<CanvasStreamFeed> m_feed;
};

} // namespace Calloway

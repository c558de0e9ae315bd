#pragma once

#include "documents/ServerDocumentObserver.h"

#include "futures/Future.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace Korrin {
class Element;
class KorrinServer;
class ServerDocument;
class ServerNode;
} // namespace Korrin

namespace Quillon {
class SharedCanvas;
}

namespace Calloway {

class ModelHost;

// The open streams of single notes of one canvas, fed from the sync server's own document instead of a
// caller's copy of the canvas: each streamed note alone is kept as an element, which takes the server's
// changes as a copy's note takes them, so that its own listeners derive what a copy derives (the automatic
// text colour). Each stream gets what a caller's model sends: the note's whole text after each change of a
// watched value or of its parent (a client's transaction taken in at its end, one change at a time), then
// "deleted" and the end once the note goes, or once its caller may no longer read the canvas. A message
// waits until the caller's own model of the canvas, if it holds one, has taken in the change, so that all of
// one caller's streams hear of each change in one order. The feed observes the document only while it has
// streams. Main thread only.
//
// A list stream of every widget is fed the same way without an element per widget: a widget gets one at its
// first change only, made with the values the last list was written from, so that it takes the change as the
// caller's copy, which held those values, takes it. A widget the server introduces is sent with no values,
// then once per value it takes, as a copy introduces it. A replica stands alone, so what a copy's element reads
// around it comes from elsewhere: its host's id from the server's tree, the anchor order from one canvas
// element kept in step with the server's root (every anchor is sent again when it changes), and a file's
// local path from the server's asset store, which the copies' files follow too. Where a model walks its copy
// (the anchors, a deleted subtree, the canvas going), a list walks the nodes as a copy that took the tree when
// the stream opened holds them: the tree's order, then those that came later in the order they came. When
// the canvas is archived, or its caller may no longer read it, a list hears "deleted" for every widget, the
// canvas first, and ends as a copy's list ends.
class CanvasStreamFeed : public Korrin::ServerDocumentObserver {
public:
    // Which values a new element takes: the node's now, those the last list was written from, or none.
    enum class Values { Now, AtLastList, None };
    // make gives a new element of a node's class with the node's name and those values, owned by the caller.
    using ElementMaker = std::function<Korrin::Element*(const Korrin::ServerNode& node, Values values)>;
    // The kind of a node that lists of every widget hold, or none.
    using WidgetKind = std::function<std::optional<std::type_index>(const Korrin::ServerNode& node)>;
    // Sends the stream the whole list of that kind anew.
    using ListWriter = std::function<bool(int requestId, std::type_index kind)>;
    CanvasStreamFeed(ModelHost& host, std::shared_ptr<Korrin::ServerDocument> document, ElementMaker make,
                     WidgetKind kindOf = {}, ListWriter relist = {});
    ~CanvasStreamFeed() override;
    CanvasStreamFeed(const CanvasStreamFeed&) = delete;
    CanvasStreamFeed& operator=(const CanvasStreamFeed&) = delete;

    // Gives canvas the anchor order the root node holds, as a copy's canvas holds it.
    static void readAnchorOrder(Quillon::SharedCanvas& canvas, const Korrin::ServerNode& root);
    // Lets each file of element hold its local path while the server's store has the file verified, as a
    // copy's file does.
    static void followServerStore(Korrin::Element& element, Korrin::KorrinServer& server);

    // Follows note, whose text the stream is about to be sent, for the stream; mayRead tells whether its caller
    // may still read the canvas, and each later message waits for caughtUp (see CanvasView::answerStream).
    // False, having kept nothing, when the note's element cannot be made.
    using CaughtUp = std::function<Futures::Future<Futures::Unit>()>;
    bool add(int requestId, const Korrin::ServerNode& note, std::function<bool()> mayRead, CaughtUp caughtUp);
    // Follows every widget of the kind (or every widget) for a list stream whose first list is about to be
    // sent, as add does.
    void addList(int requestId, std::type_index kind, std::function<bool()> mayRead, CaughtUp caughtUp);
    // Stops feeding the stream once its waiting replies are sent; false when the feed had no such stream, or
    // when one of them ended it.
    bool remove(int requestId);
    bool has(int requestId) const { return m_streams.count(requestId) > 0; }
    std::set<int> streams() const;
    bool empty() const { return m_streams.empty(); }
    bool hasListStreams() const;

    void nodeAdded(const Korrin::ServerNode& parent, const Korrin::ServerNode& child) override;
    void nodeRemoved(const Korrin::ServerNode& node) override;
    void nodeMoved(const Korrin::ServerNode& node, const Korrin::ServerNode* oldParent) override;
    void attributeAdded(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute) override;
    void attributeChanged(const Korrin::ServerNode* host, const Korrin::ServerAttribute& attribute) override;
    void transactionBegun() override;
    void transactionEnded() override;
    void treeReplaced() override;
    void documentStateChanged(Korrin::DocumentState state) override;

private:
    // What a reply is: a text; a widget's deletion told as the canvas goes for the caller, sent whatever the
    // caller may read; the end of a note's stream with its deletion; or the end of a list stream as the
    // canvas goes.
    enum class Kind { Text, Gone, Deleted, Archived };
    // One reply held until the transaction it came from ends.
    struct Held {
        int requestId;
        QByteArray text;
        Kind kind;
    };
    // A reply waiting for its caller's model to take in the change, and whether it has.
    struct Waiting {
        Held held;
        uint64_t ticket;
        bool ready;
    };
    struct Stream {
        QByteArray id;
        const Korrin::ServerNode* node;
        std::function<bool()> mayRead;
        CaughtUp caughtUp;
        bool list = false;
        // The widgets a list holds: one kind, or every widget.
        std::type_index kind;
        // A list's copy holds the nodes that arrived from this count on after their siblings.
        uint64_t opened = 0;
        // In the order of the changes; each goes out once it and all before it are ready.
        std::deque<Waiting> waiting;
        // Whether this is a list holding widgets of that kind.
        bool lists(std::type_index widget) const;
    };
    // A streamed note's element, kept in step with its node.
    struct Replica {
        std::weak_ptr<const Korrin::ServerNode> node;
        std::unique_ptr<Korrin::Element> element;
        QString parentId;
    };
    // When a node came under its parent while list streams were open, counted from 0.
    struct Arrival {
        std::weak_ptr<const Korrin::ServerNode> node;
        uint64_t seq;
    };
    Replica* replicaOf(const Korrin::ServerNode& node);
    // Makes the node's replica, whose watched values tell its streams of each change; false when it cannot be made.
    bool makeReplica(const Korrin::ServerNode& node, Values values = Values::Now);
    // The node's replica, made with the values of the last list for the list streams when it has none yet.
    Replica* listReplicaOf(const Korrin::ServerNode& node);
    // Whether a list stream holds widgets of that kind.
    bool listsKind(std::type_index widget) const;
    // Sends every list stream of the widget's kind that text, a list of one.
    void replyToLists(std::type_index kind, const QByteArray& text);
    // Tells the list streams of each widget of node's subtree that it is gone, root first.
    void listDeleted(const Korrin::ServerNode& node);
    // Tells each list stream the whole canvas is gone, then ends every stream: all of them, or those whose
    // caller may no longer read the canvas.
    void canvasGone(bool forAll);
    void rightsChanged();
    // The canvas element that widgets' texts read the anchor order from, kept in step with the server's root.
    const Quillon::SharedCanvas* canvas();
    void takeAnchorOrder();
    // Sends every anchor again when the attribute is the canvas's anchor order.
    void anchorOrderChanged(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute);
    // Gives the replica the node's value of that attribute, as a copy takes a change.
    void takeValue(const Korrin::ServerNode& node, const Korrin::ServerAttribute& attribute);
    // A copy that took the tree when a list stream opened holds a node's children in the tree's order, then
    // those that came after that in the order they came: the order its model walks them in.
    std::vector<const Korrin::ServerNode*> childrenInCopyOrder(const Korrin::ServerNode& node, uint64_t opened) const;
    void forEachInCopyOrder(const Korrin::ServerNode& node, uint64_t opened,
                            const std::function<void(const Korrin::ServerNode&)>& function) const;
    void arrived(const Korrin::ServerNode& node);
    // The replica's widget text.
    QByteArray textOf(const Replica& replica);
    // Sends each stream of node its replica's text.
    void replicaChanged(const Korrin::ServerNode* node);
    void ended(int requestId);
    // Forgets the stream, sending nothing.
    void drop(int requestId);
    // Drops the replicas no stream follows, unless a replica's value is telling its listeners of a change.
    void pruneReplicas();
    // Sends, or holds while a transaction is open.
    void reply(int requestId, QByteArray text, Kind kind);
    // Sends once the caller's model has taken in the change, after the stream's earlier replies.
    void send(Held held);
    // Sends the stream's waiting replies, oldest first: with readyOnly, up to the first that still waits.
    void sendWaiting(int requestId, bool readyOnly);
    void deliver(const Held& held);
    void watch(bool on);

    ModelHost& m_host;
    std::shared_ptr<Korrin::ServerDocument> m_document;
    ElementMaker m_make;
    WidgetKind m_kindOf;
    ListWriter m_relist;
    std::map<int, Stream> m_streams;
    std::map<const Korrin::ServerNode*, Replica> m_replicas;
    // The canvas's element with its anchor order alone, made with the first text that reads it.
    Replica m_canvas;
    std::unordered_map<const Korrin::ServerNode*, Arrival> m_arrived;
    // The table's size when its entries of nodes gone were last dropped.
    size_t m_arrivedAfterPrune = 0;
    uint64_t m_arrivals = 0;
    bool m_watching = false;
    // How deep replicas' values are in telling their listeners of a change.
    int m_notifying = 0;
    uint64_t m_tickets = 0;
    // Continuations of waits that outlive the feed find this expired.
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
    bool m_inTransaction = false;
    std::vector<Held> m_held;
};

} // namespace Calloway

#pragma once

#include "Calloway/models/ClassMemo.h"
#include "Calloway/rest/CompactJsonWriter.h"

#include "ostrel/Event.h"

#include <QByteArray>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace Ostrel {
class Attribute;
class Node;
} // namespace Ostrel

namespace Korrin {
class DocumentConnection;
}

namespace Quillon {
class SharedCanvas;
}

namespace Calloway {

// The JSON texts of the nodes of one tree (a canvas's widgets, the server index's canvases) and of the
// lists over them, kept between changes. From the first kept text on, the whole tree is watched: a change
// of any attribute of a node drops that node's text, and any change at all (an attribute, a node added,
// moved or deleted, a canvas's anchor order) drops every list. A tree of a client replica is watched per
// node: the attributes that the replica's monitors follow are heard through its document monitor, only the
// others carry a listener of their own. A text that depends on the time (a playing video's position) is
// never given to it. Main thread only.
class TreeTextCache {
public:
    TreeTextCache();
    ~TreeTextCache();
    TreeTextCache(const TreeTextCache&) = delete;
    TreeTextCache& operator=(const TreeTextCache&) = delete;

    // Whether the models keep texts at all (process-wide, on by default); off, every answer is built
    // anew, which is how the kept texts are checked against a build from scratch.
    static void setKeeping(bool keep);
    static bool keeping();

    // Watches the tree under root (and the canvas's anchor order when it is a canvas), forgetting
    // everything if another tree was watched. The replica, when given, is the one that holds the tree.
    void watch(Ostrel::Node* root, Quillon::SharedCanvas* canvas, Korrin::DocumentConnection* replica = nullptr);
    // Forgets every text and stops watching, as when the tree is replaced or the canvas archived.
    void reset();
    bool isWatching(const Ostrel::Node* root) const { return m_root && m_root == root; }

    // Drops every list whenever the event is raised, until the next reset: for what decides a list's
    // entries beside the tree (a canvas entering or leaving the server index's id table). Call after watch.
    template <typename... Args>
    void dropListsOn(Ostrel::Event<Args...>& event)
    {
        event.addListener(std::weak_ptr<int>(m_eventOwner), [this](Args...) { m_lists.clear(); });
    }

    // The kept list of a kind, or null.
    const QByteArray* list(std::type_index type) const;
    // A JSON array of node texts being built: a node's kept text is copied in, a new one given. Once
    // finished, every node's text is kept as the stretch of the array's text it fills, not as a copy.
    class ListText {
    public:
        // Nothing is kept when keep is false.
        ListText(TreeTextCache& cache, bool keep);
        // Appends the node's kept text; false when none is kept.
        bool appendKept(const Ostrel::Attribute* node);
        // Appends the node's new text, which write(CompactJsonWriter&) writes straight into the array's
        // text; kept unless keepIt is false.
        template <typename Write>
        void append(const Ostrel::Attribute* node, Write&& write, bool keepIt = true)
        {
            separate();
            const int offset = m_text.size();
            CompactJsonWriter json(m_text);
            write(json);
            if (m_keep && keepIt)
                m_spans.push_back({node, offset, m_text.size() - offset});
        }
        // The array's text; kept as the kind's list as well when a kind is given.
        QByteArray finish(const std::type_index* keepAs);

    private:
        struct Span {
            const Ostrel::Attribute* node;
            int offset;
            int size;
        };
        void separate();

        TreeTextCache& m_cache;
        const bool m_keep;
        QByteArray m_text;
        std::vector<Span> m_spans;
    };

private:
    // Again: the node or attribute may already carry this cache's listeners (announced a second time).
    void watchNode(Ostrel::Node& node, bool again);
    void watchAttribute(Ostrel::Attribute& attribute, Ostrel::Node& host, bool again);
    // A change of the node (or of one of its attributes): its text and every list go.
    void dropNode(const Ostrel::Attribute* node);
    // An attribute the replica's monitors report: its host's text goes when the host is in the tree.
    void attributeTouched(const Ostrel::Attribute& attribute);

    Ostrel::Node* m_root = nullptr;
    Quillon::SharedCanvas* m_canvas = nullptr;
    Korrin::DocumentConnection* m_replica = nullptr;
    uint64_t m_anchorIdsListener = 0;
    // The receiver of the attribute listeners and the owner of the node events; both replaced on reset,
    // which silences every listener at once.
    std::unique_ptr<Ostrel::Node> m_receiver;
    std::shared_ptr<int> m_eventOwner;
    // A node's text: a stretch of a list's text, which the texts share.
    struct KeptText {
        QByteArray source;
        int offset = 0;
        int size = 0;
    };
    // In place, without an allocation per node.
    boost::unordered_flat_map<const Ostrel::Attribute*, KeptText> m_texts;
    // What the walk reads of an attribute's class.
    struct WatchedClass {
        bool node = false;
        bool assetFile = false;
    };
    ClassMemo<WatchedClass> m_classes;
    std::map<std::type_index, QByteArray> m_lists;
};

} // namespace Calloway

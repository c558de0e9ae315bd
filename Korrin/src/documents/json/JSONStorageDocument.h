#pragma once

#include "core/DocumentPasswordType.h"
#include "core/DocumentStateFwd.h"
#include "documents/ServerDocumentPasswords.h"
#include "documents/json/JSONStorageNode.h"

#include "ferrow/TimeStamp.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Korrin {

class JSONNodeFileView;
class ServerDocument;
class ServerDocumentNodeTypes;
class ServerDocumentTypes;
class ServerNode;
struct DocumentJSON;

// A document of the JSON store in memory: its metadata, its nodes by id with their parent and child
// links, and the asset ids its asset attributes refer to. It reads and writes the document's two
// files, "document-info.json" (indented) and "document-nodes.json" (compact, streamed node by node),
// each through a replacing write under the directory's lock file. Used by one thread at a time.
class JSONStorageDocument {
public:
    JSONStorageDocument();
    JSONStorageDocument(const JSONStorageDocument&) = delete;
    JSONStorageDocument& operator=(const JSONStorageDocument&) = delete;
    // Writes both files first when an active document's nodes changed.
    ~JSONStorageDocument();

    // The model.
    void setDocumentState(DocumentState newState, uint32_t stateChangeFlags = 0);
    void setRootNodeId(const QByteArray& nodeId);
    void setPasswords(const ServerDocumentPasswords& newPasswords);
    void setNodeTypes(std::shared_ptr<ServerDocumentNodeTypes> types);
    // With forChange the document is marked changed, whether or not the node exists. While a flush applies
    // the changes of released nodes (fileView), a node of the file is read from it and then held.
    std::shared_ptr<JSONStorageNode> findNode(const QByteArray& nodeId, bool forChange);
    void addNode(const std::shared_ptr<JSONStorageNode>& node);
    bool removeNode(const QByteArray& nodeId);
    QList<std::shared_ptr<JSONStorageNode>> nodes() const;
    const QSet<QByteArray>& nodeAssets();
    void scanNodeAssetsFromNodes();
    void dropNodeDataFromRAM();
    // Once a load's live tree is built: the nodes leave RAM while their file holds them unchanged (no
    // change is pending). The next change reads them back from the file first (readBackNodesForChange),
    // in the file's order, so the store then writes exactly what it would have written had it kept them.
    // False, keeping the nodes, while a change of them is not written yet.
    // rewrite is asked for when the read-back fails: the live tree is then written anew in their place.
    bool releaseNodesToFile(std::function<void()> rewrite);
    // Before a change: the released nodes read back from their file; false when that fails, and then until
    // the asked-for rewrite from the live tree begins (its changes are in the live tree the rewrite writes).
    // Held nodes (heldReserve) take the place of their file's, in a node map reserved as theirs was.
    bool readBackNodesForChange();
    // Before a flush applies changes of released nodes: the node file seen node by node (fileView), ordered as
    // a read-back would order it, with room for addedNodes more; false when a read-back would repair the file.
    bool viewFileForChanges(int addedNodes);
    void closeFileView();
    // After fileView's text replaced the node file: the written file's nodes that came from it read back to
    // the very bytes they were written as, so that the next flush from this file copies them.
    void noteNodeFileWrittenFromView();
    // With fileView: the node and every node under it taken out of what the flush writes; false when the
    // document has no such node. Children are found by their parent ids, which a tree read from a file
    // without orphans and changed by creations and moves under existing nodes links as the child sets do.
    bool removeSubtreeOfFileView(const QByteArray& nodeId);
    // The nodes the document has, in RAM or in the file seen.
    int storedNodeCount() const;
    // Every node's child set made again from the parent ids.
    void linkChildren();
    // Whether the nodes the store writes from are in RAM: all of them, or those held since a flush of changes
    // of released nodes (the others then in the file only).
    bool nodesInRAM() const { return !rootNodeId.isEmpty() || heldReserve >= 0; }

    // The files.
    static QString metadataFilename(const QString& directory);
    static QString nodedataFilename(const QString& directory);
    QString metadataFilename() const { return metadataFilename(directory); }
    QString nodedataFilename() const { return nodedataFilename(directory); }
    bool metadataFileExists() const;
    bool nodedataFileExists() const;
    QJsonObject metadataJSON() const;
    void nodesJSON(QIODevice& device) const;
    // The node text from fileView and the held nodes; false when a node of the file could not be made again.
    bool nodesJSONFromFileView(QIODevice& device) const;
    bool saveMetadata();
    bool saveNodedata();
    // The two halves of a node file write, for a flush that syncs many documents at once: the node
    // text goes into a temporary file beside the node file (its path; empty on failure), which then
    // replaces the node file under the directory's lock. Neither syncs; the caller does. Both only
    // read the document, so a flush may run them for several documents at once.
    QString writeNodedataToTemporaryFile() const;
    bool replaceNodedata(const QString& temporaryFile) const;
    bool save();
    bool setPassword(const ServerDocumentPassword& password, DocumentPasswordType passwordType);
    bool loadMetadataFromJSON(const QJsonObject& object, bool checkVersion);
    bool loadMetadataFromFile(bool checkVersion);
    static QJsonObject loadMetadata(const QString& path);
    bool loadNodedataFromJSON(const QJsonObject& object);
    // The node file's objects as read: the nodes made in file order (a later one of an id replaces
    // the earlier), linked to their parents; false when a node cannot be made or the root is missing.
    bool loadNodedataFromObjects(std::vector<JSONStorageNode::ObjectFields>&& nodes, const QByteArray& storedRootId);
    // The node file's text read in one pass where that reads it as a Qt JSON document would, else
    // through one (loadNodedataFromDocument), which gives a broken text's parse error.
    bool loadNodedataFromText(const QByteArray& text);
    bool loadNodedataFromDocument(const QByteArray& text);
    bool loadNodedataFromFile();
    // The node file's text (or its backup's, whichever is newer and whole); empty when neither reads.
    QByteArray nodedataText() const;
    bool load();
    static QJsonObject compressedJSONToObject(const QByteArray& compressed);
    void scanNodeAssetsFromFile();
    static int32_t currentJSONVersion(const QByteArray& documentType);

    // Stored to live: the node tree for the live document (null when the root cannot be built),
    // built silently (no operators, no storage writes); a node that fails leaves out its subtree.
    std::shared_ptr<ServerNode> toServerNode(ServerDocument* document, bool recreateGuids) const;
    // The same tree with the nodes made but left out of it (their attributes failed), so that a
    // caller off the document's thread can hand all of them back to be dropped there.
    struct ServerTree {
        std::shared_ptr<ServerNode> root;
        std::vector<std::shared_ptr<ServerNode>> leftOut;
    };
    ServerTree toServerTree(ServerDocument* document, bool recreateGuids) const;
    // A load for the live document without stored nodes: the node file read straight into the live tree,
    // which is then the tree toServerTree would build, and the nodes released to their file as by
    // releaseNodesToFile (the asset ids found on the way). A file that needs a repair (or that the one-pass
    // reader does not take) gives no root, changing nothing but leftOut, and then loads through stored
    // nodes as before. Only while no nodes are in RAM.
    ServerTree loadServerTreeInOnePass(ServerDocument* document, std::function<void()> rewrite);
    bool copyAttributesFromJsonNodeToServerNode(ServerNode& node, const JSONStorageNode& stored) const;
    void copyMetadataToServerDocument(ServerDocument& document) const;

    // Live to stored: a stored copy of the live document for writing its two texts; the ids of the
    // assets its asset attributes name are added to assetIds. Main thread (it reads the live tree).
    static std::shared_ptr<JSONStorageDocument> createJSONDocument(const ServerDocument& document,
                                                                   QSet<QByteArray>& assetIds);
    std::shared_ptr<JSONStorageNode> createJSONNodeRecursive(const std::shared_ptr<ServerNode>& node,
                                                             QSet<QByteArray>& assetIds);

    // Snapshot to stored: the two compressed texts migrated to the current version and loaded with
    // the node types of their document type; null when a text, the migration or a load fails. The
    // preview hash comes from the info text's "preview" (empty without one).
    static std::shared_ptr<JSONStorageDocument> createJSONDocument(const DocumentJSON& snapshot,
                                                                   const ServerDocumentTypes& types,
                                                                   QByteArray& previewHash);

    QByteArray id;
    QByteArray rootNodeId;
    QByteArray type;
    QString name;
    int32_t version = 0;
    ServerDocumentPasswords passwords;
    uint64_t size = 0;
    DocumentState state{}; // ActiveAutosave
    std::shared_ptr<ServerDocumentNodeTypes> nodeTypes;
    QHash<QByteArray, QSet<QByteArray>> assetAttributes;
    QString directory;
    bool nodesChanged = false;
    // The nodes were released to their file after a load and are read back before a change.
    bool nodesReleased = false;
    // The read-back failed: changes wait for the rewrite from the live tree, which clears this.
    bool awaitingRewrite = false;
    std::function<void()> rewriteFromLiveTree;
    // At a flush of changes of released nodes: the node file seen node by node, in the order a read-back's
    // node map would hold its nodes, written with the changed nodes, which nodeMap holds.
    std::unique_ptr<JSONNodeFileView> fileView;
    // After such a flush, until the nodes are released again: the count the read-back would have reserved,
    // which orders the next flush and a read-back as the read-back's node map is ordered; -1 otherwise.
    int heldReserve = -1;
    // The node file as the last flush of changes of released nodes wrote it: its stamp, the node types it was
    // read with, and the nodes written from RAM. Each of its other nodes was read and written again, and reads
    // back to the same node with those types (unknown attributes and an empty name were left behind at that
    // read), so a flush from that very file copies their text instead of writing them anew. A node written
    // from RAM may hold what a read leaves behind; it is written anew, as any other file's nodes are.
    struct NodeFileAsWritten {
        QByteArray stamp;
        std::shared_ptr<ServerDocumentNodeTypes> types;
        QSet<QByteArray> writtenFromRAM;
    };
    NodeFileAsWritten nodeFileAsWritten;
    // Nodes made or moved by such changes under a parent that did not exist: as in a node map kept in RAM,
    // they are in no child set, so deleting a node of that id later leaves them.
    QSet<QByteArray> unlinkedNodes;
    Ferrow::TimeStamp created;
    Ferrow::TimeStamp modified;
    QHash<QByteArray, std::shared_ptr<JSONStorageNode>> nodeMap;
    QSet<QByteArray> nodeAssetIds;
    bool nodeAssetsStale = true;
};

} // namespace Korrin

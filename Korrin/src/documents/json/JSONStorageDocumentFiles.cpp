// The two files of a stored document: writing, choosing between a file and its backup when reading,
// the storage version rule and the asset scan of the node file.
#include "documents/json/JSONStorageDocument.h"

#include "documents/json/JSONAssetValueReader_p.h"
#include "documents/json/JSONDocumentFiles.h"
#include "documents/json/JSONMigrations.h"
#include "documents/json/JSONNodeFileView_p.h"
#include "documents/json/JSONNodeTextReader_p.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageNode.h"

#include "core/DocumentStateNames.h"
#include "ferrow/LockFile.h"
#include "ferrow/Sleep.h"
#include "ferrow/Trace.h"
#include "config/AtomicFileWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

namespace Korrin {

namespace {

// Used for the metadata file and its backup. The node file is created through QFile and takes its
// mode from there.
constexpr mode_t kNewFileMode = 0644;
// With a one-second sleep between attempts, a file that exists but stays closed to us blocks the
// caller for about five seconds.
constexpr int kOpenAttempts = 6;

QString backupPath(const QString& path)
{
    return path + QStringLiteral(".backup");
}

// The file or its backup, whichever holds the newer complete text.
QString chosenFile(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfo backup(backupPath(path));
    // With no readable backup the file itself is the answer, even when it is missing too, so a
    // caller gets a path to try in either case.
    if (!backup.isReadable())
        return path;
    if (!file.isReadable() || !file.isFile())
        return backup.filePath();
    // Strictly older: with equal time stamps the sizes below decide.
    if (file.lastModified() < backup.lastModified())
        return backup.filePath();
    // The file is at least as new as the backup here, so the backup wins only over an empty file.
    // Sizes 0 and 812 give the backup, 0 and 0 the file.
    if (backup.size() == 0 || file.size() != 0)
        return path;
    return backup.filePath();
}

// The chosen file's bytes, retried for a file that exists but cannot be opened yet.
QByteArray loadFile(const QString& path)
{
    const QFileInfo backup(backupPath(path));
    const bool backupReadable = backup.isReadable();
    // Chosen once, before the loop: the retries open the same path again and do not compare the
    // time stamps anew.
    const QString chosen = chosenFile(path);

    for (int attempt = 1;; ++attempt) {
        QFile input(chosen);
        if (input.open(QIODevice::ReadOnly))
            return input.readAll();
        Ferrow::Trace::warning("Could not open %s: %s", chosen.toUtf8().constData(),
                               input.errorString().toUtf8().constData());
        // A file that was preferred but does not open gives way to its backup, though that may be
        // the older text. If the backup was the choice, it has just been tried.
        if (chosen == path && backupReadable) {
            QFile fallback(backup.filePath());
            if (fallback.open(QIODevice::ReadOnly))
                return fallback.readAll();
        }
        // The existence test is on the main path, not the chosen one, so a missing file ends the
        // loop without a sleep. The empty result looks the same as that of an empty file; the
        // loaders here treat both as a failure.
        if (attempt >= kOpenAttempts || !QFileInfo::exists(path))
            return {};
        Ferrow::Sleep::sleepS(1.0);
    }
}

// The writer's result holds a value when the write failed, hence the negation: true means the
// backup was written.
bool saveBackup(const QString& path, const QByteArray& bytes)
{
    return !AtomicFileWriter::write(backupPath(path), bytes, kNewFileMode).has_value();
}

// A missing key and a value that is not a JSON string both give an empty text. An unquoted 12 is
// therefore read as empty, which is why numbers have to be stored as strings.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QByteArray bytes(const QJsonObject& object, const char* key)
{
    return text(object, key).toUtf8();
}

// All of the bytes, a zero byte included: QString::fromUtf8(QByteArray) stops at the first one.
QString wholeText(const QByteArray& value)
{
    return QString::fromUtf8(value.constData(), value.size());
}

// To the millisecond, as the document lists give the time; the reader takes text with or without them.
QString isoText(Ferrow::TimeStamp stamp)
{
    return stamp.asQDateTime().toString(Qt::ISODateWithMs);
}

// Missing or malformed text gives a default time stamp rather than an error, so a bad date does
// not keep a document from loading.
Ferrow::TimeStamp fromIsoText(const QString& value)
{
    const QDateTime dateTime = QDateTime::fromString(value, Qt::ISODate);
    return dateTime.isValid() ? Ferrow::TimeStamp(dateTime) : Ferrow::TimeStamp();
}

// An unset password writes no keys at all, which readPassword turns back into an unset one. With
// the prefix "main" the keys are main_password_scheme, main_password_salt and main_password_hash.
void insertPassword(QJsonObject& object, const QString& prefix, const ServerDocumentPassword& password)
{
    if (!password.isSet())
        return;
    object.insert(prefix + QStringLiteral("_password_scheme"), wholeText(password.scheme()));
    object.insert(prefix + QStringLiteral("_password_salt"), wholeText(password.salt()));
    object.insert(prefix + QStringLiteral("_password_hash"), wholeText(password.hash()));
}

ServerDocumentPassword readPassword(const QJsonObject& object, const QString& prefix)
{
    const QByteArray scheme = object.value(prefix + QStringLiteral("_password_scheme")).toString().toUtf8();
    const QByteArray salt = object.value(prefix + QStringLiteral("_password_salt")).toString().toUtf8();
    const QByteArray hash = object.value(prefix + QStringLiteral("_password_hash")).toString().toUtf8();
    ServerDocumentPassword password;
    // Salt and hash are both required, otherwise the record stays unset. An empty scheme is passed
    // on as it is.
    if (!salt.isEmpty() && !hash.isEmpty())
        password.set(scheme, salt, hash);
    return password;
}

// The root id as a JSON string, escaped like every other text of the file.
QByteArray jsonString(const QByteArray& value)
{
    // Cut at the first zero byte, as loadNodedataFromObjects cuts the root id when reading, so
    // that both sides agree on the id.
    const int zero = value.indexOf('\0');
    // QJsonDocument writes only arrays and objects, so the text is wrapped in an array and the
    // brackets are cut off again: ["n1"] has 6 bytes, and the 4 from index 1 on are "n1" with its
    // quotes.
    const QByteArray array =
        QJsonDocument(QJsonArray{QString::fromUtf8(zero < 0 ? value : value.left(zero))}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Makes a written file, or a directory's renames, durable.
bool syncFile(const QString& path)
{
    // Read-only is enough for fsync and is the only way to open a directory, so one function
    // serves both. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Takes the directory's lock file, which backups and migrations take too.
std::unique_ptr<Ferrow::LockFile> lockDirectory(const QString& directory, const char* operation)
{
    auto lock = std::make_unique<Ferrow::LockFile>(JSONDocumentFiles::lockFilename(directory), true);
    if (!lock->isLocked()) {
        Ferrow::Trace::error("JSONStorageDocument::%s # Failed to lock %s/lock", operation,
                             directory.toUtf8().constData());
        return nullptr;
    }
    return lock;
}

} // namespace

// Last chance for pending node changes, taken only in the autosave state. In other states unsaved
// changes end with the object. The result of the save is only visible in the trace.
JSONStorageDocument::~JSONStorageDocument()
{
    if (state == ActiveAutosave && nodesChanged && !directory.isEmpty())
        save();
}

QString JSONStorageDocument::metadataFilename(const QString& directory)
{
    return JSONDocumentFiles::metadataFilename(directory);
}

QString JSONStorageDocument::nodedataFilename(const QString& directory)
{
    return JSONDocumentFiles::nodedataFilename(directory);
}

// Looks at the main file alone: a backup without its file does not count here, although the
// loading functions would read it.
bool JSONStorageDocument::metadataFileExists() const
{
    return !directory.isEmpty() && QFileInfo::exists(metadataFilename());
}

bool JSONStorageDocument::nodedataFileExists() const
{
    return !directory.isEmpty() && QFileInfo::exists(nodedataFilename());
}

// Version and size are written as strings, since a JSON number is read as a double and holds whole
// numbers exactly only up to 2^53. loadMetadataFromJSON expects strings in turn.
QJsonObject JSONStorageDocument::metadataJSON() const
{
    QJsonObject object{
        {QStringLiteral("id"), wholeText(id)},
        {QStringLiteral("type"), wholeText(type)},
        {QStringLiteral("name"), name},
        {QStringLiteral("version"), QString::number(version)},
        {QStringLiteral("state"), QString::fromUtf8(toStateString(state))},
        {QStringLiteral("size"), QString::number(size)},
    };
    // A time that was never set gets no key, and the missing key is read back as a default time
    // stamp.
    if (created.raw() > 0)
        object.insert(QStringLiteral("created"), isoText(created));
    if (modified.raw() > 0)
        object.insert(QStringLiteral("modified"), isoText(modified));
    insertPassword(object, QStringLiteral("main"), passwords.password(MainPassword));
    insertPassword(object, QStringLiteral("access"), passwords.password(AccessPassword));
    return object;
}

// Writes the nodes in the order of the file view, taking each from the first source that has it:
// the node in nodeMap, its unchanged text in the file, or a node parsed through the view. False
// means that at least one node could not be written, and writeNodedataToTemporaryFile then
// discards the output.
bool JSONStorageDocument::nodesJSONFromFileView(QIODevice& device) const
{
    device.write("{\"nodes\":[");
    bool first = true;
    bool whole = true;
    // Text may be copied unparsed only while the viewed file still has the stamp recorded at its
    // writing and the node types are the same ones. An empty stamp means there is no such record.
    const bool fileAsWritten = !nodeFileAsWritten.stamp.isEmpty() && nodeFileAsWritten.stamp == fileView->fileStamp() &&
                               nodeFileAsWritten.types == nodeTypes;
    fileView->forEachInOrder([&](const QByteArray& nodeId) {
        if (!first)
            device.write(",");
        first = false;
        // A node in memory goes first, since it may hold changes the file does not have.
        std::shared_ptr<JSONStorageNode> node = nodeMap.value(nodeId);
        if (!node && fileAsWritten && !nodeFileAsWritten.writtenFromRAM.contains(nodeId)) {
            // The call stands before "&& whole" so that it still runs after an earlier node has
            // failed.
            whole = fileView->writeNodeText(nodeId, device) && whole;
            return;
        }
        if (!node)
            node = fileView->node(nodeId);
        if (!node) {
            whole = false;
            return;
        }
        node->toJsonObject(device);
    });
    device.write("],\"rootNodeId\":");
    device.write(jsonString(fileView->rootNodeId()));
    device.write("}");
    return whole;
}

void JSONStorageDocument::nodesJSON(QIODevice& device) const
{
    if (fileView) {
        nodesJSONFromFileView(device);
        return;
    }
    // Each node is serialised and written by itself, so the document is never built as one JSON
    // value in memory.
    device.write("{\"nodes\":[");
    bool first = true;
    for (const auto& node : nodeMap) {
        if (!first)
            device.write(",");
        first = false;
        node->toJsonObject(device);
    }
    device.write("],\"rootNodeId\":");
    device.write(jsonString(rootNodeId));
    device.write("}");
}

bool JSONStorageDocument::saveMetadata()
{
    // A document without a type could not be read back: loadMetadataFromJSON refuses an empty one.
    if (type.isEmpty())
        return false;
    QDir().mkpath(directory);
    // Held until the function returns, so it covers the backup written after a failed main write
    // as well.
    const auto lock = lockDirectory(directory, "saveMetadata");
    if (!lock)
        return false;
    // Serialised once, so the file and its backup can only get the same bytes. A backup written
    // because the file could not be replaced is newer than that old file, and chosenFile then
    // prefers it.
    const QByteArray text = QJsonDocument(metadataJSON()).toJson(QJsonDocument::Indented);
    // The backup is what a reader finds when the main file could not be replaced.
    if (AtomicFileWriter::write(metadataFilename(), text, kNewFileMode))
        return saveBackup(metadataFilename(), text);
    return true;
}

bool JSONStorageDocument::saveNodedata()
{
    QDir().mkpath(directory);
    // Without a root id there is no tree to write. This counts as success and leaves the stored
    // node file alone, so a document of which only the metadata was loaded can be saved.
    if (rootNodeId.isEmpty())
        return true;
    // Cleared before the write and not after it, so that a change flagged while the write runs is
    // not wiped out by its success.
    nodesChanged = false;
    const QString temporary = writeNodedataToTemporaryFile();
    // The order matters: the content is synced before the rename, or a power failure could leave
    // the final name on an incomplete file. The directory is synced afterwards, because the rename
    // itself is an entry in it.
    bool written = !temporary.isEmpty() && syncFile(temporary) && replaceNodedata(temporary);
    if (written)
        syncFile(directory);
    // A failed write is tried again at the next flush.
    if (!written)
        nodesChanged = true;
    return written;
}

// Returns the path of the complete file, or an empty string after a failure. The directory lock is
// not taken here, so a long write does not hold up backups and migrations.
QString JSONStorageDocument::writeNodedataToTemporaryFile() const
{
    QDir().mkpath(directory);
    // In the same directory as the node file, because rename cannot move a file across file
    // systems.
    const QString temporary = nodedataFilename() + QStringLiteral(".writing");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Ferrow::Trace::error("JSONStorageDocument::saveNodedata # Could not open %s: %s", temporary.toUtf8().constData(),
                             file.errorString().toUtf8().constData());
        return {};
    }
    // nodesJSON returns nothing, so the comma operator supplies true; for that branch success
    // rests on the flush and the file error tested next.
    const bool whole = fileView ? nodesJSONFromFileView(file) : (nodesJSON(file), true);
    // QFile buffers its writes, so a full disk may show only at the flush. It has to be tested
    // before the file can replace the good one.
    if (!whole || !file.flush() || file.error() != QFileDevice::NoError) {
        Ferrow::Trace::error("JSONStorageDocument::saveNodedata # Could not write %s: %s", temporary.toUtf8().constData(),
                             file.errorString().toUtf8().constData());
        file.close();
        QFile::remove(temporary);
        return {};
    }
    return temporary;
}

// Rename replaces the node file in one step, so a reader opens either the old file or the new one
// and never a half-written one. The lock spans only this swap. If the lock or the rename fails,
// the temporary file is removed and the old node file stays.
bool JSONStorageDocument::replaceNodedata(const QString& temporaryFile) const
{
    const auto lock = lockDirectory(directory, "saveNodedata");
    if (lock && ::rename(QFile::encodeName(temporaryFile).constData(), QFile::encodeName(nodedataFilename()).constData()) == 0)
        return true;
    QFile::remove(temporaryFile);
    return false;
}

// Metadata goes first. If that fails the node file is not touched, and nodesChanged keeps its
// value for a later attempt.
bool JSONStorageDocument::save()
{
    return saveMetadata() && saveNodedata();
}

// The new record stays in memory even when the save fails. Any other type value changes no
// password, but the metadata is still written.
bool JSONStorageDocument::setPassword(const ServerDocumentPassword& password, DocumentPasswordType passwordType)
{
    // Only the two password types name a record.
    if (passwordType == MainPassword)
        passwords.main = password;
    else if (passwordType == AccessPassword)
        passwords.access = password;
    return saveMetadata();
}

bool JSONStorageDocument::loadMetadataFromJSON(const QJsonObject& object, bool checkVersion)
{
    if (object.isEmpty())
        return false;
    // "1.0.0" is cleared and so ends as version 0, like a missing version or any text that is not
    // a whole number.
    QString versionText = text(object, "version");
    if (versionText == QLatin1String("1.0.0"))
        versionText.clear();
    bool numeric = false;
    int32_t storedVersion = versionText.toInt(&numeric);
    if (!numeric)
        storedVersion = 0;
    const QByteArray storedType = bytes(object, "type");
    const int32_t current = currentJSONVersion(storedType);
    // Tested before the first member is assigned, so a refused document keeps its former values.
    // With a current version of 2, a stored 3 is refused and a stored 1 goes through.
    if (checkVersion && storedVersion > current) {
        Ferrow::Trace::warning("JSONStorageDocument::loadMetadataFromJSON # Too new version: %d > %d for %s",
                               storedVersion, current, storedType.constData());
        return false;
    }

    id = bytes(object, "id");
    type = storedType;
    name = text(object, "name");
    version = storedVersion;
    bool knownState = false;
    state = toDocumentState(bytes(object, "state"), knownState);
    created = fromIsoText(text(object, "created"));
    modified = fromIsoText(text(object, "modified"));
    bool sizeOk = false;
    size = text(object, "size").toULongLong(&sizeOk);
    if (!sizeOk)
        size = 0;
    passwords.main = readPassword(object, QStringLiteral("main"));
    passwords.access = readPassword(object, QStringLiteral("access"));
    // State, id, name and type are required; dates, size and passwords may be missing. By now the
    // members are already overwritten, so after false they hold whatever the object gave.
    return knownState && !id.isEmpty() && !name.isEmpty() && !type.isEmpty();
}

bool JSONStorageDocument::loadMetadataFromFile(bool checkVersion)
{
    const QString path = metadataFilename();
    const QByteArray content = loadFile(path);
    if (content.isEmpty()) {
        Ferrow::Trace::error("JSONStorageDocument::loadMetadataFromFile # Could not open %s", path.toUtf8().constData());
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // Only traced here: after a parse error the document is empty, and loadMetadataFromJSON
    // refuses an empty object.
    if (error.error != QJsonParseError::NoError)
        Ferrow::Trace::error("JSONStorageDocument::loadMetadataFromFile # %s %s", directory.toUtf8().constData(),
                             error.errorString().toUtf8().constData());
    return loadMetadataFromJSON(document.object(), checkVersion);
}

// Gives the stored object as it is, without the version rule and without changing a document. An
// empty object stands for any failure.
QJsonObject JSONStorageDocument::loadMetadata(const QString& path)
{
    const QByteArray content = loadFile(path);
    if (content.isEmpty()) {
        Ferrow::Trace::error("JSONStorageDocument::loadMetadata # Could not open %s", path.toUtf8().constData());
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        Ferrow::Trace::error("JSONStorageDocument::loadMetadata # %s %s", path.toUtf8().constData(),
                             error.errorString().toUtf8().constData());
        return {};
    }
    return document.object();
}

bool JSONStorageDocument::loadNodedataFromJSON(const QJsonObject& object)
{
    const QJsonArray list = object.value(QStringLiteral("nodes")).toArray();
    std::vector<JSONStorageNode::ObjectFields> nodes;
    nodes.reserve(size_t(list.size()));
    for (const QJsonValue& element : list)
        nodes.push_back(JSONStorageNode::objectFields(element.toObject()));
    return loadNodedataFromObjects(std::move(nodes), bytes(object, "rootNodeId"));
}

// Works in two passes, first filling nodeMap and then linking children to parents, because a child
// may come before its parent in the list. After false, nodeMap may hold only part of the nodes.
bool JSONStorageDocument::loadNodedataFromObjects(std::vector<JSONStorageNode::ObjectFields>&& nodes,
                                                  const QByteArray& storedRootId)
{
    if (!nodeTypes) {
        Ferrow::Trace::error("JSONStorageDocument::loadNodedataFromJSON # No node type definitions for document type "
                             "\"%s\" (document %s)",
                             type.constData(), id.constData());
        return false;
    }
    nodeMap.clear();
    nodesReleased = false;
    // Held nodes are read back into a map reserved as the one they were written from.
    nodeMap.reserve(heldReserve >= 0 ? heldReserve : int(nodes.size()));
    for (JSONStorageNode::ObjectFields& nodeObject : nodes) {
        auto node = std::make_shared<JSONStorageNode>();
        // A node that cannot be parsed refuses the whole document, unlike one whose parent is
        // missing, which is only dropped further on.
        if (!node->fromJsonObject(std::move(nodeObject), nodeTypes)) {
            Ferrow::Trace::error("JSONStorageDocument::loadNodedataFromJSON # Error parsing object %s : %s",
                                 node->guid.constData(), node->type.constData());
            return false;
        }
        nodeMap.insert(node->guid, node);
    }

    // Read as written: up to a zero byte.
    rootNodeId = storedRootId;
    if (const int zero = rootNodeId.indexOf('\0'); zero >= 0)
        rootNodeId.truncate(zero);

    // Collected first and removed after the loop, since taking nodes out of the map would disturb
    // the iteration over it.
    QList<QByteArray> orphans;
    const bool rootStored = nodeMap.contains(rootNodeId);
    // The notes of a canvas mostly share one parent id buffer as read: its node is looked up once.
    QByteArray lastParentId;
    std::shared_ptr<JSONStorageNode> lastParent;
    for (const auto& node : std::as_const(nodeMap)) {
        if (node->parentId.isEmpty()) {
            // Only the root is without a parent; another such node is no second root. A file whose root
            // is missing is refused as a whole further on.
            if (rootStored && node->guid != rootNodeId) {
                Ferrow::Trace::warning("JSONStorageDocument::loadNodedataFromJSON # Node %s has no parent and is "
                                       "not the root",
                                       node->guid.constData());
                orphans.append(node->guid);
            }
            continue;
        }
        // Compares the buffer address and length, not the text. Equal ids in different buffers
        // only cost another lookup. lastParentId keeps its buffer alive, so the address cannot be
        // reused for another id while it is compared.
        const bool sameParent = lastParent && node->parentId.constData() == lastParentId.constData() &&
                                node->parentId.size() == lastParentId.size();
        if (!sameParent) {
            lastParentId = node->parentId;
            lastParent = nodeMap.value(node->parentId);
        }
        if (const std::shared_ptr<JSONStorageNode>& parent = lastParent) {
            // The parent id shares the parent's own id bytes rather than holding a copy.
            node->parentId = parent->guid;
            // Children are not read from the file; this list is built from the parent ids alone.
            parent->addChildNodeGuid(node->guid);
        } else {
            Ferrow::Trace::warning("JSONStorageDocument::loadNodedataFromJSON # Missing parent %s when creating "
                                   "hierarchy",
                                   node->parentId.constData());
            orphans.append(node->guid);
        }
    }
    // Read back in place of nodes held since a write from their file, the map keeps such nodes, as the map
    // they were written from did (a change made them after that map's own read-back).
    if (heldReserve >= 0)
        orphans.clear();
    // A node without its parent can never be reached from the root; it goes with its subtree, so
    // that the rest of the document still loads and is written back whole.
    for (const QByteArray& orphan : orphans) {
        // Walks the subtree with a list of open ids instead of recursion, so depth is no concern.
        // An orphan with children b and c removes three nodes; an id that is no longer in the map
        // is skipped.
        QList<QByteArray> pending{orphan};
        while (!pending.isEmpty()) {
            const auto node = nodeMap.take(pending.takeLast());
            if (!node)
                continue;
            Ferrow::Trace::warning("JSONStorageDocument::loadNodedataFromJSON # Dropping node %s without parent",
                                   node->guid.constData());
            pending.append(node->childNodeGuids.values());
        }
    }

    if (rootNodeId.isEmpty()) {
        Ferrow::Trace::error("JSONStorageDocument::loadNodedataFromJSON # Empty root node id");
        return false;
    }
    // Dropping nodes counts as a change, so a later save writes the file without them.
    nodesChanged = !orphans.isEmpty();
    return !nodeMap.isEmpty();
}

bool JSONStorageDocument::loadNodedataFromFile()
{
    // Tested before the file is read, so no large read is spent on a load that could not succeed.
    if (!nodeTypes) {
        Ferrow::Trace::error("JSONStorageDocument::loadNodedataFromFile # No node type definitions for document type "
                             "\"%s\" (document %s)",
                             type.constData(), id.constData());
        return false;
    }
    const QString path = nodedataFilename();
    const QByteArray content = loadFile(path);
    if (content.isEmpty()) {
        Ferrow::Trace::error("JSONStorageDocument::loadNodedataFromFile # Empty json from %s", path.toUtf8().constData());
        return false;
    }
    return loadNodedataFromText(content);
}

// The raw text with the same backup choice and retries as a normal load; empty when nothing could
// be read. The one-pass tree load parses this text itself.
QByteArray JSONStorageDocument::nodedataText() const
{
    return loadFile(nodedataFilename());
}

bool JSONStorageDocument::loadNodedataFromText(const QByteArray& text)
{
    // The one-pass reader goes first. Text it does not take is given to the full JSON parser, so
    // only what that refuses too is an error. Nodes that were read but then fail to load are not
    // tried a second time.
    if (std::optional<JSONNodeTextReader::Text> read = JSONNodeTextReader::read(text))
        return loadNodedataFromObjects(std::move(read->nodes), read->rootNodeId);
    return loadNodedataFromDocument(text);
}

bool JSONStorageDocument::loadNodedataFromDocument(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        Ferrow::Trace::error("JSONStorageDocument::loadNodedataFromFile # %s", error.errorString().toUtf8().constData());
        return false;
    }
    return loadNodedataFromJSON(document.object());
}

// The metadata comes first so that a too new version stops the load before any node is read.
// nodeTypes must be set beforehand, as neither step sets it.
bool JSONStorageDocument::load()
{
    return loadMetadataFromFile(true) && loadNodedataFromFile();
}

QJsonObject JSONStorageDocument::compressedJSONToObject(const QByteArray& compressed)
{
    QJsonParseError error;
    // qUncompress expects the format of qCompress, with the unpacked length in four bytes before
    // the zlib data. Damaged input gives empty bytes, which the parser reports as an error.
    const QJsonDocument document = QJsonDocument::fromJson(qUncompress(compressed), &error);
    if (error.error != QJsonParseError::NoError) {
        Ferrow::Trace::error("JSONStorageDocument::compressedJSONToObject # \"%s\"",
                             error.errorString().toUtf8().constData());
        return {};
    }
    return document.object();
}

// Collects the asset ids from the stored file without building nodes, looking only at the types
// and attribute names listed in assetAttributes. Changes not yet written are not seen.
void JSONStorageDocument::scanNodeAssetsFromFile()
{
    nodeAssetIds.clear();
    nodeAssetsStale = false;
    JSONAssetValueReader reader;
    // Read node by node from the mapped file where the one-pass reader takes the text, so that a large
    // canvas's text is neither copied nor held as a JSON document.
    const QString path = nodedataFilename();
    QFile file(chosenFile(path));
    uchar* mapped = nullptr;
    // The size is passed on as an int, so a larger file is not mapped; that case, an empty file
    // and a failed mapping go through loadFile.
    if (file.open(QIODevice::ReadOnly) && file.size() > 0 && file.size() <= std::numeric_limits<int>::max())
        mapped = file.map(0, file.size());
    // fromRawData does not copy: the text points into the mapping, which must therefore stay until
    // the last use of the text on either way out.
    const QByteArray text = mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), int(file.size()))
                                   : loadFile(path);
    const std::optional<QByteArray> read = JSONNodeTextReader::read(text, [&](JSONStorageNode::ObjectFields& node) {
        const auto names = assetAttributes.constFind(node.type);
        if (names == assetAttributes.constEnd())
            return true;
        for (const JSONStorageAttribute::ObjectFields& attribute : node.attributes)
            if (names->contains(attribute.name) && !attribute.value.isEmpty())
                if (const auto assetId = reader.read(attribute.value))
                    nodeAssetIds.insert(*assetId);
        return true;
    });
    if (read) {
        if (mapped)
            file.unmap(mapped);
        return;
    }
    // The one-pass reader may have added ids before it gave up, so the second pass starts from an
    // empty set.
    nodeAssetIds.clear();
    const QJsonArray list = QJsonDocument::fromJson(text).object().value(QStringLiteral("nodes")).toArray();
    for (const QJsonValue& element : list) {
        const QJsonObject node = element.toObject();
        const auto names = assetAttributes.constFind(bytes(node, "type"));
        if (names == assetAttributes.constEnd())
            continue;
        for (const QJsonValue& attribute : node.value(QStringLiteral("attributes")).toArray()) {
            const QJsonObject attributeObject = attribute.toObject();
            if (!names->contains(bytes(attributeObject, "name")))
                continue;
            // Still base64 here, whereas the attribute fields of the one-pass reader already hold
            // the decoded bytes.
            const QByteArray value = QByteArray::fromBase64(bytes(attributeObject, "value"));
            if (value.isEmpty())
                continue;
            if (const auto assetId = reader.read(value))
                nodeAssetIds.insert(*assetId);
        }
    }
    if (mapped)
        file.unmap(mapped);
}

// The version a document reaches after its last migration. A type without migrations gives 0, so
// loadMetadataFromJSON then refuses any stored version above 0 when it checks.
int32_t JSONStorageDocument::currentJSONVersion(const QByteArray& documentType)
{
    const auto list = JSONMigrations::instance().documentMigrations(documentType);
    return list ? list->lastMigrationVersion() : 0;
}

} // namespace Korrin

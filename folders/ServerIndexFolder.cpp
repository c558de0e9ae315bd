#include "folders/ServerIndexFolder.h"

#include "folders/CopyState.h"
#include "folders/ServerIndexRootFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/NodeTransaction.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "futures/Collect.h"
#include "futures/Promise.h"

#include <QSet>

#include <stdexcept>

namespace Brevia {

namespace {

QString lowerTrimmed(const QString& name)
{
    return name.trimmed().toLower();
}

bool startsWithTrash(const QByteArray& name)
{
    return name.startsWith("trash");
}

QByteArray kindOfFolder(const QByteArray& name)
{
    if (startsWithTrash(name))
        return QByteArrayLiteral("trash");
    bool ok = false;
    const qulonglong number = name.toULongLong(&ok, 10);
    return ok && number != 0 ? QByteArrayLiteral("home") : QByteArrayLiteral("folder");
}

} // namespace

ServerIndexFolder::ServerIndexFolder(ServerIndexRootFolder* root, std::shared_ptr<Folder> parent,
                                     Quillon::ServerIndexFolder* node)
    : Folder(std::move(parent), QString())
    , m_root(root)
    , m_node(node)
{
    setName(node->name());
    for (Ostrel::Attribute* child : node->attributes()) {
        if (auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(child)) {
            if (canvas->isAdded())
                canvasAdded(canvas);
        } else if (auto* folder = dynamic_cast<Quillon::ServerIndexFolder*>(child)) {
            if (folder->isAdded())
                folderAdded(folder);
        }
    }
    node->addListener(this, [this](Ostrel::Attribute*, int) { m_node = nullptr; }, Ostrel::Attribute::ROLE_DELETE);
}

ServerIndexFolder::~ServerIndexFolder()
{
    // Only an expired entry is this object's own: a live one belongs to the object that replaced it.
    if (m_root && !m_root->isBeingDestroyed() && !m_root->findFromCache(name()))
        m_root->removeFromCache(name());
    clearFolder();
}

std::shared_ptr<ServerIndexFolder> ServerIndexFolder::create(ServerIndexRootFolder* root, std::shared_ptr<Folder> parent,
                                                             Quillon::ServerIndexFolder* node)
{
    if (std::shared_ptr<ServerIndexFolder> cached = root->findFromCache(node))
        return cached;
    auto folder = std::make_shared<ServerIndexFolder>(root, std::move(parent), node);
    root->addToCache(folder);
    return folder;
}

QString ServerIndexFolder::folderTitle() const
{
    return m_node ? m_node->folderName.value() : QString();
}

bool ServerIndexFolder::isValid() const
{
    return asElement() != nullptr;
}

QList<Folder::Entry> ServerIndexFolder::cachedEntries() const
{
    return m_entries.values();
}

boost::optional<Folder::Entry> ServerIndexFolder::entry(const QString& id) const
{
    const auto found = m_entries.constFind(id.toUtf8());
    if (found == m_entries.constEnd())
        return boost::none;
    return *found;
}

std::shared_ptr<Folder> ServerIndexFolder::subfolder(const QString& id, bool)
{
    const boost::optional<Entry> found = entry(id);
    if (!found || found->type != Entry::FolderEntry)
        return nullptr;
    auto* node = dynamic_cast<Quillon::ServerIndexFolder*>(*found->element);
    if (!node)
        return nullptr;
    if (std::shared_ptr<ServerIndexFolder> cached = m_root->findFromCache(node))
        return cached;
    return create(m_root, shared_from_this(), node);
}

QUrl ServerIndexFolder::url() const
{
    QStringList titles;
    for (std::shared_ptr<const Folder> folder = shared_from_this(); folder; folder = folder->parentFolder())
        titles.prepend(folder->folderTitle());
    return QUrl(titles.join(QLatin1Char('/')), QUrl::TolerantMode);
}

Korrin::Element* ServerIndexFolder::asElement() const
{
    return m_node;
}

bool ServerIndexFolder::isTrash() const
{
    return startsWithTrash(name());
}

bool ServerIndexFolder::isTrashOrInsideTrash() const
{
    if (isTrash())
        return true;
    for (std::shared_ptr<Folder> folder = parentFolder(); folder; folder = folder->parentFolder()) {
        if (startsWithTrash(folder->name()))
            return true;
    }
    return false;
}

bool ServerIndexFolder::supportsTrash() const
{
    return true;
}

void ServerIndexFolder::storeEntry(const QByteArray& id, Entry entry, const QByteArray& event)
{
    const int32_t type = entry.type;
    m_entries.insert(id, std::move(entry));
    sendEntryEvent(event, id, type);
}

void ServerIndexFolder::eraseEntry(const QByteArray& id, int32_t type)
{
    m_entries.remove(id);
    sendEntryEvent("entry-erased", id, type);
}

void ServerIndexFolder::folderAdded(Quillon::ServerIndexFolder* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    storeEntry(child->name(), makeFolderEntry(child), "entry-added");
}

void ServerIndexFolder::folderChanged(Quillon::ServerIndexFolder* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    storeEntry(child->name(), makeFolderEntry(child), "entry-changed");
}

void ServerIndexFolder::folderErased(Quillon::ServerIndexFolder* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    eraseEntry(child->name(), Entry::FolderEntry);
}

void ServerIndexFolder::canvasAdded(Quillon::CanvasDocument* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    storeEntry(child->name(), makeCanvasEntry(child), "entry-added");
}

void ServerIndexFolder::canvasChanged(Quillon::CanvasDocument* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    storeEntry(child->name(), makeCanvasEntry(child), "entry-changed");
}

void ServerIndexFolder::canvasErased(Quillon::CanvasDocument* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    eraseEntry(child->name(), Entry::CanvasEntry);
}

Folder::Entry ServerIndexFolder::makeCanvasEntry(Quillon::CanvasDocument* canvas)
{
    Entry entry;
    entry.id = QString::fromUtf8(canvas->name());
    entry.title = canvas->canvasName.value();
    entry.element = Ostrel::WeakNodePtrT<Korrin::Element>(canvas);
    entry.documentInfo = canvas->documentInfo();
    entry.type = Entry::CanvasEntry;
    entry.size = canvas->size.value();
    entry.modified = canvas->modified.value();
    entry.kind = QByteArrayLiteral("file");
    return entry;
}

Folder::Entry ServerIndexFolder::makeFolderEntry(Quillon::ServerIndexFolder* folder)
{
    Entry entry;
    entry.id = QString::fromUtf8(folder->name());
    entry.title = folder->folderName.value().simplified();
    entry.element = Ostrel::WeakNodePtrT<Korrin::Element>(folder);
    entry.type = Entry::FolderEntry;
    entry.kind = kindOfFolder(folder->name());
    entry.isHome = entry.kind == "home";
    return entry;
}

std::shared_ptr<Korrin::ClientToServerConnection> ServerIndexFolder::connection() const
{
    if (!m_node)
        return nullptr;
    const std::shared_ptr<Korrin::DocumentConnection> document = m_node->documentConnection();
    return document ? document->connection() : nullptr;
}

std::shared_ptr<ServerIndexRootFolder> ServerIndexFolder::root() const
{
    return std::dynamic_pointer_cast<ServerIndexRootFolder>(const_cast<ServerIndexFolder*>(this)->rootFolder());
}

std::shared_ptr<Korrin::ClientToServerConnection> ServerIndexFolder::getFolderConnection(const std::shared_ptr<Folder>& folder)
{
    const std::shared_ptr<ServerIndexRootFolder> root = ServerIndexRootFolder::findRoot(folder);
    if (!root) {
        Ferrow::Trace::error("Can't get server index root for the target folder %s",
                             qPrintable(folder ? folder->folderName() : QString()));
        return nullptr;
    }
    return root->connection();
}

void ServerIndexFolder::clearFolder()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_node)
        m_node->removeListeners(this);
    m_node = nullptr;
}

void ServerIndexFolder::detachRoot()
{
    m_root = nullptr;
}

// ---- Name rules ----

bool ServerIndexFolder::isUniqueName(const Quillon::ServerIndexFolder& node, int32_t type, const QString& name)
{
    const QString wanted = lowerTrimmed(name);
    if (type == Entry::CanvasEntry)
        return !node.lowerCaseCanvasNames().contains(wanted);
    if (type == Entry::FolderEntry)
        return !node.lowerCaseFolderNames().contains(wanted);
    return true;
}

bool ServerIndexFolder::isUniqueName(const std::shared_ptr<Folder>& folder, int32_t type, const QString& name)
{
    const QString wanted = lowerTrimmed(name);
    for (const Entry& entry : folder->cachedEntries()) {
        if (entry.type == type && lowerTrimmed(entry.title) == wanted)
            return false;
    }
    return true;
}

namespace {

QString uniqueAmong(const QSet<QString>& used, const QString& name, Folder::UniqueNameType style,
                    const std::shared_ptr<CopyState>& state)
{
    const auto isFree = [&](const QString& candidate) {
        return !used.contains(candidate.toLower()) && !(state && state->isNameReserved(candidate));
    };
    if (isFree(name))
        return name;
    const QString unique = Folder::makeUniqueName(name, isFree, style);
    if (state)
        state->reserveName(unique);
    return unique;
}

} // namespace

QString ServerIndexFolder::makeUniqueName(const Quillon::ServerIndexFolder& node, int32_t type, const QString& name,
                                          UniqueNameType style, const std::shared_ptr<CopyState>& state)
{
    QString trimmed = name.trimmed();
    QSet<QString> used;
    if (type == Entry::CanvasEntry)
        used = node.lowerCaseCanvasNames();
    else if (type == Entry::FolderEntry)
        used = node.lowerCaseFolderNames();
    if (trimmed.isEmpty()) {
        if (type == Entry::CanvasEntry)
            trimmed = QStringLiteral("New canvas");
        else if (type == Entry::FolderEntry)
            trimmed = QStringLiteral("New folder");
        else if (type == 0)
            trimmed = QStringLiteral("New");
    }
    return uniqueAmong(used, trimmed, style, state);
}

QString ServerIndexFolder::makeUniqueName(const std::shared_ptr<Folder>& folder, int32_t type, const QString& name,
                                          UniqueNameType style, const std::shared_ptr<CopyState>& state)
{
    if (const auto serverFolder = std::dynamic_pointer_cast<ServerIndexFolder>(folder)) {
        if (serverFolder->node())
            return makeUniqueName(*serverFolder->node(), type, name, style, state);
    }
    QSet<QString> used;
    for (const Entry& entry : folder->cachedEntries()) {
        if (entry.type == type)
            used.insert(lowerTrimmed(entry.title));
    }
    return uniqueAmong(used, name, style, state);
}

Quillon::CanvasDocument* ServerIndexFolder::canvasByTitle(const std::shared_ptr<Folder>& folder, const QString& title)
{
    for (const Entry& entry : folder->cachedEntries()) {
        if (entry.type != Entry::CanvasEntry || !compareNames(entry.title, title))
            continue;
        if (auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(*entry.element))
            return canvas;
    }
    return nullptr;
}

} // namespace Brevia

/*
 * Gives a folder neutral answers (empty lists, null pointers, futures that fail) and builds the
 * tree helpers on top of them. Walks upward follow parentFolder(); searches downward read
 * cachedEntries() and open children through subfolder(), so they see only what is cached. Titles
 * are matched through compareNames(), ids exactly.
 */
#include "folders/Folder.h"

#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"

#include <QRegularExpression>

#include <stdexcept>

namespace Brevia {

namespace {

// Group 1 is the base and group 2 the number, which is empty for a plain "Plan copy". One compiled
// pattern is kept per thread.
const QRegularExpression& copyPattern()
{
    thread_local const QRegularExpression pattern(QStringLiteral("^(.+) copy(?: (\\d+))?$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Needs the space and digits in brackets: "Plan (2)" gives "Plan" and "2", while "Plan(2)" and
// "Plan (a)" do not match.
const QRegularExpression& numberedPattern()
{
    thread_local const QRegularExpression pattern(QStringLiteral("^(.+) \\((\\d+)\\)$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

// The parent is held by a strong pointer, so a folder keeps its whole chain of ancestors alive; a
// parent that owns its children the same way would form a cycle.
Folder::Folder(std::shared_ptr<Folder> parent, const QString& name)
    : Ostrel::Node(nullptr, name.toUtf8())
    , m_parent(std::move(parent))
{
    eventAddOut("entry-added");
    eventAddOut("entry-erased");
    eventAddOut("entry-changed");
}

Folder::~Folder() = default;

QString Folder::folderName() const
{
    const QByteArray& bytes = name();
    if (bytes.isNull())
        return QString();
    // The name ends at the first zero byte; whatever follows it is dropped before decoding.
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

QString Folder::folderTitle() const
{
    return folderName();
}

bool Folder::isValid() const
{
    return true;
}

Futures::Future<QList<Folder::Entry>> Folder::asyncEntries() const
{
    return Futures::makeFuture(cachedEntries());
}

QList<Folder::Entry> Folder::cachedEntries() const
{
    return {};
}

boost::optional<Folder::Entry> Folder::entry(const QString&) const
{
    return boost::none;
}

std::shared_ptr<Folder> Folder::subfolder(const QString&, bool)
{
    return nullptr;
}

Futures::Future<Futures::Unit> Folder::notImplemented() const
{
    // The failure travels inside the future, so callers must handle it there; nothing is thrown at
    // the call.
    return Futures::makeFuture<Futures::Unit>(std::logic_error("Not implemented"));
}

Futures::Future<Futures::Unit> Folder::eraseEntryRecursively(const QString&, DeleteType, const PasswordRequestCallback&)
{
    FERROW_ASSERT_MAIN_THREAD();
    return notImplemented();
}

Futures::Future<Futures::Unit> Folder::moveTo(const std::shared_ptr<Folder>&, const QList<Entry>&,
                                              const PasswordRequestCallback&, ConflictResolutionStrategy)
{
    FERROW_ASSERT_MAIN_THREAD();
    return notImplemented();
}

Futures::Future<Futures::Unit> Folder::copyTo(const std::shared_ptr<Folder>& target, const QList<Entry>& entries,
                                              const PasswordRequestCallback& passwordRequest,
                                              ConflictResolutionStrategy strategy)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The qualified call stays with this class's moveTo(), which fails, so a subclass's own
    // moveTo() can never run here and turn a copy into a move.
    return Folder::moveTo(target, entries, passwordRequest, strategy);
}

Futures::Future<Futures::Unit> Folder::changeTitle(const QString&, const QString&, const PasswordRequestCallback&)
{
    FERROW_ASSERT_MAIN_THREAD();
    return notImplemented();
}

Futures::Future<std::shared_ptr<Folder>> Folder::createSubfolder(const QString&)
{
    FERROW_ASSERT_MAIN_THREAD();
    return Futures::makeFuture<std::shared_ptr<Folder>>(std::logic_error("Not implemented"));
}

QUrl Folder::url() const
{
    return QUrl();
}

Korrin::Element* Folder::asElement() const
{
    return nullptr;
}

bool Folder::isTrash() const
{
    return false;
}

bool Folder::isTrashOrInsideTrash() const
{
    return false;
}

bool Folder::supportsTrash() const
{
    return false;
}

Korrin::Element* Folder::asCanvasElement() const
{
    return nullptr;
}

void Folder::refreshContents() {}

std::shared_ptr<Folder> Folder::parentFolder() const
{
    return m_parent;
}

void Folder::setMessage(MessageType type, const QString& text)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Setting the same type and text again raises no signal. Otherwise both fields are stored
    // first, so listeners already read the new message.
    if (type == m_messageType && text == m_message)
        return;
    m_messageType = type;
    m_message = text;
    messageChanged.raise();
}

bool Folder::hasAncestor(const std::shared_ptr<Folder>& folder) const
{
    // Starts at the parent, so a folder does not count as its own ancestor, and a null argument
    // gives false.
    for (std::shared_ptr<Folder> current = parentFolder(); current; current = current->parentFolder()) {
        if (current == folder)
            return true;
    }
    return false;
}

std::shared_ptr<Folder> Folder::rootFolder()
{
    // Requires that a shared_ptr already owns this folder, so it cannot be called from a
    // constructor. A folder without a parent is its own root.
    std::shared_ptr<Folder> current = shared_from_this();
    while (std::shared_ptr<Folder> parent = current->parentFolder())
        current = std::move(parent);
    return current;
}

boost::optional<Folder::Entry> Folder::entryByTitle(const std::shared_ptr<Folder>& folder, const QString& title,
                                                    int32_t type)
{
    // Type 0 accepts every type; the first match in list order wins.
    for (const Entry& entry : folder->cachedEntries()) {
        if (compareNames(entry.title, title) && (type == 0 || entry.type == type))
            return entry;
    }
    return boost::none;
}

std::shared_ptr<Folder> Folder::subfolderByTitle(const std::shared_ptr<Folder>& folder, const QString& title)
{
    for (const Entry& entry : folder->cachedEntries()) {
        // The first folder with a matching title decides, even if subfolder() returns null for it.
        if (entry.type == Entry::FolderEntry && compareNames(entry.title, title))
            return folder->subfolder(entry.id, true);
    }
    return nullptr;
}

// Returns the folder that holds the canvas, not the canvas itself. This folder's own canvases are
// checked before any subfolder is entered, depth first. Null can also mean that the branch with
// the canvas is not cached.
std::shared_ptr<Folder> Folder::findEntry(const std::shared_ptr<Folder>& folder, const QByteArray& id)
{
    const QString wanted = QString::fromUtf8(id);
    const QList<Entry> entries = folder->cachedEntries();
    for (const Entry& entry : entries) {
        if (entry.type == Entry::CanvasEntry && entry.id == wanted)
            return folder;
    }
    for (const Entry& entry : entries) {
        if (entry.type != Entry::FolderEntry)
            continue;
        if (std::shared_ptr<Folder> sub = folder->subfolder(entry.id, false)) {
            if (std::shared_ptr<Folder> found = findEntry(sub, id))
                return found;
        }
    }
    return nullptr;
}

bool Folder::compareNames(const QString& a, const QString& b)
{
    return a.trimmed().toLower() == b.trimmed().toLower();
}

// Returns the name unchanged if it is free, otherwise counts upward until isFree accepts a
// candidate; an isFree that never does would loop forever. For CopyName, "Plan" tries "Plan copy",
// then "Plan copy 2"; "Plan copy 3" goes on with "Plan copy 4". In the other style "Plan (2)"
// leads to "Plan (3)".
QString Folder::makeUniqueName(const QString& name, const std::function<bool(const QString&)>& isFree,
                               UniqueNameType style)
{
    if (isFree(name))
        return name;
    const QRegularExpressionMatch match =
        (style == CopyName ? copyPattern() : numberedPattern()).match(name);
    QString base = name;
    qint64 first = 1;
    if (match.hasMatch()) {
        base = match.captured(1);
        // A missing number, or one too large for 64 bits, converts to 0, so counting starts at 1.
        first = match.captured(2).toLongLong() + 1;
    }
    for (qint64 i = first;; ++i) {
        QString next;
        // The number is filled in before the base, so a "%1" inside a user's title stays plain
        // text.
        if (style == CopyName)
            next = i == 1 ? QStringLiteral("%1 copy").arg(base) : QStringLiteral("%2 copy %1").arg(i).arg(base);
        else
            next = QStringLiteral("%2 (%1)").arg(i).arg(base);
        if (isFree(next))
            return next;
    }
}

void Folder::sendEntryEvent(const QByteArray& event, const QByteArray& id, int32_t type)
{
    // Receivers must read the id first and then the type, in the order written here.
    Ferrow::BinaryData payload;
    payload.writeString(id);
    payload.writeInt32(type);
    eventSend(event, payload);
}

} // namespace Brevia

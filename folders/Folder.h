#pragma once

#include "client/Element.h"
#include "core/DocumentPasswordType.h"

#include "ferrow/TimeStamp.h"
#include "futures/Future.h"
#include "ostrel/Event.h"
#include "ostrel/Node.h"
#include "ostrel/WeakNodePtrT.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <boost/optional.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace Korrin {
class DocumentInfo;
} // namespace Korrin

namespace Brevia {

// One folder of the folder tree: its entries (canvases and sub-folders), look-ups by title and id, its
// ancestors, a status message for its users and the asynchronous operations that a folder kind supplies.
// Entry changes are sent as the node events "entry-added", "entry-erased" and "entry-changed" (payload: the
// entry id as a zero-terminated string, then the entry type as a 32-bit integer). Always owned by a shared
// pointer; each folder holds its parent. Main thread only.
class Folder : public Ostrel::Node, public std::enable_shared_from_this<Folder>
{
public:
    enum MessageType : int32_t { NoMessage = 0, ErrorMessage = 1 };
    // Any value other than DeletePermanently moves to the trash.
    enum DeleteType : int32_t { MoveToTrash = 0, DeletePermanently = 1 };
    enum ConflictResolutionStrategy : int32_t { Cancel = 0, Skip = 1, Replace = 2, KeepBoth = 3 };
    enum UniqueNameType : int32_t { CopyName = 0, NumberedName = 1 };
    // Any value other than PasswordGiven means that no password is given.
    enum PasswordResponseType : int32_t { PasswordGiven = 0 };

    // One entry of a folder, copied by value.
    struct Entry
    {
        enum Type : int32_t { CanvasEntry = 1, FolderEntry = 2 };

        QString id;
        QString title;
        Ostrel::WeakNodePtrT<Korrin::Element> element;
        std::shared_ptr<Korrin::DocumentInfo> documentInfo;
        int32_t type = 0;
        uint64_t size = 0;
        Ferrow::TimeStamp modified;
        // "file", "folder", "home" or "trash".
        QByteArray kind;
        bool isHome = false;
    };

    using PasswordResponder = std::function<void(const std::shared_ptr<Korrin::DocumentInfo>&, PasswordResponseType,
                                                 const QString&, Korrin::DocumentPasswordType)>;
    // Called once with the protected canvases; the caller answers each through the responder. Empty: the
    // caller cannot supply passwords.
    using PasswordRequestCallback =
        std::function<void(const QList<std::shared_ptr<Korrin::DocumentInfo>>&, const PasswordResponder&)>;

    Folder(std::shared_ptr<Folder> parent, const QString& name);
    ~Folder() override;

    virtual QString folderName() const;
    virtual QString folderTitle() const;
    virtual bool isValid() const;
    virtual Futures::Future<QList<Entry>> asyncEntries() const;
    virtual QList<Entry> cachedEntries() const;
    virtual boost::optional<Entry> entry(const QString& id) const;
    virtual std::shared_ptr<Folder> subfolder(const QString& id, bool byTitle);
    virtual Futures::Future<Futures::Unit> eraseEntryRecursively(const QString& id, DeleteType deleteType,
                                                                 const PasswordRequestCallback& passwordRequest);
    virtual Futures::Future<Futures::Unit> moveTo(const std::shared_ptr<Folder>& target, const QList<Entry>& entries,
                                                  const PasswordRequestCallback& passwordRequest,
                                                  ConflictResolutionStrategy strategy);
    virtual Futures::Future<Futures::Unit> copyTo(const std::shared_ptr<Folder>& target, const QList<Entry>& entries,
                                                  const PasswordRequestCallback& passwordRequest,
                                                  ConflictResolutionStrategy strategy);
    virtual Futures::Future<Futures::Unit> changeTitle(const QString& id, const QString& title,
                                                       const PasswordRequestCallback& passwordRequest);
    virtual Futures::Future<std::shared_ptr<Folder>> createSubfolder(const QString& title);
    virtual QUrl url() const;
    virtual Korrin::Element* asElement() const;
    virtual bool isTrash() const;
    virtual bool isTrashOrInsideTrash() const;
    virtual bool supportsTrash() const;
    virtual Korrin::Element* asCanvasElement() const;
    virtual void refreshContents();
    virtual std::shared_ptr<Folder> parentFolder() const;

    // Stores the message and raises messageChanged once, when the type or the text changed.
    void setMessage(MessageType type, const QString& text);
    MessageType messageType() const { return m_messageType; }
    const QString& message() const { return m_message; }
    // Whether folder is a proper ancestor of this folder.
    bool hasAncestor(const std::shared_ptr<Folder>& folder) const;
    // The topmost folder of the parent chain; this folder when it has none.
    std::shared_ptr<Folder> rootFolder();

    // The first cached entry whose title equals title by compareNames and, when type is not 0, of that type.
    static boost::optional<Entry> entryByTitle(const std::shared_ptr<Folder>& folder, const QString& title,
                                               int32_t type = 0);
    static std::shared_ptr<Folder> subfolderByTitle(const std::shared_ptr<Folder>& folder, const QString& title);
    // The folder at or below folder that holds the canvas with that id; its own canvases first.
    static std::shared_ptr<Folder> findEntry(const std::shared_ptr<Folder>& folder, const QByteArray& id);

    // Equal after trimming, without regard to case.
    static bool compareNames(const QString& a, const QString& b);
    // name when isFree accepts it, else the first free name of the style ("Plan copy", "Plan copy 2";
    // "Plan (1)").
    static QString makeUniqueName(const QString& name, const std::function<bool(const QString&)>& isFree,
                                  UniqueNameType style);

    Ostrel::Event<> messageChanged;
    // Raised by the root folder when the server's settings, and with them its title, arrived.
    Ostrel::Event<> titleChanged;

protected:
    // Sends one of the three entry events with its payload.
    void sendEntryEvent(const QByteArray& event, const QByteArray& id, int32_t type);

private:
    Futures::Future<Futures::Unit> notImplemented() const;

    std::shared_ptr<Folder> m_parent;
    MessageType m_messageType = NoMessage;
    QString m_message;
};

} // namespace Brevia

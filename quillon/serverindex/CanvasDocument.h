#pragma once

#include "quillon/elements/AssetFile.h"
#include "quillon/serverindex/ServerIndexNode.h"

#include "ferrow/TimeStamp.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "zephrin/SizeT.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Ferrow {
class BinaryData;
} // namespace Ferrow

namespace Korrin {
class DocumentConnection;
class DocumentInfo;
class Documents;
} // namespace Korrin

namespace Quillon {

class CanvasDocumentDb;

// The entry of one canvas in the server index. Once it carries a canvas id inside a connected document it
// registers with the process-wide registry under its connection, follows the canvas in the connection's
// document list, copies the list's name, state, password flags, size and times onto the user layer of its
// own attributes, and is announced to the index with them. Its access adds the link permission to the
// node rule. Main thread only.
class CanvasDocument : public ServerIndexNode
{
public:
    CanvasDocument();
    ~CanvasDocument() override;

    // "canvas-id" as UTF-8.
    QByteArray canvasId() const;
    // The node name of the folder that holds the entry; empty without one.
    QByteArray folderId() const;
    // "link-permission" in any letter case: "none", "view", "edit"; everything else is None.
    Korrin::Permission parsedLinkPermissions() const;
    // The higher of the link permission and the node rule.
    Korrin::Permission resolveAccess(const User* user) const override;
    // Follows the canvas's document-list entry (empty: none); a new entry announces this one.
    void setDocumentInfo(const std::shared_ptr<Korrin::DocumentInfo>& info);

    void initialize(Korrin::DocumentConnection& connection) override;

    // The server time of the last change of "preview".
    Ferrow::TimeStamp previewChangedAt() const { return m_previewChangedAt; }
    // The connection under which the entry is registered, 0 before it is.
    uint32_t connectionId() const { return m_connectionId; }
    const std::shared_ptr<CanvasDocumentDb>& registry() const { return m_registry; }
    const std::shared_ptr<Korrin::DocumentInfo>& documentInfo() const { return m_documentInfo; }

    AssetFile preview{this, "preview"};
    Ostrel::AttributeT<QString> linkPermission{this, "link-permission"};
    Ostrel::AttributeT<QString> canvasName{this, "canvas-name"};
    Ostrel::AttributeT<bool> demoCanvas{this, "demo-canvas", false};
    Ostrel::AttributeT<bool> hasMainPassword{this, "has-main-password", false};
    Ostrel::AttributeT<bool> hasAccessPassword{this, "has-access-password", false};
    Ostrel::AttributeT<unsigned long> size{this, "size", 0};
    Ostrel::AttributeT<Ferrow::TimeStamp> created{this, "created"};
    Ostrel::AttributeT<Ferrow::TimeStamp> modified{this, "modified"};
    // What a client asks for when it creates a canvas through a new entry.
    Ostrel::AttributeT<QString> initialMainPassword{this, "initial-main-password"};
    Ostrel::AttributeT<QString> initialAccessPassword{this, "initial-access-password"};
    Ostrel::AttributeT<Zephrin::SizeT<float>> newResolution{this, "new-resolution", {-1.0f, -1.0f}, "new-width",
                                                            "new-height"};
    Ostrel::AttributeT<QString> canvasIdValue{this, "canvas-id"};

protected:
    void onChanged(ServerIndex& index) override;
    void onAdded(ServerIndex& index) override;
    void onReparented(ServerIndex& index, const QByteArray& oldParentId) override;
    void onErased(ServerIndex& index, ServerIndexFolder* parent) override;

private:
    void canvasIdChanged();
    void unregister();
    void previewChanged();
    void linkPermissionChanged();
    void documentListed(const Ferrow::BinaryData& payload, bool added);
    // Copies one document-list attribute (a row of the copy table) onto the user layer.
    void copyFromDocumentInfo(size_t row);
    void dropDocumentInfoListeners();

    Ferrow::TimeStamp m_previewChangedAt;
    uint32_t m_connectionId = 0;
    std::shared_ptr<CanvasDocumentDb> m_registry;
    std::shared_ptr<Korrin::DocumentInfo> m_documentInfo;
    // The connection's document list, held weakly, and this entry's two listeners on it.
    std::weak_ptr<Korrin::Documents> m_documents;
    int64_t m_documentAddedListener = 0;
    int64_t m_documentRemovedListener = 0;
};

} // namespace Quillon

/*
 * Gives a remote desktop widget its starting size and title, copies its attributes from another
 * such widget and looks up the asset that its content id names.
 */
#include "quillon/elements/RdpConnection.h"

#include "quillon/elements/Asset.h"
#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

#include "client/DocumentConnection.h"

#include "zephrin/Vector2T.h"

namespace Quillon {

RdpConnection::RdpConnection() : CanvasItem(0)
{
    size.set(Zephrin::Vector2T<float>(1920.0f, 1080.0f), Ostrel::Attribute::DEFAULT);
}

bool RdpConnection::copyValues(const CanvasElement& other)
{
    // Checked before the base step, so an element of another kind changes nothing here.
    const auto* rdp = dynamic_cast<const RdpConnection*>(&other);
    if (!rdp)
        return false;
    const bool copied = CanvasItem::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(connectionName, rdp->connectionName);
    copyAttributeIfDefinedOnUserLayer(hostSite, rdp->hostSite);
    copyAttributeIfDefinedOnUserLayer(contentId, rdp->contentId);
    copyAttributeIfDefinedOnUserLayer(title, rdp->title);
    // Reports the base step alone; the four attributes above are handled whatever it returned.
    return copied;
}

QString RdpConnection::uiTitleDefault() const
{
    return QStringLiteral("RDP connection");
}

Asset* RdpConnection::asset() const
{
    const QByteArray id = contentId.value().toUtf8();
    if (id.isEmpty())
        return nullptr;
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    if (!document)
        return nullptr;
    // An id that belongs to an element of another kind becomes null through the cast.
    return dynamic_cast<Asset*>(document->findElementByGuid(id));
}

} // namespace Quillon

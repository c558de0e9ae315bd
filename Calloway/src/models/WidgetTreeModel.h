#pragma once

#include "Calloway/models/TreeTextCache.h"
#include "Calloway/models/WidgetTreeModelFilter.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/User.h"
#include "ferrow/ColorPMA.h"
#include "futures/Future.h"
#include "ostrel/Node.h"
#include "zephrin/SizeT.h"
#include "zephrin/Vector2T.h"

#include <QJsonObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

namespace Korrin {
class DocumentConnection;
class Element;
class NodeTransaction;
} // namespace Korrin

namespace Quillon {
class Anchor;
class Annotation;
class Asset;
class AssetFile;
class Browser;
class CanvasBackground;
class CanvasItem;
class Connector;
class Folder;
class IPVideoStream;
class ImageAsset;
class Note;
class PDFAsset;
class RdpConnection;
class ScreenShareStream;
class SharedCanvas;
class Table;
class VideoAsset;
enum class PlaybackState : int32_t;
} // namespace Quillon

namespace Calloway {

class ModelHost;
class ConnectionOwner;
class UploadSource;

// The REST model of one canvas's widgets, read from the caller's subscribed copy of the canvas: one
// widget, the widgets of a kind, a node's annotations and an asset widget's file, and streams of their
// changes. Its reads of one widget and of the lists answer the same for every caller, so the registry
// also gives it the plain reads of further callers of the canvas that hold no model of it. The canvas is watched only while a stream is open. Always held by a shared pointer, since its
// node base is the receiver of its listeners and hands out the weak pointer that guards the others.
// Main thread only.
class WidgetTreeModel : public DocumentModel, public Ostrel::Node {
public:
    WidgetTreeModel(ModelHost& client, std::shared_ptr<ConnectionOwner> connectionOwner, const Korrin::User& user,
                    std::shared_ptr<Korrin::DocumentConnection> documentConnection);
    ~WidgetTreeModel() override;

    void setActingUser(const Korrin::User& user) override { m_actingUser = user; }
    const Korrin::User& actingUser() const override { return m_actingUser; }
    QString docId() const override;
    QByteArray docType() const override;
    bool hasUploadingAssets() const override;
    bool hasBeenArchived() const override;
    bool hasSubscribers() const override { return !m_subscriptions.empty(); }
    // The subscription's view-only state was the caller's right when it began; the server follows later
    // changes of the right, and so do this model's refusals.
    void setEditable(bool editable) override;
    bool hasSubscriber(int requestId) const override { return m_subscriptions.count(requestId) > 0; }
    std::set<int> subscribers() const override;

    void getElementList(const Request& request, std::type_index elementType, const QVariantMap& parameters) override;
    void subscribeElementList(const Request& request, std::type_index elementType,
                              const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getElement(const Request& request, std::type_index elementType, const QString& elementId,
                    const QVariantMap& parameters) override;
    void subscribeElement(const Request& request, std::type_index elementType, const QString& elementId,
                          const QVariantMap& parameters) override;
    void getAsset(const Request& request, std::type_index elementType, const QString& elementId) override;
    void createElement(const Request& request, std::type_index elementType, const QVariantMap& parameters) override;
    void setElement(const Request& request, std::type_index elementType, const QString& elementId,
                    const QVariantMap& parameters) override;
    void deleteElement(const Request& request, std::type_index elementType, const QString& elementId,
                       const QVariantMap& parameters) override;

    // The canvas's subscribed document.
    const std::shared_ptr<Korrin::DocumentConnection>& documentConnection() const { return m_documentConnection; }
    Korrin::Element* findElement(const QString& id) const;
    Quillon::SharedCanvas* sharedCanvas() const;

    // Answers one request with the element's JSON.
    void notifySubscriberOnElement(int requestId, const Korrin::Element& element);
    // Sends the object to every stream whose filter selects the element, in ascending request id: a list
    // stream gets it inside a one-element array, a stream of one element the object itself.
    void notifySubscribersOnElement(const QByteArray& id, std::type_index type, const QJsonObject& object);
    void notifySubscribersOnElement(const Korrin::Element& element);
    void onCanvasElementChanged(const Korrin::Element& element);
    void onCanvasItemDeleted(const QByteArray& id, std::type_index type);

private:
    // The widget's JSON, sent; false (and status 3) when no element has that id and type.
    bool sendElement(int requestId, std::type_index elementType, const QString& elementId);
    // Answers with the list of the filter's elements as one text.
    void getElementListImpl(int requestId, const Filter& filter);
    // That list's text: the kept one while nothing changed, else built from the elements' kept texts.
    QByteArray elementListText(const Filter& filter);
    void addSubscription(int requestId, const Filter& filter);
    // One use of this model's counter, given back when the returned holder goes (if the model still lives).
    std::shared_ptr<void> use();
    // Widget changes (WidgetTreeModelChanges.cpp): the common keys, then those of the requested kind.
    void setWidgetImpl(int requestId, Quillon::CanvasItem& item, std::type_index type, const QVariantMap& body);
    // The refusal of a change, with its status; the new parent when the change names one.
    std::optional<QString> checkWidgetChange(Quillon::CanvasItem& item, std::type_index type, const QVariantMap& body,
                                             Quillon::CanvasItem*& newParent, int& code) const;
    void setTypeProperties(Quillon::CanvasItem& item, std::type_index type, const QVariantMap& body);
    void setVideoProperties(Quillon::VideoAsset& video, const QVariantMap& body);
    // Annotation changes (WidgetTreeModelAnnotations.cpp): the parts given, in one node transaction.
    Futures::Future<Futures::Unit> updateAnnotation(Quillon::Annotation& annotation, const std::optional<QString>& points,
                                                    const std::optional<Ferrow::ColorPMA>& lineColor,
                                                    const std::optional<int>& page);
    // The annotation branch of a change request; answered once the server took the change.
    void setAnnotation(int requestId, Korrin::Element& element, const QVariantMap& body);
    // Moves the anchor to that place in the canvas's anchor order.
    void setAnchorIndex(int64_t anchorId, uint32_t index);
    // Deletes the element through one node transaction and answers when the server has taken it.
    void deleteInTransaction(int requestId, const Korrin::Element& element);
    void notImplemented(int requestId);

    // Creation.
public:
    // The checks of a widget's change that read nothing but the widget and the request: the refusal with its
    // status, or none.
    static std::optional<QString> checkWidgetValues(const Quillon::CanvasItem& item, std::type_index type,
                                                    const QVariantMap& body, int& code);
    // Sets a widget's common keys (place, size, depth, raise, scale, pin) and, for a note, its own keys; the
    // parent and the other kinds' own keys are left to the model.
    static void setWidgetValues(Quillon::CanvasItem& item, std::type_index type, const QVariantMap& body);
    // The note a create request of the note kind makes under that parent, not attached yet: the request's
    // values read and checked as for any widget kind, then the note's own; throws the request's refusal.
    static std::unique_ptr<Quillon::Note> newNote(const QVariantMap& parameters, const Quillon::CanvasItem& parent);
    // The refusal, with its status, of a delete request of that kind for the element its id found; none when
    // the element may go.
    static std::optional<QString> checkWidgetDeletion(const Korrin::Element& element, std::type_index elementType,
                                                      const QString& elementId, int& code);
    // The page a browser created without an address shows; an absolute URL, the same for every canvas.
    static QString defaultBrowserHomePage();
    static void setDefaultBrowserHomePage(const QString& url);
    // Creates a copy of the source canvas's widget under this canvas's root from its JSON form and answers
    // the request with the copy (WidgetTreeModelClone.cpp).
    void cloneWidgetFromSource(const Request& request, const WidgetTreeModel& source, const QString& sourceWidgetId,
                               const QVariantMap& parameters);
private:
    // WidgetTreeModelCreate.cpp: reads the parameters of a widget kind and calls its constructor;
    // null for a kind it does not make; fails with std::invalid_argument for a missing mandatory parameter.
    Futures::Future<Quillon::CanvasItem*> createWidgetImpl(std::type_index type, const QVariantMap& parameters,
                                                           Quillon::CanvasItem& parent);
    // The parent of a new element: the one "parent_id" names (read only when readParentId), else the
    // canvas root, with the id it goes by. Null when there is none, after answering the request with 3.
    Korrin::Element* findNewParent(int requestId, const QVariantMap& parameters, bool readParentId, QString& parentId);
    // The annotation branch of a create request.
    void createAnnotationElement(int requestId, const QVariantMap& parameters);
    Futures::Future<Quillon::Annotation*> createAnnotation(Korrin::Element& parent, const QString& points,
                                                           const Ferrow::ColorPMA& lineColor,
                                                           const std::optional<int>& page);
    // Answers the request from the creating operation's future, holding a use of the model meanwhile.
    template <typename T>
    void replyWithElement(int requestId, Futures::Future<T*>&& created);
    // Each constructor adds one new element (an upload: its folder item and content) in one node
    // transaction and yields it once the server took it; a refused one is dropped again. A NaN size keeps
    // the class default size of the kinds that take a finite size only (WidgetTreeModelConstructors.cpp).
    Futures::Future<Quillon::Note*> createNote(Korrin::Element& parent, std::unique_ptr<Quillon::Note> note);
    // A note of those values, not attached; throws RestapiError 9 for a text colour set while it is automatic.
    static std::unique_ptr<Quillon::Note> makeNote(const Zephrin::Vector2T<float>& location, float scale, float depth,
                                                   const Zephrin::SizeT<float>& size,
                                                   const Ferrow::ColorPMA& backgroundColor, const QString& text,
                                                   const QString& title, bool pinned,
                                                   const std::optional<bool>& autoTextColor,
                                                   const std::optional<Ferrow::ColorPMA>& textColor);
    Futures::Future<Quillon::Browser*> createBrowser(Korrin::Element& parent, const Zephrin::Vector2T<float>& location,
                                                     float scale, float depth, const Zephrin::SizeT<float>& size,
                                                     const QString& url, bool pinned, bool transparentMode);
    // Throws RestapiError 1 unless the parent is the canvas root.
    Futures::Future<Quillon::Anchor*> createAnchor(Korrin::Element& parent, const Zephrin::Vector2T<float>& location,
                                                   float scale, float depth, const Zephrin::SizeT<float>& size,
                                                   const QString& name, bool pinned);
    Futures::Future<Quillon::ScreenShareStream*> createVideoInputWidget(
        Korrin::Element& parent, const Zephrin::Vector2T<float>& location, float scale, float depth,
        const Zephrin::SizeT<float>& size, const QString& source, const QString& title, const QString& hostId,
        bool pinned);
    Futures::Future<Quillon::IPVideoStream*> createIpVideo(Korrin::Element& parent,
                                                           const Zephrin::Vector2T<float>& location, float scale,
                                                           float depth, const Zephrin::SizeT<float>& size,
                                                           const QString& source, const QString& title, bool pinned);
    Futures::Future<Quillon::RdpConnection*> createRdpConnection(Korrin::Element& parent,
                                                                 const Zephrin::Vector2T<float>& location, float scale,
                                                                 float depth, const Zephrin::SizeT<float>& size,
                                                                 const QString& connectionName, const QString& title,
                                                                 bool pinned);
    Futures::Future<Quillon::Table*> createTable(Korrin::Element& parent, const Zephrin::Vector2T<float>& location,
                                                 float scale, float depth, const Zephrin::SizeT<float>& size,
                                                 const QString& title, const Zephrin::SizeT<int>& gridSize, bool pinned);
    Futures::Future<Quillon::ImageAsset*> createImageAsset(Korrin::Element& parent,
                                                           const Zephrin::Vector2T<float>& location, float scale,
                                                           float depth, const Zephrin::SizeT<float>& size,
                                                           const UploadSource& source, const QString& title,
                                                           const QString& fileName, bool pinned);
    Futures::Future<Quillon::PDFAsset*> createPDFAsset(Korrin::Element& parent, const Zephrin::Vector2T<float>& location,
                                                       float scale, float depth, const Zephrin::SizeT<float>& size,
                                                       const UploadSource& source, const QString& title,
                                                       const QString& fileName, float index, bool pinned);
    Futures::Future<Quillon::VideoAsset*> createVideoAsset(Korrin::Element& parent,
                                                           const Zephrin::Vector2T<float>& location, float scale,
                                                           float depth, const Zephrin::SizeT<float>& size,
                                                           const UploadSource& source, const QString& title,
                                                           const QString& fileName, Quillon::PlaybackState state,
                                                           float seekPosition, bool pinned);
    Futures::Future<Quillon::Note*> createNoteUpload(Quillon::Folder& folder, const Zephrin::Vector2T<float>& location,
                                                     float scale, float depth, const Zephrin::SizeT<float>& size,
                                                     const Ferrow::ColorPMA& backgroundColor, const QString& text,
                                                     const QString& title, bool pinned);
    Futures::Future<Quillon::ImageAsset*> createImageAssetUpload(Quillon::Folder& folder,
                                                                 const Zephrin::Vector2T<float>& location, float scale,
                                                                 float depth, const Zephrin::SizeT<float>& size,
                                                                 const UploadSource& source, const QString& title,
                                                                 const QString& fileName, bool pinned);
    Futures::Future<Quillon::VideoAsset*> createVideoAssetUpload(
        Quillon::Folder& folder, const Zephrin::Vector2T<float>& location, float scale, float depth,
        const Zephrin::SizeT<float>& size, const UploadSource& source, const QString& title, const QString& fileName,
        Quillon::PlaybackState state, float seekPosition, bool pinned);
    Futures::Future<Quillon::PDFAsset*> createPDFAssetUpload(Quillon::Folder& folder,
                                                             const Zephrin::Vector2T<float>& location, float scale,
                                                             float depth, const Zephrin::SizeT<float>& size,
                                                             const UploadSource& source, const QString& title,
                                                             const QString& fileName, float index, bool pinned);
    Futures::Future<Quillon::Asset*> createGenericAssetUpload(Quillon::Folder& folder,
                                                              const Zephrin::Vector2T<float>& location, float scale,
                                                              float depth, const Zephrin::SizeT<float>& size,
                                                              const UploadSource& source, const QString& title,
                                                              const QString& fileName, bool pinned);
    // Uploads (WidgetTreeModelUploads.cpp): a note or the staged file as a widget in the uploads folder,
    // yielding the content widget; the staged image as the canvas background.
    Futures::Future<Quillon::CanvasItem*> createUpload(const QVariantMap& parameters);
    Futures::Future<Quillon::CanvasBackground*> uploadBackgroundImage(const QVariantMap& parameters);
    // The folder-item name for a new upload: the base, else the first free "base (n)", ignoring case.
    static QString makeUniqueUploadName(const QString& base, const Quillon::Folder& folder);
    // Imports the accepted source's file into the asset attribute: a staged upload (whose directory goes
    // afterwards) or a file of the asset store; a refused source imports nothing (WidgetTreeModelUploads.cpp).
    void setSource(Quillon::AssetFile& asset, const UploadSource& source);
    QString assetStoreDirectory() const;
    // Removes the staging directory of a staged upload that a refused request leaves behind.
    void discardStagedUpload(const UploadSource& source) const;
    // The upload's folder item and its content, yielding the content; the base names the folder item.
    template <typename T>
    Futures::Future<T*> commitUpload(Quillon::Folder& folder, T* content, const QString& base);

    // The life of the canvas document.
    void removeDocumentReadyListener();
    void onCanvasArchived();
    void onBeforeCanvasRootNodeUpdated();
    void onDocumentReadyAfterRootNodeUpdated();

    // The listeners on the tree, installed while streams are open (WidgetTreeModelListeners.cpp).
    void subscribeTreeIfNecessary();
    void subscribeTree();
    void resubscribeTree();
    void unsubscribeTreeIfNecessary();
    void unsubscribeTreeTemporary();
    void subscribeElement(Korrin::Element& element);
    void unsubscribeElement(Korrin::Element& element);
    void unsubscribeElementTemporary(Korrin::Element& element);
    // Follows the named attributes of the element, each one not attached yet once it joins.
    void subscribeProperties(Korrin::Element& element, const std::vector<const char*>& names);
    void subscribeProperty(Korrin::Element& element, Ostrel::Attribute& attribute);
    void unsubscribeProperties(Korrin::Element& element);
    void subscribeAnchorIds();
    void unsubscribeAnchorIds();
    void onAnchorIdsChanged();
    void subscribeAnnotationsIfNecessary();
    void unsubscribeAnnotations();
    bool hasAnnotationSubscribers() const;
    void onAnnotationAdded(const Quillon::Annotation& annotation);
    void onAnnotationChanged(const Quillon::Annotation& annotation);
    void onAnnotationPointsChanged(const Quillon::Annotation& annotation, int kind, int index);
    void onAnnotationDeleted(const QByteArray& id);

    // Connectors and the canvas background (WidgetTreeModelConnectors.cpp, WidgetTreeModelBackground.cpp).
public:
    // The canvas's colour presets after the change, or the failure; a refused change changes no list.
    Futures::Future<QJsonValue> setColorPresets(const QVariantMap& body);
    Futures::Future<QJsonValue> resetColorPresetsToServerDefaults();

private:
    // Checks the parameters, adds the connector in one node transaction and answers the request with
    // it once the server took it.
    void createConnector(const Request& request, const QVariantMap& parameters);
    // Checks the given keys whole, writes them in one node transaction and answers once it is committed.
    void setConnector(int requestId, Quillon::Connector& connector, const QVariantMap& parameters);
    // Reads every key first, then sets them on the local copy and answers at once.
    void setCanvasBackground(int requestId, Quillon::CanvasBackground& background, const QVariantMap& body);
    // The presets object once the server took the change (read on the main thread), or the failure.
    Futures::Future<QJsonValue> presetsAfter(Futures::Future<Futures::Unit>&& committed);

    ModelHost& m_client;
    std::shared_ptr<Korrin::DocumentConnection> m_documentConnection;
    std::shared_ptr<ConnectionOwner> m_connectionOwner;
    Korrin::User m_actingUser;
    std::map<int, Filter> m_subscriptions;
    int m_uploadsInProgress = 0;
    // The widgets and connectors that carry a delete listener of this model, with their types.
    std::map<QByteArray, std::type_index> m_subscribedElements;
    uint64_t m_anchorIdsListenerId = 0;
    int64_t m_documentReadyListenerId = 0;
    bool m_annotationsSubscribed = false;
    // The owner that the document monitor's annotation listeners are bound to.
    std::shared_ptr<int> m_annotationListenersOwner;
    // The widgets' and lists' texts kept between changes.
    TreeTextCache m_texts;
};

} // namespace Calloway

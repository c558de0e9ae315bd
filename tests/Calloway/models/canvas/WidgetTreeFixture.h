#pragma once

#include "CanvasListFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ServerCanvasView.h"
#include "Calloway/models/TreeTextCache.h"
#include "Calloway/registry/ModelRegistry.h"

#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "support/TemporaryDirectoryOverride.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <optional>

namespace CanvasModelTest {

// A request body: the object's compact JSON text.
inline QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The start canvas with one note, added on the server side, which the tests change, delete and archive
// there too; the widget routes read it back.
class WidgetTreeTest : public CanvasListTest {
protected:
    void SetUp() override
    {
        CanvasListTest::SetUp();
        if (HasFatalFailure())
            return;
        canvas = server->server().documents()->findDocumentById(server->canvasId());
        ASSERT_TRUE(canvas);
        note = addNode(canvas->rootNode(), "brevia_note");
        canvas->runOnBehalfOf(nullptr, [&] {
            note->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", "Hello"),
                                    false);
        });
        noteId = QString::fromUtf8(note->name);
        base = "/api/v1/canvases/" + server->canvasId().toStdString();
    }
    // A test may switch how reads are answered: the next one starts from the defaults again.
    void TearDown() override
    {
        Calloway::ServerCanvasView::setWritingNotesDirectly(true);
        Calloway::ModelRegistry::setSharingReads(true);
        Calloway::TreeTextCache::setKeeping(true);
        CanvasListTest::TearDown();
    }

    Calloway::ModelRegistry& registry() { return server->calloway().registry(); }

    // A node named after its GUID unless a name is given (the canvas's well-known children).
    std::shared_ptr<Korrin::ServerNode> addNode(const std::shared_ptr<Korrin::ServerNode>& parent, const QByteArray& type,
                                                const QByteArray& name = {})
    {
        auto node = std::make_shared<Korrin::ServerNode>(canvas.get());
        node->guid = Korrin::generateUuid();
        node->name = name.isEmpty() ? node->guid : name;
        node->type = type;
        canvas->runOnBehalfOf(nullptr, [&] { parent->addChildNode(node, true); });
        return node;
    }
    void setText(const QString& text)
    {
        canvas->runOnBehalfOf(nullptr, [&] { note->setAttributeValue<QString>("text", text); });
    }
    void removeNode(const std::shared_ptr<Korrin::ServerNode>& node)
    {
        const std::shared_ptr<Korrin::ServerNode> parent = node->parent();
        canvas->runOnBehalfOf(nullptr, [&] {
            parent->removeChildNode(node->name);
            canvas->nodeDeleted(node);
        });
    }
    // The note's text as the caller's model reads it.
    bool readsText(const QString& text)
    {
        return TestSupport::waitFor([&] {
            return QJsonDocument::fromJson(get(base + "/notes/" + noteId.toStdString()).body).object()["text"] == text;
        });
    }

    // A stream's texts without the answer to the logout that ended it.
    static std::vector<QJsonValue> streamed(const TestSupport::HttpTestResponse& response)
    {
        std::vector<QJsonValue> values = texts(response);
        if (!values.empty() && values.back().toObject().contains("msg"))
            values.pop_back();
        return values;
    }

    std::shared_ptr<Korrin::ServerDocument> canvas;
    std::shared_ptr<Korrin::ServerNode> note;
    QString noteId;
    std::string base;
};

// The widget tree with the front end's multipart uploads staged in a temporary directory of the test's own.
class WidgetUploadTreeTest : public WidgetTreeTest {
protected:
    // A JPEG and a PDF head, as the upload routes recognise them.
    inline static const QByteArray kJpeg =
        QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb004300") + QByteArray(64, '\x10');
    inline static const QByteArray kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_tmpOverride.emplace(m_tmp.path());
        WidgetTreeTest::SetUp();
    }

    // A multipart POST as the administrator: the json part when it is not empty, then the data part if any.
    TestSupport::HttpTestResponse upload(const std::string& route, const std::optional<QByteArray>& data,
                                         const QJsonObject& json)
    {
        static const std::string kBoundary = "UploadBoundary7Mx";
        QByteArray body;
        const QByteArray boundary = QByteArray::fromStdString(kBoundary);
        if (!json.isEmpty())
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" +
                    QJsonDocument(json).toJson(QJsonDocument::Compact) + "\r\n";
        if (data)
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"file\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n" +
                    *data + "\r\n";
        body += "--" + boundary + "--\r\n";
        return server->request("POST", base + route,
                               {{"Private-Token", server->admin().token.toStdString()},
                                {"Content-Type", "multipart/form-data; boundary=" + kBoundary}},
                               body);
    }

    QTemporaryDir m_tmp;
    std::optional<TestSupport::TemporaryDirectoryOverride> m_tmpOverride;
};

} // namespace CanvasModelTest

/*
 * Acts as a client of the server from a thread that runs no event loop of its own. The constructor
 * opens the connection, subscribe() waits for the login and the document, and addNotes() writes to
 * that document. Whatever has to be waited for goes through pump(), which turns the Qt event loop
 * and the manager by hand until a condition holds or time runs out. addNotes() uses m_document
 * without a check, so subscribe() must have returned true first.
 */
#include "NoteWriter.h"

#include "CanvasLoad.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Note.h"
#include "quillon/migrations/BreviaMigrations.h"
#include "quillon/documents/RegisterTypes.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/DocumentConnectionInternal.h"
#include "sql/DBMigrationList.h"

#include "varnet/MainThreadDriver.h"

#include <QCoreApplication>
#include <QUrl>

NoteWriter::NoteWriter(uint16_t port, const QString& token)
    : m_driver(std::make_unique<Varnet::MainThreadDriver>())
{
    const QMap<QByteArray, uint32_t> versions =
        Korrin::migrationsToModuleVersions(Quillon::breviaServerMigrationsPsql(QString()));
    m_manager = std::make_shared<Korrin::ConnectionManager>(nullptr, versions);
    m_manager->setSyncAssetData(false);
    // Types and the element factory are registered before the connection opens, so they are in
    // place before a document can arrive.
    Quillon::registerTypes(m_manager->typeRegistry());
    m_manager->setElementFactory(Quillon::SharedCanvas::documentType(), Quillon::SharedCanvas::elementFactory());
    m_connection = m_manager->openConnection(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)), false, token, {});
}

NoteWriter::~NoteWriter()
{
    // Users go before what they came from: document, connection, manager. The event rounds then
    // let work queued by the close run while m_driver still exists, since members are destroyed
    // only after this body.
    m_document.reset();
    if (m_connection)
        m_connection->close();
    m_connection.reset();
    m_manager.reset();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Tests the condition before the clock, so a condition that already holds succeeds without
// handling an event. The limit is checked between rounds only, and a slow event handler can
// overrun it.
bool NoteWriter::pump(const std::function<bool()>& done, int seconds)
{
    const int64_t end = CanvasLoad::monotonicNs() + seconds * CanvasLoad::kSecond;
    while (!done()) {
        if (CanvasLoad::monotonicNs() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_manager->update();
    }
    return true;
}

bool NoteWriter::subscribe(const QByteArray& canvasId)
{
    // The three waits add up: 60 s to connect, 300 s for the subscription and 300 s for the
    // content, so a failure can take 11 minutes to show.
    if (!m_connection || !pump([this] { return m_connection->state() == Korrin::Connected; }, 60))
        return false;
    auto info = std::make_shared<Korrin::DocumentInfo>();
    info->setDocumentType(Quillon::SharedCanvas::documentType());
    info->setDocumentId(canvasId);
    auto future = m_connection->subscribeDocument(info);
    if (!pump([&] { return future.isReady(); }, 300) || !future.hasValue())
        return false;
    m_document = future.value();
    return m_document && pump([this] { return m_document->isComplete() && m_document->documentRoot(); }, 300);
}

bool NoteWriter::addNotes(int first, int count)
{
    Korrin::DocumentConnectionInternal& replica = *m_document->internal();
    Korrin::Element* root = m_document->documentRoot();
    const uint64_t id = replica.beginTransaction();
    for (int i = first; i < first + count; ++i) {
        // As the REST API makes a note: placed and sized, its colours, text and title explicit.
        auto* note = new Quillon::Note();
        note->initName();
        // Rows of 300 notes in steps of 320, which leaves gaps of 20: note 301 lies at (320, 320).
        // Batches with overlapping numbers would put notes on top of each other.
        note->location.set(Zephrin::Vector2T<float>(float(i % 300) * 320.0f, float(i / 300) * 320.0f),
                           Ostrel::Attribute::EXPLICIT);
        note->size.set(Zephrin::Vector2T<float>(300.0f, 300.0f), Ostrel::Attribute::EXPLICIT);
        note->scale.setValue(1.0f);
        note->pinned.setValue(false);
        note->depth.setValue(float(i + 1));
        note->backgroundColor.setValue(Ferrow::ColorPMA(1.0f, 1.0f, 0.5f, 1.0f));
        note->text.setValue(QStringLiteral("A note of the memory canvas %1").arg(i));
        note->title.setValue(QStringLiteral("Note %1").arg(i));
        note->autoTextColor.setValue(false);
        note->textColor.setValue(Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f));
        root->addAttribute(note);
    }
    auto committed = replica.commitTransaction(id);
    // False after the time limit leaves the outcome open, as the commit was already issued.
    return pump([&] { return committed.isReady(); }, 300) && committed.hasValue();
}

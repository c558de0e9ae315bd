// The load of a stored canvas of about 100,000 nodes from the JSON store, from the request to the tree in
// memory, without the canvas operators and then with them (auto-pin, presentations, init-canvas, preset
// reset). The canvas is complete, as the operators leave it: the figures are the operators' cost on every
// load. Prints the median and the fastest of each, their ratio and the load average.
#include "quillon/operators/RegisterBreviaServerOperators.h"

#include "brisko/ValueTypeId.h"
#include "core/QuadrelleRoot.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerDocumentTypeOperators.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"

#include "ferrow/Color.h"
#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace Korrin;
using namespace Brisko::ValueTypeId;

namespace {

// These figures give 101,707 nodes below the root: 40,000 notes, 4,000 folders of 10 notes each,
// 1,000 anchors, 10,000 connectors in one container, 500 tables of 13 nodes, 202 nodes for the
// presentations and four single ones. The limits checked in main are absolute as well as relative,
// so changing the mix shifts what they mean.
constexpr int kRootNotes = 40000;
constexpr int kFolders = 4000;
constexpr int kNotesPerFolder = 10;
constexpr int kAnchors = 1000;
constexpr int kConnectors = 10000;
constexpr int kTables = 500;
constexpr int kSlides = 200;
// Odd, so that median has a true middle value: the third of five sorted times.
constexpr int kRuns = 5;

// The node hangs under its parent before it has attributes; callers add those through the returned
// pointer. Names repeat between parents (every folder has a folder-note-0), while the guid is
// generated anew for each node.
std::shared_ptr<ServerNode> addNode(ServerDocument& document, ServerNode& parent, const QByteArray& type,
                                    const QByteArray& name)
{
    auto node = std::make_shared<ServerNode>(&document);
    node->type = type;
    node->name = name;
    node->guid = generateUuid();
    parent.addChildNode(node, false);
    return node;
}

template <typename T>
void addValue(ServerDocument& document, ServerNode& node, const QByteArray& name, const T& value)
{
    node.addChildAttribute(ServerAttributeSimple::createT<T>(&document, name, value), false);
}

void addColors(ServerDocument& document, ServerNode& root, const QByteArray& name, int count)
{
    const std::vector<Ferrow::ColorPMA> colors(size_t(count), Ferrow::ColorPMA(0.5f, 0.5f, 0.5f, 1.0f));
    // The container takes raw bytes, so the 16 must equal the size of one ColorPMA: 6 colours give
    // 96 bytes. QByteArray copies them, so the vector may end with this function.
    root.addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(
                               &document, name, QByteArray(reinterpret_cast<const char*>(colors.data()), int(colors.size() * 16)),
                               uint32_t(count), vectorOf(ColorPMA)),
                           false);
}

// A widget as clients store one: place, size, scale, depth, pin and, for a note, its colours and text.
std::shared_ptr<ServerNode> addNote(ServerDocument& document, ServerNode& parent, const QByteArray& name, float depth)
{
    std::shared_ptr<ServerNode> note = addNode(document, parent, "brevia_note", name);
    addValue<float>(document, *note, "depth", depth);
    addValue<float>(document, *note, "scale", 1.0f);
    addValue<bool>(document, *note, "pinned", false);
    addValue<QString>(document, *note, "text", QStringLiteral("A note of the load canvas"));
    addValue<Ferrow::ColorPMA>(document, *note, "background-color", Ferrow::ColorPMA(1.0f, 1.0f, 0.5f, 1.0f));
    addValue<Ferrow::Color>(document, *note, "text-color", Ferrow::Color(0.0f, 0.0f, 0.0f, 1.0f));
    addValue<bool>(document, *note, "auto-text-color", false);
    return note;
}

// Passed to storeDocument as its fill callback. The root notes must come first, because connectors
// and slides further down refer to them.
void fillCanvas(ServerDocument& document, ServerNode& root)
{
    root.type = "brevia_shared_canvas";
    // Filled in step, one entry per root note: connectors refer to a note by name, slides by guid.
    std::vector<QByteArray> noteNames;
    std::vector<QByteArray> noteGuids;
    for (int i = 0; i < kRootNotes; ++i) {
        const QByteArray name = "note-" + QByteArray::number(i);
        // Depths run from 10 to 40,009 here, anchors start at 100,000 and tables at 200,000, so
        // the ranges on the root do not meet. A float holds all these whole numbers exactly.
        noteGuids.push_back(addNote(document, root, name, float(10 + i))->guid);
        noteNames.push_back(name);
    }
    for (int f = 0; f < kFolders; ++f) {
        std::shared_ptr<ServerNode> folder = addNode(document, root, "brevia_folder", "folder-" + QByteArray::number(f));
        addValue<QString>(document, *folder, "folder-name", QStringLiteral("Folder"));
        // These names start again at 0 in each folder, so they would not be unique as connector
        // ends and stay out of noteNames.
        for (int i = 0; i < kNotesPerFolder; ++i)
            addNote(document, *folder, "folder-note-" + QByteArray::number(i), float(10 + i));
    }
    QByteArray anchorIds;
    for (int i = 0; i < kAnchors; ++i) {
        std::shared_ptr<ServerNode> anchor = addNode(document, root, "brevia_anchor", "anchor-" + QByteArray::number(i));
        const long id = 1000 + i;
        addValue<long>(document, *anchor, "anchor-id", id);
        addValue<float>(document, *anchor, "depth", float(100000 + i));
        // The same id goes into the anchor's own attribute and, as raw bytes in the same order,
        // into the root's list. The list is declared as Int64, so this relies on a long of 8
        // bytes: 1,000 anchors give 8,000 bytes.
        anchorIds.append(reinterpret_cast<const char*>(&id), sizeof(id));
    }
    root.addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(&document, "anchor-ids", anchorIds,
                                                                            uint32_t(kAnchors), vectorOf(Int64)),
                           false);
    // The fixed seed makes the generator yield the same sequence each time, so the connectors join
    // the same notes in every run of the program. Both ends are drawn independently and may fall
    // on the same note.
    std::mt19937 random(7);
    std::shared_ptr<ServerNode> connectors = addNode(document, root, "brevia_connector_container", "connectors");
    for (int i = 0; i < kConnectors; ++i) {
        std::shared_ptr<ServerNode> connector = addNode(document, *connectors, "brevia_connector", "connector-" + QByteArray::number(i));
        addValue<QString>(document, *connector, "src", QString::fromLatin1(noteNames[random() % noteNames.size()]));
        addValue<QString>(document, *connector, "dst", QString::fromLatin1(noteNames[random() % noteNames.size()]));
    }
    for (int t = 0; t < kTables; ++t) {
        std::shared_ptr<ServerNode> table = addNode(document, root, "brevia_table", "table-" + QByteArray::number(t));
        addValue<float>(document, *table, "depth", float(200000 + t));
        // One table makes 13 nodes: itself, 4 cells and 2 notes in each cell.
        for (int c = 0; c < 4; ++c) {
            std::shared_ptr<ServerNode> cell = addNode(document, *table, "brevia_table_cell", "cell-" + QByteArray::number(c));
            addNote(document, *cell, "a", 10.0f);
            addNote(document, *cell, "b", 11.0f);
        }
    }
    std::shared_ptr<ServerNode> presentations = addNode(document, root, "brevia_presentation_container", "presentations");
    std::shared_ptr<ServerNode> tour = addNode(document, *presentations, "brevia_presentation", "tour");
    for (int s = 0; s < kSlides; ++s) {
        std::shared_ptr<ServerNode> slide = addNode(document, *tour, "brevia_presentation_slide", "slide-" + QByteArray::number(s));
        // The step of 97 spreads the slides over the notes: slide 1 shows note 97, slide 199 note
        // 19,303. The products stay below 40,000, so no two slides share a note.
        addValue<QString>(document, *slide, "content-id", QString::fromLatin1(noteGuids[size_t(s) * 97 % noteGuids.size()]));
    }
    addNode(document, root, "brevia_bookmark_container", "browser-bookmarks");
    addNode(document, root, "brevia_bookmark_container", "ip-stream-bookmarks");
    addNode(document, root, "brevia_canvas_background", "background");
    addValue<QString>(document, *addNode(document, root, "brevia_folder", "upload-folder"), "folder-name", QStringLiteral("Upload folder"));
    for (const QByteArray name : {"annotation-color-presets", "note-background-color-presets", "connector-color-presets"})
        addColors(document, root, name, 6);
    // With a count of 0 the attribute is present but holds no colours, which is not the same as
    // leaving it out.
    addColors(document, root, "note-text-color-presets", 0);
    addValue<int>(document, root, "reset-color-presets-request", 0);
}

// Stamps the main thread's processor time when its document's root is set: registered before and after the
// canvas operators, the two stamps bracket the operators' own work on the loaded tree, whatever else the
// shared machine runs meanwhile.
class Stamp : public ServerDocumentOperator
{
public:
    // Keeps a reference, so the target must outlive the operator; the globals below do.
    explicit Stamp(int64_t& at) : m_at(at) {}
    void rootNodeUpdated() override { m_at = clock(); }

    // This clock counts only the calling thread's processor time and stands still while the thread
    // sleeps. Two readings can be subtracted only if they come from the same thread.
    static int64_t clock()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        // Widened before the multiplication, so the product is computed in 64 bits whatever the
        // width of tv_sec.
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

private:
    int64_t& m_at;
};

// The Stamps write these during a load, and loads reads them right after it. Each load overwrites
// them, so the difference has to be taken before the next one begins.
int64_t g_hooksStart = 0;
int64_t g_hooksEnd = 0;

// The milliseconds of each load of the canvas, each by a freshly started server.
std::vector<double> loads(const QString& root, const QByteArray& id, int64_t& nodes, std::vector<double>* hooks = nullptr)
{
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run) {
        // A new server on the same directory has no document in memory from the run before. The
        // system's file cache may still be warm from it.
        std::shared_ptr<KorrinServer> server = TestSupport::JsonStoreServer::create(root);
        // An empty result tells main that a server did not start; times already measured are
        // dropped with it.
        if (!server->start())
            return {};
        std::shared_ptr<ServerDocument> document = server->documents()->findDocumentById(id);
        // Started after the document is looked up, so the figure covers the load alone and not the
        // server's start or the search by id.
        QElapsedTimer timer;
        timer.start();
        document->ensureLoading();
        TestSupport::waitFor([&] { return !document->isLoading() && document->rootNode(); }, std::chrono::seconds(120));
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Passed only for the series with operators, since the Stamps are not registered during
        // the first one. Nanoseconds become milliseconds here.
        if (hooks)
            hooks->push_back(double(g_hooksEnd - g_hooksStart) / 1e6);
        nodes = document->nodeCount();
        // Lets go of the document while its server is still running.
        document.reset();
        server->stop();
    }
    return ms;
}

// Sorts its own copy, so the caller keeps the order of the runs. The values must not be empty; for
// an even number it returns the upper of the two middle ones.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Gives "?" where the file cannot be opened, so the report is printed all the same.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Has to be set before the search path is set up on the next line.
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    QTemporaryDir root;
    QByteArray id;
    {
        // The canvas is stored once, by a server that is stopped before any measured load, so both
        // series read the same stored canvas.
        std::shared_ptr<KorrinServer> server = TestSupport::JsonStoreServer::create(root.path());
        if (!server->start())
            return 1;
        id = TestSupport::JsonStoreServer::storeDocument(*server, "qv-brevia", QStringLiteral("load canvas"), fillCanvas)->id();
        server->stop();
    }
    std::printf("load average before: %s\n", loadAverage().constData());
    int64_t nodes = 0;
    // Must run before the factories below are registered: nothing here removes them again, so a
    // later series would include the operators.
    const std::vector<double> without = loads(root.path(), id, nodes);
    ServerDocumentTypeOperators::addFactory("qv-brevia", [](ServerDocument&) { return std::make_shared<Stamp>(g_hooksStart); });
    Quillon::registerBreviaServerOperators(2.5f, Quillon::ColorPresetDefaults());
    // Registered last to close the bracket; moving it above the operators would leave their work
    // out of the difference.
    ServerDocumentTypeOperators::addFactory("qv-brevia", [](ServerDocument&) { return std::make_shared<Stamp>(g_hooksEnd); });
    std::vector<double> hooks;
    const std::vector<double> with = loads(root.path(), id, nodes, &hooks);
    // Also guards the statistics below, which need at least one value. When the second series is
    // complete, hooks has as many entries as it does.
    if (without.empty() || with.empty())
        return 1;
    std::printf("nodes: %lld\n", static_cast<long long>(nodes));
    std::printf("without operators: median %.1f ms, fastest %.1f ms\n", median(without), *std::min_element(without.begin(), without.end()));
    std::printf("with operators:    median %.1f ms, fastest %.1f ms\n", median(with), *std::min_element(with.begin(), with.end()));
    std::printf("processor time of the operators' hooks on the loaded tree: median %.1f ms, fastest %.1f ms\n", median(hooks),
                *std::min_element(hooks.begin(), hooks.end()));
    std::printf("ratio of medians: %.2f (target <= 1.5, with <= 1500 ms)\n", median(with) / median(without));
    std::printf("load average after: %s\n", loadAverage().constData());
    // Exit code 0 means both limits are met, 2 that one is missed, 1 that a server did not start.
    // With medians of 900 ms without and 1,400 ms with operators the result is 2, as 1.5 * 900 is
    // 1,350.
    return median(with) <= 1500.0 && median(with) <= 1.5 * median(without) ? 0 : 2;
}

/*
 * Opens a node file for access by node id without building all its nodes. open() maps the text,
 * reads ids and parents in one pass, finds the byte range of each node in a second, and checks
 * that they form a linked tree; any doubt gives null instead of a view. The three lists and
 * m_order share one index, the node's position in the file. node() and writeNodeText() then look
 * up the id and work on that node's bytes alone.
 */
#include "documents/json/JSONNodeFileView_p.h"

#include "documents/json/JSONNodeTextReader_p.h"

#include "documents/ServerDocumentNodeTypes.h"

#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace Korrin {

namespace {

using Ranges = std::vector<std::pair<qint64, qint64>>;

// The end of the string that begins at begin (the offset of its closing quote), or size when it has none.
// Quotes are found with memchr: the text is mostly Base64 inside strings.
qint64 stringEnd(const char* text, qint64 begin, qint64 size)
{
    for (qint64 from = begin;;) {
        const void* quote = std::memchr(text + from, '"', size_t(size - from));
        if (!quote)
            return size;
        const qint64 end = static_cast<const char*>(quote) - text;
        // An odd run of backslashes escapes the quote and an even run does not: in \" the search
        // goes on, in \\" the string ends. The count stops at begin, so it never leaves the
        // string.
        qint64 backslashes = 0;
        while (end - backslashes > begin && text[end - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return end;
        from = end + 1;
    }
}

// The byte ranges of the objects in the top object's "nodes" array, for a text the node reader took. The
// string before an array that opens in the top object is always that array's key.
Ranges nodeRanges(const char* text, qint64 size)
{
    Ranges ranges;
    int depth = 0;
    std::string_view lastTopString;
    bool inNodes = false;
    qint64 nodeBegin = 0;
    // In {"nodes":[{"id":"a"}]} the array opens at offset 9 and raises the depth to 2, the node's
    // brace at 10 sets nodeBegin, and its closing brace at 19 brings the depth back to 2, giving
    // the range 10 to 20, end excluded. Objects nested in a node sit deeper and are passed over.
    for (qint64 i = 0; i < size; ++i) {
        switch (text[i]) {
        case '"': {
            const qint64 end = stringEnd(text, i + 1, size);
            if (depth == 1)
                lastTopString = std::string_view(text + i + 1, size_t(end - i - 1));
            // Jumping to the closing quote keeps brackets and braces inside strings out of the
            // depth.
            i = end;
            break;
        }
        case '[':
            if (depth == 1 && lastTopString == "nodes")
                inNodes = true;
            ++depth;
            break;
        case '{':
            if (depth == 2 && inNodes)
                nodeBegin = i;
            ++depth;
            break;
        case ']':
            --depth;
            if (depth == 1)
                inNodes = false;
            break;
        case '}':
            --depth;
            if (depth == 2 && inNodes)
                ranges.emplace_back(nodeBegin, i + 1);
            break;
        default:
            break;
        }
    }
    return ranges;
}

// The fields of a file's status that change with each file written at its path, side by side.
QByteArray stampOf(const struct stat& status)
{
    // All fields are widened to qint64, so the array has no padding and two stamps can be compared
    // byte by byte.
    const qint64 fields[] = {qint64(status.st_dev),          qint64(status.st_ino),          qint64(status.st_size),
                             qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec), qint64(status.st_ctim.tv_sec),
                             qint64(status.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char*>(fields), int(sizeof fields));
}

} // namespace

QByteArray JSONNodeFileView::fileStamp(const QString& path)
{
    struct stat status {};
    // An empty stamp means that the status could not be read.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return stampOf(status);
}

JSONNodeFileView::~JSONNodeFileView()
{
    // m_text may point straight into the mapping, so its bytes must not be used, nor a shallow
    // copy of it kept, after the view is gone.
    if (m_mapped)
        m_file.unmap(m_mapped);
}

std::unique_ptr<JSONNodeFileView> JSONNodeFileView::open(const QString& path,
                                                         const std::shared_ptr<ServerDocumentNodeTypes>& types,
                                                         int reserve, int added)
{
    if (!types)
        return nullptr;
    // Owned from the start, so each early return below closes the file and unmaps the text.
    std::unique_ptr<JSONNodeFileView> view(new JSONNodeFileView);
    view->m_types = types;
    view->m_file.setFileName(path);
    if (!view->m_file.open(QIODevice::ReadOnly))
        return nullptr;
    struct stat status {};
    // Taken from the open handle and not from the path, so the stamp belongs to the file being
    // read even if another one replaces it meanwhile.
    if (::fstat(view->m_file.handle(), &status) == 0)
        view->m_stamp = stampOf(status);
    const qint64 size = view->m_file.size();
    // Sizes and offsets are passed to QByteArray as int, and an empty file has nothing to map.
    if (size <= 0 || size > std::numeric_limits<int>::max())
        return nullptr;
    view->m_mapped = view->m_file.map(0, size);
    if (view->m_mapped) {
        view->m_text = QByteArray::fromRawData(reinterpret_cast<const char*>(view->m_mapped), int(size));
    } else {
        // Without a mapping the text is read into memory, and a length other than the size
        // measured above is refused.
        view->m_text = view->m_file.readAll();
        if (view->m_text.size() != size)
            return nullptr;
    }

    std::vector<QByteArray> ids;
    std::vector<QByteArray> parents;
    const std::optional<QByteArray> storedRootId =
        JSONNodeTextReader::readWithoutAttributes(view->m_text, [&](JSONStorageNode::ObjectFields& node) {
            // Refuses a node without an id or of a type that is not registered. The id and the
            // parent id are pushed together, so both lists keep the same index.
            if (node.id.isEmpty() || !types->findType(node.type))
                return false;
            ids.push_back(std::move(node.id));
            // Most nodes share their parent: one buffer for a run of equal parent ids.
            if (!parents.empty() && parents.back() == node.parentId)
                parents.push_back(parents.back());
            else
                parents.push_back(std::move(node.parentId));
            return true;
        });
    if (!storedRootId || ids.empty())
        return nullptr;
    view->m_rootNodeId = *storedRootId;
    // The root id is cut at its first zero byte before it is compared with the node ids.
    if (const int zero = view->m_rootNodeId.indexOf('\0'); zero >= 0)
        view->m_rootNodeId.truncate(zero);
    view->m_ranges = nodeRanges(view->m_text.constData(), size);
    // The two passes must agree on the number of nodes, since ranges are matched to ids by
    // position alone. A "nodes" key spelt with escapes, for example, yields no ranges and ends
    // here.
    if (view->m_ranges.size() != ids.size())
        return nullptr;

    view->m_reserved = reserve >= 0 ? reserve : int(ids.size());
    view->m_order.reserve(view->m_reserved);
    const int capacity = view->m_order.capacity();
    // The ids of the file and the added ones must fit the capacity reserved above, or there is no
    // view. A negative reserve asks for just the file's own count.
    if (qint64(ids.size()) + added > capacity)
        return nullptr;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A duplicate id would leave one of the two nodes out of reach.
        if (view->m_order.contains(ids[i]))
            return nullptr;
        view->m_order.insert(ids[i], int(i));
    }
    if (view->m_rootNodeId.isEmpty() || !view->m_order.contains(view->m_rootNodeId))
        return nullptr;
    // Runs after all ids are in the table, because a parent may stand later in the file than its
    // child. An empty parent id is accepted for the root alone.
    for (size_t i = 0; i < ids.size(); ++i) {
        const bool linked = parents[i].isEmpty() ? ids[i] == view->m_rootNodeId : view->m_order.contains(parents[i]);
        if (!linked)
            return nullptr;
    }
    view->m_ids = std::move(ids);
    view->m_parents = std::move(parents);
    return view;
}

std::shared_ptr<JSONStorageNode> JSONNodeFileView::node(const QByteArray& id) const
{
    const auto it = m_order.constFind(id);
    // A negative position has no range; it must be caught before the cast to size_t makes it a
    // huge index.
    if (it == m_order.cend() || it.value() < 0)
        return nullptr;
    const auto& [begin, end] = m_ranges[size_t(it.value())];
    // The node's bytes are wrapped as a document of one node, so that the reader for whole files
    // can parse them. Each call parses again and returns a new object.
    QByteArray text = QByteArrayLiteral("{\"nodes\":[");
    text.append(m_text.constData() + begin, int(end - begin));
    text.append("],\"rootNodeId\":\"\"}");
    std::optional<JSONNodeTextReader::Text> read = JSONNodeTextReader::read(text);
    if (!read || read->nodes.size() != 1)
        return nullptr;
    auto node = std::make_shared<JSONStorageNode>();
    if (!node->fromJsonObject(std::move(read->nodes.front()), m_types))
        return nullptr;
    return node;
}

bool JSONNodeFileView::writeNodeText(const QByteArray& id, QIODevice& device) const
{
    const auto it = m_order.constFind(id);
    if (it == m_order.cend() || it.value() < 0)
        return false;
    const auto& [begin, end] = m_ranges[size_t(it.value())];
    // The bytes go out as they stand in the file, without parsing; a partial write gives false,
    // though some bytes may already be in the device.
    return device.write(m_text.constData() + begin, end - begin) == end - begin;
}

} // namespace Korrin

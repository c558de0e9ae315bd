// Hands arbitrary text to the node type definition parser, as definition files come from the installation
// and the configured directories. Input up to the first zero byte is the definition file; what follows is a
// second file "other.sql" that the first may include (and that may include itself or the first). A parse that
// succeeds must have stored only well-formed node types: a name, unique attribute names, known type ids.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_node_type_definitions -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNodeTypeParserPSQL.h"

#include "ferrow/Trace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const QSet<uint32_t>& knownTypeIds()
{
    static const QSet<uint32_t> ids{1, 2, 3, 9, 11, 16, 17, 35, 49, 50, 51, 52,
                                    0x1000003, 0x1000009, 0x100000B, 0x1000011, 0x1000030, 0x1000035};
    return ids;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    file.write(bytes);
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const QByteArray seeds[] = {
        "CREATE TABLE canvas_documents (\n background_color color,\n x_pos real NOT NULL,\n) INHERITS (nodes);\n",
        "#version shapes, 3\n#transient\nCREATE TABLE notes(\n #readonly\n title text,\n #not-persistent\n"
        " points vector2f[],\n) INHERITS (nodes);\nCREATE TABLE sticky_notes (\n) INHERITS (notes);\n",
        QByteArray("#include other.sql\nCREATE TABLE a (\n) INHERITS (bs);\n", 51)
            + QByteArray(1, '\0') + "CREATE TABLE bs (\n x integer,\n) INHERITS (nodes);\n",
        QByteArray("#include other.sql\n", 19) + QByteArray(1, '\0') + "#include other.sql\n",
        "CREATE TABLE x (\n name varchar(255),\n) INHERITS (a, b);\n#version m,x\n",
    };
    int i = 0;
    for (const QByteArray& seed : seeds)
        writeFile(dir + QStringLiteral("/seed-%1").arg(++i), seed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    // Every rejected line logs an error; the log is not under test.
    Ferrow::Trace::initialize(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        abort();
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int split = input.indexOf('\0');
    const QString main = dir.path() + QStringLiteral("/main.sql");
    writeFile(main, split < 0 ? input : input.left(split));
    writeFile(dir.path() + QStringLiteral("/other.sql"), split < 0 ? QByteArray() : input.mid(split + 1));

    Korrin::ServerDocumentNodeTypes types("fuzz");
    if (!Korrin::ServerNodeTypeParserPSQL::parse(types, main))
        return 0;
    if (types.typeNames().isEmpty())
        abort();
    for (const QByteArray& name : types.typeNames()) {
        const Korrin::ServerNodeTypeDefinition* type = types.findType(name);
        if (!type || type->name != name || name.isEmpty())
            abort();
        QSet<QByteArray> seen;
        for (const Korrin::ServerAttributeTypeDefinition& attribute : type->attributes) {
            if (attribute.name.isEmpty() || seen.contains(attribute.name) || !knownTypeIds().contains(attribute.typeId))
                abort();
            seen.insert(attribute.name);
        }
    }
    return 0;
}

// Drives the binary event data readers with arbitrary bytes. Byte 0 is the count n of program bytes that
// follow; each picks the next read, the rest of the input is the payload. Every read is checked against an
// independent decode of the payload: the same value on success, and on failure ok false with the cursor
// where it was. What the reads return, written again in order, must give back the bytes they consumed.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_binary_data -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "ferrow/BinaryData.h"
#include "ferrow/TimeStamp.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using Ferrow::BinaryData;

enum Op : uint8_t {
    Int32,
    Int64,
    Float32,
    Vector2Float32,
    Vector2Int32,
    Stamp,
    String,
    Special, // the bits above the low three pick one of the cases below
    Count
};

enum SpecialOp : uint8_t { Rewind, ReadThroughCopy, ReadWithoutOk, SpecialCount };

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Little-endian decode of n bytes at pos, independent of the reader.
uint64_t decodeLE(const QByteArray& bytes, int pos, int n)
{
    uint64_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[pos + i]);
    return value;
}

// Bytes of a fixed-size item.
int fixedSize(Op op)
{
    return op == Int32 || op == Float32 ? 4 : 8;
}

// Performs one read kind on data, checks it against the payload at the same cursor and writes what was
// read to echo. Returns whether the read succeeded.
bool checkedRead(BinaryData& data, Op op, BinaryData* echo)
{
    const QByteArray& bytes = data.bytes();
    const int before = data.position();
    require(before >= 0 && before <= bytes.size() && data.remaining() == bytes.size() - before);
    const void* nul = std::memchr(bytes.constData() + before, 0, size_t(bytes.size() - before));
    const bool expected = op == String ? nul != nullptr : bytes.size() - before >= fixedSize(op);
    bool ok = !expected; // the opposite of the answer, so that an unset flag shows
    switch (op) {
    case Int32: {
        const int32_t v = data.readInt32(&ok);
        if (expected) {
            require(v == int32_t(uint32_t(decodeLE(bytes, before, 4))));
            if (echo)
                echo->writeInt32(v);
        }
        break;
    }
    case Int64: {
        const int64_t v = data.readInt64(&ok);
        if (expected) {
            require(v == int64_t(decodeLE(bytes, before, 8)));
            if (echo)
                echo->writeInt64(v);
        }
        break;
    }
    case Float32: {
        const float v = data.readFloat32(&ok);
        if (expected) {
            require(std::bit_cast<uint32_t>(v) == uint32_t(decodeLE(bytes, before, 4)));
            if (echo)
                echo->writeFloat32(v);
        }
        break;
    }
    case Vector2Float32: {
        float x = 0.0f;
        float y = 0.0f;
        data.readVector2Float32(x, y, &ok);
        if (expected) {
            require(std::bit_cast<uint32_t>(x) == uint32_t(decodeLE(bytes, before, 4)));
            require(std::bit_cast<uint32_t>(y) == uint32_t(decodeLE(bytes, before + 4, 4)));
            if (echo) {
                echo->writeFloat32(x);
                echo->writeFloat32(y);
            }
        }
        break;
    }
    case Vector2Int32: {
        int32_t x = 0;
        int32_t y = 0;
        data.readVector2Int32(x, y, &ok);
        if (expected) {
            require(x == int32_t(uint32_t(decodeLE(bytes, before, 4))));
            require(y == int32_t(uint32_t(decodeLE(bytes, before + 4, 4))));
            if (echo) {
                echo->writeInt32(x);
                echo->writeInt32(y);
            }
        }
        break;
    }
    case Stamp: {
        const Ferrow::TimeStamp v = data.readTimeStamp(&ok);
        if (expected) {
            require(v.raw() == int64_t(decodeLE(bytes, before, 8)));
            if (echo)
                echo->writeTimeStamp(v);
        }
        break;
    }
    default: {
        const QByteArray text = data.readString(&ok);
        if (expected) {
            const int length = int(static_cast<const char*>(nul) - (bytes.constData() + before));
            require(text == bytes.mid(before, length));
            require(data.position() == before + length + 1);
            if (echo)
                echo->writeString(text);
        } else {
            require(text.isEmpty());
        }
        break;
    }
    }
    require(ok == expected);
    if (!expected)
        require(data.position() == before); // a failed read leaves the cursor where it was
    else
        require(data.position() > before && data.position() <= bytes.size());
    return expected;
}

// The same read without an ok flag: it must move the cursor exactly as the checked read does.
void readWithoutOk(BinaryData& data, Op op)
{
    BinaryData checked = data;
    checkedRead(checked, op, nullptr);
    float fx = 0.0f;
    float fy = 0.0f;
    int32_t ix = 0;
    int32_t iy = 0;
    switch (op) {
    case Int32: data.readInt32(); break;
    case Int64: data.readInt64(); break;
    case Float32: data.readFloat32(); break;
    case Vector2Float32: data.readVector2Float32(fx, fy); break;
    case Vector2Int32: data.readVector2Int32(ix, iy); break;
    case Stamp: data.readTimeStamp(); break;
    default: data.readString(); break;
    }
    require(data.position() == checked.position());
}

void run(const QByteArray& program, const QByteArray& payload)
{
    BinaryData data(payload);
    BinaryData echo;
    int segmentStart = 0; // where the reads echoed so far started
    const auto checkEcho = [&] {
        require(echo.bytes() == payload.mid(segmentStart, data.position() - segmentStart));
    };
    for (const char c : program) {
        const uint8_t byte = uint8_t(c);
        const Op op = Op(byte % Op::Count);
        if (op != Special) {
            checkedRead(data, op, &echo);
            continue;
        }
        const Op inner = Op((byte >> 5) % Special);
        switch (SpecialOp(((byte >> 3) & 3) % SpecialCount)) {
        case Rewind:
            checkEcho();
            data.rewind();
            require(data.position() == 0 && data.remaining() == payload.size());
            echo = BinaryData();
            segmentStart = 0;
            break;
        case ReadThroughCopy: {
            // A copy reads on from the same place; the original stays where it was.
            BinaryData copy = data;
            const int before = data.position();
            checkedRead(copy, inner, nullptr);
            require(data.position() == before && data.bytes() == payload);
            checkEcho();
            echo = BinaryData();
            segmentStart = before;
            break;
        }
        default:
            checkEcho();
            readWithoutOk(data, inner);
            echo = BinaryData();
            segmentStart = data.position();
            break;
        }
    }
    checkEcho();
}

// ---- seed corpus ----

QByteArray seed(std::initializer_list<uint8_t> program, const BinaryData& payload)
{
    QByteArray bytes;
    bytes.append(char(program.size()));
    for (const uint8_t op : program)
        bytes.append(char(op));
    return bytes + payload.bytes();
}

constexpr uint8_t special(SpecialOp what, Op inner)
{
    return uint8_t(Special | what << 3 | inner << 5);
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const auto save = [&](const char* name, const QByteArray& bytes) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    BinaryData documentIds;
    documentIds.writeString("4a1f9c0e-document");
    documentIds.writeString(QStringLiteral("Grüße"));
    documentIds.writeString("");
    save("document_id_strings", seed({String, String, String}, documentIds));

    BinaryData error;
    error.writeString("Connection to storage lost");
    error.writeInt32(2);
    save("error_message", seed({String, Int32}, error));

    BinaryData numbers;
    numbers.writeInt32(-1);
    numbers.writeInt64(0x0102030405060708LL);
    numbers.writeFloat32(1.5f);
    numbers.writeTimeStamp(Ferrow::TimeStamp::fromSecondsI(1700000000));
    save("numbers", seed({Int32, Int64, Float32, Stamp}, numbers));

    BinaryData vectors;
    vectors.writeFloat32(0.25f);
    vectors.writeFloat32(-8.0f);
    vectors.writeInt32(640);
    vectors.writeInt32(-480);
    save("vectors", seed({Vector2Float32, Vector2Int32}, vectors));

    // The last item is cut short; the copy, the rewind and the flag-less read revisit the payload.
    BinaryData cut;
    cut.writeString("node-7");
    cut.writeInt64(42);
    QByteArray cutBytes = cut.bytes();
    cutBytes.chop(3);
    save("short_tail_and_rewind",
         seed({String, Int64, special(ReadThroughCopy, Int32), special(Rewind, Int32),
               special(ReadWithoutOk, String), Int32, Int32},
              BinaryData(cutBytes)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = data[0] < size - 1 ? data[0] : size - 1;
    const char* bytes = reinterpret_cast<const char*>(data);
    run(QByteArray(bytes + 1, int(count)), QByteArray(bytes + 1 + count, int(size - 1 - count)));
    return 0;
}

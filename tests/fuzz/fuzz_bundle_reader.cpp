// Drives the bundle reader with arbitrary bytes. The bundle itself is the program: each 32-bit word
// picks the next read, so every read kind meets every kind of malformed length. Any crash, sanitizer
// report, offset outside the bundle or read result above its limit is a finding.

#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

constexpr std::array<uint32_t, 5> kLimits = {0, 3, 64, 100, 65536};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// One read chosen by op; returns false once the reader has thrown.
bool readOne(Brisko::BundleReaderCore& reader, uint32_t op)
{
    const uint32_t max = kLimits[(op >> 4) % kLimits.size()];
    try {
        switch (op % 8) {
        case 0: reader.readUInt32(); break;
        case 1: reader.readUInt64(); break;
        case 2: reader.read(36); break;
        case 3: {
            QByteArray bytes;
            reader.read(bytes);
            require(bytes.size() <= int(reader.bundle().size()));
            break;
        }
        case 4: {
            QString text;
            reader.read(text);
            require(!text.contains(QChar(0)));
            break;
        }
        case 5: {
            QByteArray bytes;
            reader.readString(bytes, max);
            require(uint32_t(bytes.size()) <= max);
            // What was read writes back to the same layout and reads back equal.
            Brisko::BundleCore copy;
            Brisko::BundleWriterCore(copy).write(bytes, max);
            Brisko::BundleReaderCore again(copy);
            QByteArray reread;
            again.readBinary(reread, max);
            require(reread == bytes && again.atEnd());
            break;
        }
        case 6: {
            QString text;
            reader.readString(text, max);
            break;
        }
        default: {
            QByteArray bytes;
            reader.readBinary(bytes, max);
            require(uint32_t(bytes.size()) <= max);
            break;
        }
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Brisko::BundleCore bundle(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    Brisko::BundleReaderCore program(bundle);
    Brisko::BundleReaderCore reader(bundle);
    while (!reader.atEnd()) {
        uint32_t op = 0;
        try {
            op = program.readUInt32();
        } catch (const std::exception&) {
            op = reader.offset();
        }
        const uint32_t before = reader.offset();
        const bool ok = readOne(reader, op);
        require(reader.offset() <= bundle.size());
        require(reader.offset() >= before);
        if (!ok) {
            // A failed read never moves past its length word; skip a word and go on.
            require(reader.offset() - before <= 4);
            if (reader.offset() == before && !readOne(reader, 0))
                break;
        }
    }
    return 0;
}

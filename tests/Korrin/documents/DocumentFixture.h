/*
 * Prepares one document with a root node on a storage that records its calls, and offers factories
 * for nodes and attributes bound to that document. The factories attach nothing, so a test places
 * the new objects in the tree itself. The document has to exist before a factory is called,
 * because each object is given a raw pointer to it.
 */
#pragma once

#include "support/QtPrintTo.h"
#include "support/RecordingDocumentStorage.h"
#include "support/RecordingDocumentSubscriber.h"
#include "support/ValueBytes.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "brisko/TypeRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// A stored, loaded document with a root named "root" on a recording storage.
class DocumentFixture : public ::testing::Test
{
protected:
    DocumentFixture()
    {
        document = Korrin::ServerDocument::create(registry, nullptr);
        document->setId("doc-1");
        document->setDocumentType("qv-brevia");
        document->setStorage(storage);
        root = node("root", "canvas");
        document->setRootNode(root);
        // Comes last, so the id, type, storage and root are in place once the document counts as
        // stored.
        document->setStored(true);
    }

    std::shared_ptr<Korrin::ServerNode> node(const char* name, const char* type = "note")
    {
        auto n = std::make_shared<Korrin::ServerNode>(document.get());
        n->name = name;
        n->type = type;
        // The guid follows from the name, "a" giving "guid-a", so two nodes of the same name also
        // share a guid.
        n->guid = QByteArray("guid-") + name;
        return n;
    }

    std::shared_ptr<Korrin::ServerAttributeSimple> text(const char* name, const QString& value)
    {
        return Korrin::ServerAttributeSimple::createT<QString>(document.get(), name, value);
    }

    static QByteArray textBytes(const QString& value) { return TestSupport::textBytes(value); }

    // A vector of 64-bit integers (8-byte elements) holding the given values.
    std::shared_ptr<Korrin::ServerAttributeVectorContainer> longs(const char* name, std::initializer_list<int64_t> values)
    {
        // The element count goes along with the raw bytes and must agree with them: three values
        // give 24 bytes and a count of 3.
        return std::make_shared<Korrin::ServerAttributeVectorContainer>(document.get(), name, longBytes(values),
                                                                        uint32_t(values.size()), 0x100000B);
    }

    static QByteArray longBytes(std::initializer_list<int64_t> values)
    {
        QByteArray bytes;
        for (int64_t v : values)
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return bytes;
    }

    // Declared before the document, so it is ready when the constructor passes it on and is
    // destroyed after the document.
    Brisko::TypeRegistry registry;
    std::shared_ptr<TestSupport::RecordingDocumentStorage> storage =
        std::make_shared<TestSupport::RecordingDocumentStorage>();
    std::shared_ptr<Korrin::ServerDocument> document;
    std::shared_ptr<Korrin::ServerNode> root;
};

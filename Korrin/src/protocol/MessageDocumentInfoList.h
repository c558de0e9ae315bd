#pragma once

#include "protocol/MessageObject.h"

#include "ferrow/TimeStamp.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

namespace Korrin {

// 403, server to client: properties of documents the client may see; the whole list when it answers
// a list request, otherwise only the documents that appeared or changed.
class MessageDocumentInfoList : public MessageObject
{
public:
    static constexpr unsigned int kMaxDocuments = 100000; // checked by the reader only

    // The properties of one document, as 403 lists them and 404 describes a new one.
    class Info
    {
    public:
        static constexpr unsigned int kMaxVersionTextLength = 100;
        static constexpr unsigned int kMaxStateNameLength = 50;

        // The record's fields without an identifier. A version text that is not a number reads as 0.
        void read(MessageReader& reader);
        void write(MessageWriter& writer) const;

        bool operator==(const Info& other) const = default;

        QString name;
        int32_t version = 0;
        QByteArray typeName;
        QByteArray documentId;
        QByteArray stateName;
        bool hasMainPassword = false;
        bool hasAccessPassword = false;
        uint64_t size = 0;
        Ferrow::TimeStamp modified;
        Ferrow::TimeStamp created;
    };

    // More than kMaxDocuments throws std::invalid_argument before any record is read.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    bool completeList = false; // true: answers a list request and holds every visible document
    QVector<Info> documents;
};

} // namespace Korrin

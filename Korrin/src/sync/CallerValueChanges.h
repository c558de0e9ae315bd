#pragma once

#include "sync/ServerChangePermissions.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Korrin {

class ServerAttribute;
class ServerDocument;

// New values of a canvas's simple attributes, made on behalf of a caller that holds no connection to the
// canvas. Each change is checked as a client's change of the same attribute is (an attribute that is there,
// simple and no asset; no other client's lock; bytes that decode as its type; the caller's right to change
// it) before any is applied, so a refused set changes nothing; then all are applied, and every subscriber
// and the store hear of each. Only canvas documents: no change handler takes over a canvas's attributes.
// Qt main thread only.
class CallerValueChanges
{
public:
    struct Refusal
    {
        enum Kind { NotCanvas, NoAttribute, Locked, InvalidValue, PermissionDenied };
        Kind kind;
        // The text a client's commit is refused with for the same condition.
        QString text;
    };

    // callerId is the id whose locks let the changes through; ServerDataLock::kServerClientId holds none.
    CallerValueChanges(std::shared_ptr<ServerDocument> document, ServerChangePermissions::Subject caller,
                       uint32_t callerId);

    void add(std::shared_ptr<ServerAttribute> attribute, QByteArray value);
    bool isEmpty() const { return m_changes.empty(); }

    // The first refusal, having changed nothing; else applies every change and returns none.
    std::optional<Refusal> check() const;
    std::optional<Refusal> apply();

private:
    struct Change
    {
        std::shared_ptr<ServerAttribute> attribute;
        QByteArray value;
    };

    std::shared_ptr<ServerDocument> m_document;
    ServerChangePermissions::Subject m_caller;
    uint32_t m_callerId;
    std::vector<Change> m_changes;
};

} // namespace Korrin

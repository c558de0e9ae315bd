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
class ServerNode;

// New values of a canvas's simple attributes, and new simple attributes of its nodes, made on behalf of a
// caller that holds no connection to the canvas. Each change is checked as a client's change of the same
// attribute is (an attribute that is there, simple and no asset; no other client's lock; bytes that decode as
// its type; the caller's right to change it), and each new attribute as a client's introduction of it is (a
// node in the tree, a type that is not empty, no asset, not read-only, the type the node's type declares,
// bytes that decode, the caller's right to add it), before any is applied, so a refused set changes nothing;
// then all are applied in the order given, a new attribute after the node's others, and every subscriber and
// the store hear of each. Only canvas documents: no change handler takes over a canvas's attributes.
// Qt main thread only.
class CallerValueChanges
{
public:
    struct Refusal
    {
        enum Kind { NotCanvas, NoAttribute, NoNode, Locked, InvalidValue, ReadOnly, PermissionDenied };
        Kind kind;
        // The text a client's commit is refused with for the same condition.
        QString text;
    };

    // callerId is the id whose locks let the changes through; ServerDataLock::kServerClientId holds none.
    CallerValueChanges(std::shared_ptr<ServerDocument> document, ServerChangePermissions::Subject caller,
                       uint32_t callerId);

    void add(std::shared_ptr<ServerAttribute> attribute, QByteArray value);
    // A new simple attribute of the node; one of that name already there takes the value as a client's
    // introduction gives it, checked as a change of it.
    void addAttribute(std::shared_ptr<ServerNode> node, QByteArray name, QByteArray value, uint32_t typeId);
    bool isEmpty() const { return m_changes.empty(); }

    // The first refusal, having changed nothing; else applies every change and returns none.
    std::optional<Refusal> check() const;
    std::optional<Refusal> apply();

private:
    struct Change
    {
        std::shared_ptr<ServerAttribute> attribute;
        QByteArray value;
        // Set for a new attribute: the node it joins (attribute is then the one to add).
        std::shared_ptr<ServerNode> node;
    };

    // The first refusal of one new attribute.
    std::optional<Refusal> checkAddition(const Change& change, const ServerChangePermissions& permissions) const;

    std::shared_ptr<ServerDocument> m_document;
    ServerChangePermissions::Subject m_caller;
    uint32_t m_callerId;
    std::vector<Change> m_changes;
};

} // namespace Korrin

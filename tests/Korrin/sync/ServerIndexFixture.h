#pragma once

#include "NodeActionFixture.h"

#include "documents/ServerDocuments.h"

// A server index of a server without storage: the caller's home folder (its user id as name) holding its
// trash "trash.<id>" and the canvas "c1", and another user's trash "trash.999" below the root.
class ServerIndexFixture : public NodeActionFixture
{
protected:
    void SetUp() override
    {
        types = std::make_shared<Korrin::ServerDocumentNodeTypes>("server-index");
        addIndexType("server_index", {});
        addIndexType("server_index_folder", {{"owner", Brisko::ValueTypeId::Int32},
                                             {"folder-name", Brisko::ValueTypeId::Text}});
        addIndexType("canvas_document", {{"owner", Brisko::ValueTypeId::Int32},
                                         {"canvas-id", Brisko::ValueTypeId::Text},
                                         {"link-permission", Brisko::ValueTypeId::Text}});
        index = Korrin::ServerDocument::create(server->typeRegistry(), nullptr);
        index->setId("index");
        index->setDocumentType("server-index");
        index->setNodeTypes(types);
        index->setRootNode(node(*index, "root", "server_index"));
        index->setStored(true);
        // The caller's user id is known once it has logged in; the tree is filled in before subscribing.
        ASSERT_NO_FATAL_FAILURE(logInBoth());
        userId = connection(0)->actingUser().user.id;
        home = node(*index, QByteArray::number(userId), "server_index_folder");
        home->guid = "guid-home";
        home->setIntAttribute("owner", userId);
        index->rootNode()->addChildNode(home, false);
        ownTrash = node(*index, "trash." + QByteArray::number(userId), "server_index_folder");
        home->addChildNode(ownTrash, false);
        otherTrash = node(*index, "trash.999", "server_index_folder");
        index->rootNode()->addChildNode(otherTrash, false);
        canvas = node(*index, "c1", "canvas_document");
        canvas->setStringAttribute("canvas-id", QStringLiteral("cv-1"));
        home->addChildNode(canvas, false);
        callerLink = subscribe(*connection(0), index, 1);
        otherLink = subscribe(*connection(1), index, 1);
        ASSERT_TRUE(caller->waitForMessage(2, Korrin::MESSAGE_DOCUMENT_END));
        caller->clear();
    }

    void addIndexType(const QByteArray& name, const QList<QPair<QByteArray, uint32_t>>& attributes)
    {
        Korrin::ServerNodeTypeDefinition definition;
        definition.name = name;
        for (const auto& [attributeName, typeId] : attributes) {
            Korrin::ServerAttributeTypeDefinition a;
            a.name = attributeName;
            a.typeId = typeId;
            definition.attributes.append(a);
        }
        types->addType(definition);
    }

    // Read ids 1 root, 2 home, 3 own trash, 4 other trash, 5 canvas, in a transaction under the id.
    NodeSyncWire transaction(uint64_t id) const
    {
        NodeSyncWire wire;
        wire.select(1)
            .begin(id)
            .introduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "server_index", "root")
            .node("guid-home", 2, 1, "server_index_folder", home->name)
            .node(ownTrash->guid, 3, 2, "server_index_folder", ownTrash->name)
            .node("guid-trash.999", 4, 1, "server_index_folder", "trash.999")
            .node("guid-c1", 5, 2, "canvas_document", "c1");
        return wire;
    }

    std::shared_ptr<Korrin::ServerDocumentNodeTypes> types;
    std::shared_ptr<Korrin::ServerDocument> index;
    int userId = 0;
    std::shared_ptr<Korrin::ServerNode> home;
    std::shared_ptr<Korrin::ServerNode> ownTrash;
    std::shared_ptr<Korrin::ServerNode> otherTrash;
    std::shared_ptr<Korrin::ServerNode> canvas;
};

#pragma once

#include "qv-brevia-server/BreviaBackup.h"

#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"

#include <QString>

namespace Brevia {

// Every command-line option of the program as an attribute of one node: the backup options first,
// then the program's own in the order of its option table. The node is the first member, so that the
// attributes, which it would otherwise destroy, go before it.
struct ProgramOptions
{
    ProgramOptions();

    Ostrel::Node node;
    BreviaBackup backup;
    Ostrel::AttributeT<bool> help;
    Ostrel::AttributeT<bool> version;
    Ostrel::AttributeT<QString> serverConfig;
    Ostrel::AttributeT<bool> verbose;
    Ostrel::AttributeT<QString> verboseModules;
    Ostrel::AttributeT<bool> printThreadId;
    Ostrel::AttributeT<bool> clearDb;
    Ostrel::AttributeT<bool> reloadCerts;
    Ostrel::AttributeT<bool> configureDb;
    Ostrel::AttributeT<bool> listUsers;
    Ostrel::AttributeT<QString> createUser;
    Ostrel::AttributeT<QString> createAdmin;
    Ostrel::AttributeT<QString> deleteUser;
    Ostrel::AttributeT<QString> changeEmail;
    Ostrel::AttributeT<QString> changeName;
    Ostrel::AttributeT<QString> changePassword;
    Ostrel::AttributeT<QString> makeAdmin;
    Ostrel::AttributeT<QString> makeNormalUser;
    Ostrel::AttributeT<QString> blockUser;
    Ostrel::AttributeT<QString> unblockUser;
    Ostrel::AttributeT<QString> minidumpPath;
    Ostrel::AttributeT<QString> minidumpUploadUrl;
    Ostrel::AttributeT<bool> crashReporter;
};

} // namespace Brevia

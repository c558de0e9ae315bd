// This build has no REST back end yet, so every command that goes through it refuses with the reason.
#include "qv-brevia-server/UserCommands.h"

#include <stdexcept>

namespace Brevia {

namespace {

[[noreturn]] void needsRestApi(const char* option)
{
    throw std::runtime_error(std::string(option) + " needs the REST API, which this build does not have yet");
}

} // namespace

void reloadCerts(const QString&)
{
    needsRestApi("--reload-certs");
}

void listUsers(const QString&)
{
    needsRestApi("--list-users");
}

void createUser(const QString&, const QString&, const QString&, bool admin)
{
    needsRestApi(admin ? "--create-admin" : "--create-user");
}

void deleteUser(const QString&, const QString&)
{
    needsRestApi("--delete-user");
}

void changeUserEmail(const QString&, const QString&, const QString&)
{
    needsRestApi("--change-email");
}

void changeUserName(const QString&, const QString&, const QString&)
{
    needsRestApi("--change-name");
}

void changeUserPassword(const QString&, const QString&, const QString&)
{
    needsRestApi("--change-password");
}

void toggleAdmin(const QString&, const QString&, bool admin)
{
    needsRestApi(admin ? "--make-admin" : "--make-normal-user");
}

void toggleBlock(const QString&, const QString&, bool block)
{
    needsRestApi(block ? "--block-user" : "--unblock-user");
}

} // namespace Brevia

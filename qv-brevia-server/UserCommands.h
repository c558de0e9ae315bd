#pragma once

#include <QString>

namespace Brevia {

// The commands that act on a running server through its own REST API: the certificate reload and the
// user administration. Each takes the configuration file's absolute path and throws a
// std::runtime_error with the message to log when it fails.
void reloadCerts(const QString& configPath);
void listUsers(const QString& configPath);
void createUser(const QString& configPath, const QString& email, const QString& password, bool admin);
void deleteUser(const QString& configPath, const QString& emailOrId);
void changeUserEmail(const QString& configPath, const QString& emailOrId, const QString& newEmail);
void changeUserName(const QString& configPath, const QString& emailOrId, const QString& newName);
void changeUserPassword(const QString& configPath, const QString& emailOrId, const QString& password);
void toggleAdmin(const QString& configPath, const QString& emailOrId, bool admin);
void toggleBlock(const QString& configPath, const QString& emailOrId, bool block);

} // namespace Brevia

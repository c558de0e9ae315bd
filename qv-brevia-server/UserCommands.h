#pragma once

#include "config/PasswordComplexity.h"

#include <QString>

namespace Brevia {

class SystemRestClient;

// The commands that act on a running server through its own REST API: the certificate reload and the
// user administration. Each takes the configuration file's absolute path, prints its result on standard
// output and throws a std::runtime_error with the message to log when it fails. "user" is an e-mail
// address or a decimal user id, as the operator typed it.
void reloadCerts(const QString& configPath);
void listUsers(const QString& configPath);
// An empty password is replaced by a random one, which is printed.
void createUser(const QString& configPath, const QString& email, QString password, bool admin);
void deleteUser(const QString& configPath, const QString& user);
void changeUserEmail(const QString& configPath, const QString& user, const QString& newEmail);
void changeUserName(const QString& configPath, const QString& user, const QString& newName);
// An empty password is replaced by a random one, which is printed.
void changeUserPassword(const QString& configPath, const QString& user, QString password);
void toggleAdmin(const QString& configPath, const QString& user, bool admin);
void toggleBlock(const QString& configPath, const QString& user, bool block);

// The id of the user whose e-mail address is the text in the server's user list, else the text read as a
// decimal id (not checked against the list); throws "User <text> not found" otherwise.
int userId(SystemRestClient& client, const QString& user);
// A random password of Base64 characters, as long as the complexity's minimum length but at least 10
// and at most 44 characters; the seed goes into the random data.
QString randomPassword(const QString& seed, const Korrin::PasswordComplexity& complexity);

} // namespace Brevia

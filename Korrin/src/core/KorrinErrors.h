#pragma once

#include <stdexcept>

namespace Korrin {

// Error types shared by the server, the client and the REST back end. Futures carry them to the
// boundary where a handler matches the most specific type first.

class NotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MissingFieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DuplicateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PermissionDeniedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The account is blocked; a permission refusal with its own answer code.
class UserBlockedError : public PermissionDeniedError {
public:
    using PermissionDeniedError::PermissionDeniedError;
};

// The password has to be changed before the account may be used.
class PasswordExpiredError : public PermissionDeniedError {
public:
    using PermissionDeniedError::PermissionDeniedError;
};

class PasswordComplexityError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class NoSpaceLeftError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Korrin

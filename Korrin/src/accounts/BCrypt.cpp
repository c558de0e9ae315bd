#include "accounts/BCrypt.h"

#include "ferrow/BGThreadExecutor.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <random>

namespace Korrin {

namespace {

constexpr int kDefaultCost = 12;

} // namespace

QByteArray BCrypt::generateSalt(int cost)
{
    std::random_device device;
    uint32_t random[4];
    for (uint32_t& word : random)
        word = device();
    if (cost < 4 || cost > 31)
        cost = kDefaultCost;
    char output[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), reinterpret_cast<const char*>(random),
                          sizeof(random), output, sizeof(output)))
        return {};
    return QByteArray(output);
}

QByteArray BCrypt::calculatePasswordHash(const QByteArray& password, const QByteArray& setting)
{
    if (setting.isEmpty())
        return {};
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_rn(password.constData(), setting.constData(), data.get(), int(sizeof(crypt_data)));
    // libcrypt marks a failure with a null result or an output starting with "*".
    if (!result || result[0] == '*')
        return {};
    return QByteArray(result);
}

bool BCrypt::checkPassword(const QByteArray& password, const QByteArray& setting, const QByteArray& expected)
{
    const QByteArray computed = calculatePasswordHash(password, setting);
    if (computed.isEmpty())
        return false;
    const size_t length = qstrnlen(computed.constData(), uint(computed.size()));
    if (length != qstrnlen(expected.constData(), uint(expected.size())))
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(computed[int(i)] ^ expected[int(i)]);
    return difference == 0;
}

Futures::Future<QByteArray> BCrypt::calculatePasswordHashAsync(QByteArray password, QByteArray setting)
{
    return Futures::via(Ferrow::BGThreadExecutor::instance().get(),
                        [password = std::move(password), setting = std::move(setting)] {
                            return calculatePasswordHash(password, setting);
                        });
}

Futures::Future<bool> BCrypt::checkPasswordAsync(QByteArray password, QByteArray setting, QByteArray expected)
{
    return Futures::via(Ferrow::BGThreadExecutor::instance().get(),
                        [password = std::move(password), setting = std::move(setting),
                         expected = std::move(expected)] { return checkPassword(password, setting, expected); });
}

} // namespace Korrin

#include "accounts/AbsentPassword.h"

#include "accounts/BCrypt.h"
#include "accounts/ServerDocumentPassword.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

namespace Korrin {

bool AbsentPassword::matches(const QString& text)
{
    // Made at first use and again when the cost changes; a copy is checked outside the lock.
    struct Stand {
        Locking::Mutex mutex;
        ServerDocumentPassword password LOCKING_GUARDED_BY(mutex);
        int cost LOCKING_GUARDED_BY(mutex) = 0;
    };
    static Stand stand;
    ServerDocumentPassword unknown;
    {
        Locking::ScopedLock lock(stand.mutex);
        const int cost = ServerDocumentPassword::hashComplexity();
        if (stand.cost != cost) {
            stand.cost = cost;
            stand.password.setPassword(QString::fromLatin1(BCrypt::generateSalt(cost)));
        }
        unknown = stand.password;
    }
    unknown.passwordMatches(text);
    return false;
}

} // namespace Korrin

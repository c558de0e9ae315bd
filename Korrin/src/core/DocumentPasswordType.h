#pragma once

#include <cstdint>

namespace Korrin {

// Which of a document's two passwords is meant; named "main_password" and "access_password".
enum DocumentPasswordType : int32_t {
    MainPassword = 0,
    AccessPassword = 1,
};

} // namespace Korrin

#pragma once

#include "interop/gantry.h"

#include <QString>

#include <stdexcept>

namespace Calloway {

// A failure that names the status its request is answered with.
class RestapiError : public std::runtime_error {
public:
    RestapiError(const QString& message, FxErrorCodeEnum code);
    ~RestapiError() override;

    FxErrorCodeEnum code() const { return m_code; }

private:
    FxErrorCodeEnum m_code;
};

} // namespace Calloway

#include "Calloway/rest/RestapiError.h"

namespace Calloway {

RestapiError::RestapiError(const QString& message, FxErrorCodeEnum code)
    : std::runtime_error(message.toUtf8().toStdString())
    , m_code(code)
{
}

RestapiError::~RestapiError() = default;

} // namespace Calloway

#include "platform/Errors.h"

#include <cstring>

namespace kelvara {

std::string systemReason(int errorNumber)
{
    std::string reason = std::strerror(errorNumber);
    while (!reason.empty()) {
        const char last = reason.back();
        if (last == ' ' || last == '\t' || last == '\r' || last == '\n' || last == '.')
            reason.pop_back();
        else
            break;
    }
    return reason;
}

EFOpenError::EFOpenError(const std::string& path, int errorNumber)
    : EKelvaraError("Cannot open file \"" + path + "\". " + systemReason(errorNumber))
{
}

EFCreateError::EFCreateError(const std::string& path, int errorNumber)
    : EKelvaraError("Cannot create file \"" + path + "\". " + systemReason(errorNumber))
{
}

EConvertError::EConvertError(const std::string& text)
    : EKelvaraError("'" + text + "' is not a valid integer value")
{
}

std::string withClosingFullStop(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

} // namespace kelvara

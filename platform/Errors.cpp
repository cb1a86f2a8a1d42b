/*
 * Builds the message texts of the error classes. Those raised for a failed system call append
 * systemReason(), which trims the system's text so that the closing full stop is not doubled.
 * Classes that refine an earlier failure reuse its finished message instead of composing it anew.
 */
#include "platform/Errors.h"

#include <cstring>
#include <utility>

namespace kelvara {
namespace {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] const char* reasonText(const char* gnuResult, const char*)
{
    return gnuResult;
}

// Overload resolution on strerror_r's return type picks the matching form at compile time, leaving
// the other one unused. A nonzero result here means the buffer may hold no usable text.
[[maybe_unused]] const char* reasonText(int posixResult, const char* buffer)
{
    return posixResult == 0 ? buffer : "Unknown error";
}

} // namespace

std::string systemReason(int errorNumber)
{
    // Errors are raised on worker threads too, where strerror's shared buffer is not safe.
    char buffer[256] = {};
    std::string reason = reasonText(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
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

EFCreateError EFCreateError::writtenInPlace(const std::string& path, int errorNumber)
{
    // The inner error composes the usual path and reason; its text then goes through the private
    // constructor that takes a finished message.
    return EFCreateError(EFCreateError(path, errorNumber).what() +
                         std::string(". The file was written in place and may be incomplete"));
}

EFCreateError EFCreateError::notAFile(const std::string& path)
{
    return EFCreateError("Cannot create file \"" + path + "\". It is not a regular file, a FIFO or a character device");
}

EFileLocked::EFileLocked(const std::string& path)
    : EKelvaraError("The work file \"" + path + "\" is in use by another Make run")
{
}

EConvertError::EConvertError(const std::string& text) : EKelvaraError("'" + text + "' is not a valid integer value") {}

EConvertError::EConvertError(const std::string& text, std::string source)
    : EKelvaraError("'" + text + "' is not a valid integer value"), source_(std::move(source))
{
}

// The tag selects the constructor that stores the message as given. Passing a finished message to
// the two-string constructor would quote it and append "is not a valid integer value" a second
// time.
EConvertError::EConvertError(WholeMessage, const std::string& message, std::string source)
    : EKelvaraError(message), source_(std::move(source))
{
}

ELineConvertError::ELineConvertError(const EConvertError& error, std::size_t lineNumber, std::string cause)
    : EConvertError(WholeMessage{}, error.what(), error.source()), lineNumber_(lineNumber), cause_(std::move(cause))
{
}

std::string withClosingFullStop(const std::string& message)
{
    // "Stopped" ends in a letter, so it gains a full stop; endings such as ".", ")" or a double
    // quote sort no higher than "." and stay as they are. The unsigned cast makes the bytes of
    // non-ASCII UTF-8 letters count as high values, not negative ones.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

} // namespace kelvara

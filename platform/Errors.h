// The failures that travel out of the core. Every one carries the exact text the
// user sees in the error box, so a front end only has to show what().
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kelvara {

class EKelvaraError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Cannot open file "<path>". <reason>"
class EFOpenError : public EKelvaraError {
public:
    EFOpenError(const std::string& path, int errorNumber);
};

// "Cannot create file "<path>". <reason>"
class EFCreateError : public EKelvaraError {
public:
    EFCreateError(const std::string& path, int errorNumber);
    // "... <reason>. The file was written in place and may be incomplete": a save that had
    // to write the file itself and failed after it began.
    static EFCreateError writtenInPlace(const std::string& path, int errorNumber);
    // "... It is not a regular file, a FIFO or a character device": a socket or a block
    // device, which no save may replace or write.
    static EFCreateError notAFile(const std::string& path);

private:
    explicit EFCreateError(const std::string& message) : EKelvaraError(message) {}
};

// "The work file "<path>" is in use by another Make run"
class EFileLocked : public EKelvaraError {
public:
    explicit EFileLocked(const std::string& path);
};

// "'<text>' is not a valid integer value"
class EConvertError : public EKelvaraError {
public:
    explicit EConvertError(const std::string& text);
    // The same message for text read out of source, which is kept to trace the failure.
    EConvertError(const std::string& text, std::string source);

    // What text was read out of; empty when not given.
    [[nodiscard]] const std::string& source() const noexcept { return source_; }

protected:
    struct WholeMessage {};
    EConvertError(WholeMessage, const std::string& message, std::string source);

private:
    std::string source_;
};

// A conversion failure traced to the line of the file it came from; what() is the
// failure's own text, unchanged.
class ELineConvertError : public EConvertError {
public:
    ELineConvertError(const EConvertError& error, std::size_t lineNumber, std::string cause);

    // From 1.
    [[nodiscard]] std::size_t lineNumber() const noexcept { return lineNumber_; }
    // The fault in plainer words than what() when the line shows one; empty otherwise.
    [[nodiscard]] const std::string& cause() const noexcept { return cause_; }

private:
    std::size_t lineNumber_;
    std::string cause_;
};

// A photo libjpeg could not read, or a header that asks for more than we can hold.
class EJpegError : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

// A photo of another format than JPEG that its library could not read, or a header that asks
// for more than we can hold.
class EPhotoError : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

// A file that is not the bitmap the converter writes.
class EBitmapError : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

// An integer division by zero, such as the mean of an empty grid cell.
class EDivByZero : public EKelvaraError {
public:
    EDivByZero() : EKelvaraError("Division by zero") {}
};

// Work abandoned because its caller asked to stop; never a photo's own failure.
class EStopped : public EKelvaraError {
public:
    EStopped() : EKelvaraError("Stopped") {}
};

// The system's text for an errno value, without the trailing blanks, line breaks and
// full stops that would clash with the full stop the error box adds.
std::string systemReason(int errorNumber);

// The error box adds a full stop when the last character sorts after "." (the rule
// the window's guard applies to every escaping message).
std::string withClosingFullStop(const std::string& message);

} // namespace kelvara

/*
 * Turns the text of a result file back into a ComparisonResult, or refuses it with an error that
 * says where in the file the trouble is. loadComparisonResult reads the bytes under a size limit
 * and hands them to parseComparisonResult, which parses the JSON whole and then walks it from the
 * object through the sets to their copies. The helpers pass down a growing location such as
 * "sets[2].copies[0]", so a failure deep inside still names its field. The first fault throws and
 * ends the reading, so a caller never gets a partly filled result.
 */
#include "compare/JsonResult.h"

#include "compare/CopyKind.h"
#include "compare/JsonText.h"
#include "compare/KeeperChoice.h"
#include "photoid/Orientation.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace kelvara {
namespace {

using Json = nlohmann::ordered_json;

// The reader's checks: each names where in the file it found what is wrong.
[[noreturn]] void wrong(const std::string& where, const std::string& what)
{
    // Being noreturn, this may stand as the last statement of a function that returns a value, as
    // in integerMember.
    throw EResultFileError("Not a comparison result: " + where + " " + what);
}

// The reference points into the caller's object and holds only as long as that lives. Calling this
// first also proves the value is an object, which the later plain find calls for optional fields
// rely on.
const Json& member(const Json& object, const char* name, const std::string& where)
{
    if (!object.is_object())
        wrong(where, "is not an object");
    const auto found = object.find(name);
    if (found == object.end())
        wrong(where, std::string("has no \"") + name + "\"");
    return *found;
}

// Reads a whole number and refuses one that Integer cannot hold, so nothing wraps in the cast. A
// fraction is refused too, even 3.0, as the parser keeps it as a floating-point number.
template <typename Integer> Integer integerMember(const Json& object, const char* name, const std::string& where)
{
    const Json& value = member(object, name, where);
    // The parser stores whole numbers from 0 up as unsigned and negative ones as signed, so each
    // branch needs to check one end of the range only. A width of 3000000000 exceeds the int
    // maximum 2147483647 and falls through to the error.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            return static_cast<Integer>(number);
    } else if constexpr (std::numeric_limits<Integer>::is_signed) {
        // Compiled for signed types only: with an unsigned one, such as the byte count, -1 goes
        // straight to the error.
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number >= std::numeric_limits<Integer>::min())
                return static_cast<Integer>(number);
        }
    }
    wrong(where + "." + name, "is not a whole number in range");
}

// Prefers the exact bytes in the "Bytes" field where there is one; otherwise the text itself is
// the path.
std::string readPath(const Json& object, const std::string& name, const std::string& where)
{
    const Json& text = member(object, name.c_str(), where);
    // The type is asked before each get: a mismatch there would throw the JSON library's own
    // exception, which parseComparisonResult catches only around the parse.
    if (!text.is_string())
        wrong(where + "." + name, "is not a text");
    const auto bytes = object.find(name + "Bytes");
    if (bytes == object.end())
        return text.get<std::string>();
    if (!bytes->is_string())
        wrong(where + "." + name + "Bytes", "is not a text");
    std::optional<std::string> decoded = bytesOfBase64(bytes->get_ref<const std::string&>());
    if (!decoded)
        wrong(where + "." + name + "Bytes", "is not base64");
    // What a reader of the text sees must be the file that is acted on.
    bool valid = true;
    if (lossyUtf8(*decoded, valid) != text.get_ref<const std::string&>())
        wrong(where + "." + name + "Bytes", "names another file than " + where + "." + name);
    return std::move(*decoded);
}

// A photo's path as the clean-up may act on it: absolute (nothing depends on the folder the
// reader runs in) and without a NUL (which the system would cut the name at).
std::string readPhotoPath(const Json& object, const std::string& where)
{
    std::string path = readPath(object, "path", where);
    if (path.empty() || path[0] != '/')
        wrong(where + ".path", "is not an absolute path");
    if (path.find('\0') != std::string::npos)
        wrong(where + ".path", "holds a NUL byte");
    return path;
}

SetPhoto readPhoto(const Json& object, const std::string& where)
{
    SetPhoto photo;
    photo.path = readPhotoPath(object, where);
    photo.width = integerMember<int>(object, "width", where);
    photo.height = integerMember<int>(object, "height", where);
    photo.bytes = integerMember<std::uint64_t>(object, "bytes", where);
    const Json& modified = member(object, "modified", where);
    if (!modified.is_string() || !parseUtcTimeText(modified.get_ref<const std::string&>(), photo.modified))
        wrong(where + ".modified", "is not a time as 2024-05-01T12:34:56Z");
    // Optional, as results of version 1 lack it: content then stays unset. A field that is there
    // but unreadable is an error, not a missing hash.
    if (const auto content = object.find("xxh3"); content != object.end()) {
        if (content->is_string())
            photo.content = ContentHash::fromHex(content->get_ref<const std::string&>());
        if (!photo.content)
            wrong(where + ".xxh3", "is not 32 hex digits");
    }
    const Json& values = member(object, "values", where);
    // The size must match exactly, since the loop below indexes both lists by the same k.
    if (!values.is_array() || values.size() != photo.values.size())
        wrong(where + ".values", "is not a list of twelve values");
    for (std::size_t k = 0; k < photo.values.size(); ++k) {
        if (!values[k].is_number_integer())
            wrong(where + ".values", "is not a list of twelve values");
        photo.values[k] = values[k].get<int>();
    }
    if (const auto damaged = object.find("damaged"); damaged != object.end()) {
        if (!damaged->is_boolean())
            wrong(where + ".damaged", "is not true or false");
        photo.damaged = damaged->get<bool>();
    }
    return photo;
}

double realMember(const Json& object, const char* name, const std::string& where)
{
    const Json& value = member(object, name, where);
    if (!value.is_number())
        wrong(where + "." + name, "is not a number");
    return value.get<double>();
}

// What the finer check found, when the copy has a kind (a result of version 3 on).
void readKind(const Json& object, SetCopy& copy, const std::string& where)
{
    // The field's presence decides, not the version number. Without it the copy's kind stays unset
    // and the rest is not looked at; with it, "distance" and "pattern" become required.
    const auto kind = object.find("kind");
    if (kind == object.end())
        return;
    if (kind->is_string())
        copy.kind = copyKindFromName(kind->get_ref<const std::string&>());
    if (!copy.kind)
        wrong(where + ".kind", "is not a kind of copy this program knows");
    // Checked wherever it stands; kept only where the writer writes it, so the text reads back
    // as it was written.
    const auto orientation = object.find("orientation");
    if (orientation == object.end() && orientationWritten(*copy.kind))
        wrong(where, "has no \"orientation\"");
    if (orientation != object.end()) {
        if (!orientation->is_number_integer() || *orientation < 1 || *orientation > 8)
            wrong(where + ".orientation", "is not an EXIF orientation from 1 to 8");
        if (orientationWritten(*copy.kind))
            copy.orientation = orientationFromExif(orientation->get<int>());
    }
    copy.distance = realMember(object, "distance", where);
    copy.pattern = realMember(object, "pattern", where);
}

} // namespace

ComparisonResult parseComparisonResult(std::string_view text)
{
    Json object;
    try {
        object = Json::parse(text);
    } catch (const Json::exception& error) {
        // A syntax error, and also a number too large for any type (out_of_range).
        throw EResultFileError(std::string("Not a comparison result: ") + error.what());
    }
    ComparisonResult result;
    // Checked before the other fields, so a newer result is refused for its version and not for
    // some field that changed.
    result.version = integerMember<int>(object, "version", "the object");
    if (result.version < 1 || result.version > ComparisonResultVersion)
        wrong("its version " + std::to_string(result.version),
              "is not one this program reads (1 to " + std::to_string(ComparisonResultVersion) + ")");
    // Read without the photo path checks: a relative work file is accepted.
    result.workFile = readPath(object, "workFile", "the object");
    result.maxDifference = integerMember<int>(object, "maxDifference", "the object");
    result.pairs = integerMember<std::size_t>(object, "pairs", "the object");
    const Json& sets = member(object, "sets", "the object");
    if (!sets.is_array())
        wrong("sets", "is not a list");
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const std::string where = "sets[" + std::to_string(s) + "]";
        CopySet set;
        set.keeper = readPhoto(member(sets[s], "keeper", where), where + ".keeper");
        const Json& copies = member(sets[s], "copies", where);
        if (!copies.is_array())
            wrong(where + ".copies", "is not a list");
        for (std::size_t c = 0; c < copies.size(); ++c) {
            const std::string copyWhere = where + ".copies[" + std::to_string(c) + "]";
            SetCopy copy;
            // A copy's own fields stand beside its photo fields in one object, so readPhoto and
            // the two reads after it take the same value.
            copy.photo = readPhoto(copies[c], copyWhere);
            copy.difference = integerMember<int>(copies[c], "difference", copyWhere);
            readKind(copies[c], copy, copyWhere);
            set.copies.push_back(std::move(copy));
        }
        // "keeperWhy" is only the reason's text for people.
        if (const auto reason = sets[s].find("keeperReason"); reason != sets[s].end()) {
            if (reason->is_string())
                set.keeperReason = keeperReasonFromWord(reason->get_ref<const std::string&>());
            if (!set.keeperReason)
                wrong(where + ".keeperReason", "is not a reason this program knows");
        }
        result.sets.push_back(std::move(set));
    }
    return result;
}

ComparisonResult loadComparisonResult(const std::string& file, std::uint64_t maxBytes)
{
    // Builds the error without throwing it, so that each use can close the stream first.
    const auto tooLarge = [&file, maxBytes] {
        return EResultFileError(file + ": more than " + std::to_string(maxBytes) +
                                " bytes, the most a comparison result may hold");
    };
    std::string text;
    {
        std::FILE* stream = std::fopen(file.c_str(), "rb");
        if (!stream)
            throw EFOpenError(file, errno);
        struct stat status {};
        // Refuses an oversized regular file before reading any of it. If fstat fails, the count in
        // the loop below still holds the limit. A file of exactly maxBytes passes both.
        if (::fstat(::fileno(stream), &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) > maxBytes) {
            std::fclose(stream);
            throw tooLarge();
        }
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
            // Checked as it grows too: a device or a pipe has no size to look at first.
            if (text.size() + got > maxBytes) {
                std::fclose(stream);
                throw tooLarge();
            }
            // A result is an object: bytes that cannot begin one are refused at once, not
            // read to the limit (a device of zeros would be).
            const bool first = text.empty();
            text.append(buffer, got);
            const std::size_t start = text.find_first_not_of(" \t\r\n");
            if (first && start != std::string::npos && text[start] != '{') {
                std::fclose(stream);
                throw EResultFileError(file + ": Not a comparison result: it does not begin with a JSON object");
            }
        }
        // fread returns 0 at the end of the file and on an error alike; only ferror tells them
        // apart. errno is copied before fclose, which may change it.
        const bool failed = std::ferror(stream) != 0;
        const int error = errno;
        std::fclose(stream);
        if (failed)
            throw EFOpenError(file, error);
    }
    // An empty file gets this far and fails here as a syntax error. Only the file's name is put in
    // front; the location in the message is kept.
    try {
        return parseComparisonResult(text);
    } catch (const EResultFileError& error) {
        throw EResultFileError(file + ": " + error.what());
    }
}

} // namespace kelvara

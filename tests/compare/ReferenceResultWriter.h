// The result's text built the plain way, as a nlohmann-json document dumped with two spaces:
// what the program's own writer (compare/JsonResultWriter.cpp) must give byte for byte.
#pragma once

#include "compare/JsonResult.h"
#include "compare/JsonText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace kelvara::test {

namespace reference {

using Json = nlohmann::ordered_json;

// The time through the C library, so the writer's own calendar is checked against it.
inline std::string timeText(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[64] = {};
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// A path as "name" and, when it is no valid UTF-8, its bytes as "nameBytes".
inline void putPath(Json& object, const std::string& name, const std::string& path)
{
    bool valid = true;
    std::string text = lossyUtf8(path, valid);
    object[name] = std::move(text);
    if (!valid)
        object[name + "Bytes"] = base64Text(path);
}

inline Json photoJson(const SetPhoto& photo)
{
    Json object = Json::object();
    putPath(object, "path", photo.path);
    object["width"] = photo.width;
    object["height"] = photo.height;
    object["bytes"] = photo.bytes;
    object["modified"] = timeText(photo.modified);
    if (photo.content)
        object["xxh3"] = photo.content->hex();
    object["values"] = photo.values;
    if (photo.damaged)
        object["damaged"] = true;
    return object;
}

} // namespace reference

inline std::string comparisonResultJsonPlain(const ComparisonResult& result)
{
    reference::Json object = reference::Json::object();
    object["version"] = result.version;
    reference::putPath(object, "workFile", result.workFile);
    object["maxDifference"] = result.maxDifference;
    object["pairs"] = result.pairs;
    reference::Json sets = reference::Json::array();
    for (const CopySet& set : result.sets) {
        reference::Json copies = reference::Json::array();
        for (const SetCopy& copy : set.copies) {
            reference::Json photo = reference::photoJson(copy.photo);
            photo["difference"] = copy.difference;
            if (copy.kind) {
                photo["kind"] = copyKindName(*copy.kind);
                if (*copy.kind == CopyKind::Rotated || *copy.kind == CopyKind::Mirrored)
                    photo["orientation"] = exifValue(copy.orientation);
                photo["distance"] = copy.distance;
                photo["pattern"] = copy.pattern;
            }
            copies.push_back(std::move(photo));
        }
        reference::Json entry = reference::Json::object();
        entry["keeper"] = reference::photoJson(set.keeper);
        entry["copies"] = std::move(copies);
        if (set.keeperReason) {
            entry["keeperReason"] = keeperReasonWord(*set.keeperReason);
            entry["keeperWhy"] = keeperReasonText(*set.keeperReason);
        }
        sets.push_back(std::move(entry));
    }
    object["sets"] = std::move(sets);
    return object.dump(2) + "\n";
}

} // namespace kelvara::test

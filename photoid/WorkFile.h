// The work file: the one description of its lines, used by Make to write them and by
// Compare to read them back.
//
//   "Kelvara","100"
//   "FileName","JPG_OK","Cube1R",...,"Cube4B"
//   "/photos/a.jpg",1,12,34,5,200,0,99,255,7,18,64,128,3     (data line)
//   "/photos/b.jpg",0,0,0,0,0,0,0,0,0,0,0,0,0                (failure line)
#pragma once

#include "photoid/PhotoId.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

std::string workFileTitleLine(std::string_view appTitle);
std::string workFileHeaderLine();
std::string workFileDataLine(std::string_view path, const PhotoId& values);
std::string workFileFailureLine(std::string_view path);

// A path with a line break cannot be one line of the file. Such a photo is not read;
// it gets a failure line in which each CR and LF of the path shows as "?".
bool pathFitsWorkFile(std::string_view path);

// The fields of one line, each stripped of blanks and control characters at both ends
// and of one enclosing double quote. A comma inside a quoted field does not split it
// and "" inside one reads as one quote, so every path Make writes comes back whole.
class WorkLineFields {
public:
    explicit WorkLineFields(std::string_view line);

    // Field n counted from 1; past the last field, the last field (as the old reader did).
    [[nodiscard]] const std::string& field(std::size_t n) const;
    [[nodiscard]] std::size_t count() const { return fields_.size(); }

    // A photo's data line: its second field reads exactly "1".
    [[nodiscard]] bool isDataLine() const { return field(2) == "1"; }
    [[nodiscard]] const std::string& path() const { return field(1); }

private:
    std::vector<std::string> fields_;
};

} // namespace kelvara

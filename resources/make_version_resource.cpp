// Build-time tool: writes a C++ source that holds the program's version resource as a
// byte array kept in the executable, where the version reader finds it.
//   make_version_resource OUT.cpp FILEVERSION PRODUCTVERSION LANG CODEPAGE Name=Value...
#include "platform/VersionResource.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::array<std::uint16_t, 4> parseVersion(const std::string& text)
{
    std::array<std::uint16_t, 4> parts{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (index < 4 && start <= text.size()) {
        const std::size_t dot = text.find('.', start);
        parts[index++] = static_cast<std::uint16_t>(std::stoul(text.substr(start, dot - start)));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s OUT.cpp FILEVERSION PRODUCTVERSION LANG CODEPAGE Name=Value...\n", argv[0]);
        return 2;
    }
    kelvara::VersionResourceDescription description;
    description.fileVersion = parseVersion(argv[2]);
    description.productVersion = parseVersion(argv[3]);
    const auto language = static_cast<std::uint16_t>(std::stoul(argv[4], nullptr, 0));
    const auto codePage = static_cast<std::uint16_t>(std::stoul(argv[5], nullptr, 0));
    description.translations.emplace_back(language, codePage);
    char tableName[9];
    std::snprintf(tableName, sizeof tableName, "%04X%04X", language, codePage);
    kelvara::VersionStringTable table{tableName, {}};
    for (int i = 6; i < argc; ++i) {
        const std::string pair = argv[i];
        const std::size_t equals = pair.find('=');
        table.strings.emplace_back(pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1));
    }
    description.stringTables.push_back(table);
    const std::string block = kelvara::buildVersionBlock(description);

    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Generated at build time from resources/CMakeLists.txt; do not edit.\n"
           "extern \"C\" {\n"
           "alignas(4) extern const unsigned char kelvaraVersionResource[];\n"
           "alignas(4) __attribute__((used)) const unsigned char kelvaraVersionResource["
        << block.size() << "] = {";
    for (std::size_t i = 0; i < block.size(); ++i)
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(static_cast<unsigned char>(block[i])) << ",";
    out << "\n};\n}\n";
    return out ? 0 : 1;
}

// One picture saved in every format a library holds: kelvara-cli make --formats all gives each
// file its line, and compare --json puts them all in one set, each a plain copy of the keeper.
#include "tests/support/PhotoCopies.h"
#include "tests/support/PhotoFormatFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::test {
namespace {

const std::string Cli = KELVARA_BINARY_DIR "/cli/kelvara-cli";

// Both sides halve without a remainder, so the 240 by 180 scan keeps the exact shape.
constexpr int Width = 480;
constexpr int Height = 360;

TEST(FormatsSetsCli, OnePictureInEveryFormatIsOneSet)
{
    const ScaledPicture picture = photoLikePicture(Width, Height, {3, 47});
    const ScaledPicture half = resizedPicture(picture, Width / 2, Height / 2);
    // The returned function refers to the picture without copying it, so the picture has to
    // outlive it; picture and half both last for the whole test.
    const auto pixelsOf = [](const ScaledPicture& from) {
        return [&from](int x, int y) {
            // Pixels lie row by row, three bytes each: in the 480 wide picture, x = 1 and y = 2
            // start at 3 * (2 * 480 + 1) = 2883.
            const std::size_t at =
                3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(from.width) + static_cast<std::size_t>(x));
            return Rgb{from.rgb[at], from.rgb[at + 1], from.rgb[at + 2]};
        };
    };
    const PixelFunction full = pixelsOf(picture);
    // The map hands out its names in sorted order, which the comparison of the members with
    // written relies on. An empty optional marks a format that cannot be encoded here.
    const std::map<std::string, std::optional<std::string>> files = {
        {"camera.jpg", encodePicture(picture, 92)},
        {"export.jpeg", encodePicture(picture, 85)},
        {"screen.png", encodePng(Width, Height, {}, full)},
        {"web.webp", encodeWebp(Width, Height, 80, full)},
        {"phone.heic", encodeHeif(Width, Height, HeifCodec::Hevc, 60, full)},
        {"phone.avif", encodeHeif(Width, Height, HeifCodec::Av1, 60, full)},
        {"scan.tif", encodeTiff(Width / 2, Height / 2, {}, pixelsOf(half))},
    };
    const TempFolder folder;
    // Kept apart from the photos, so that make does not scan a folder holding its own outputs.
    const TempFolder outputs;
    std::vector<std::string> written;
    for (const auto& [name, bytes] : files) {
        if (!bytes) {
            std::cout << "no encoder for " << name << " here; left out\n";
            continue;
        }
        writeFile(folder / name, *bytes);
        written.push_back(name);
    }
    // Of the seven files at most two may be left out; with fewer than five the test would prove
    // too little.
    ASSERT_GE(written.size(), 5u);

    const auto run = [&outputs](std::vector<std::string> args) {
        args.insert(args.begin(), Cli);
        return runProgram(args, outputs.path());
    };
    const ProgramRun made = run({"make", "--formats", "all", "--work", outputs / "Work.txt", folder.path()});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const ProgramRun compared = run({"compare", "--work", outputs / "Work.txt", "--json", outputs / "sets.json"});
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    EXPECT_EQ(compared.err.find("cannot be checked"), std::string::npos) << compared.err;

    const nlohmann::json result = nlohmann::json::parse(readFile(outputs / "sets.json"));
    ASSERT_EQ(result.at("sets").size(), 1u) << result.dump(2);
    const nlohmann::json& set = result.at("sets").at(0);
    // Cutting off the folder's path has to leave the bare file name, so that path must end with
    // its separator. The keeper is listed apart from the copies and is added first.
    std::vector<std::string> members{set.at("keeper").at("path").get<std::string>().substr(folder.path().size())};
    for (const nlohmann::json& copy : set.at("copies")) {
        members.push_back(copy.at("path").get<std::string>().substr(folder.path().size()));
        EXPECT_EQ(copy.value("kind", ""), "copy") << members.back();
    }
    // The keeper came first and the copies in the result's order, so the names are sorted before
    // the lists are compared. Equality then rules out missing, extra and repeated files.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, written);

    // The clean-up's checks read every format's header: each copy would move.
    const ProgramRun trashed = run({"trash", "--dry-run", outputs / "sets.json"});
    ASSERT_EQ(trashed.exitStatus, 0) << trashed.out << trashed.err;
    std::size_t moves = 0;
    // Counts the lines announcing a move by searching on from one character past the last hit.
    for (std::size_t at = trashed.out.find("would move: "); at != std::string::npos;
         at = trashed.out.find("would move: ", at + 1))
        ++moves;
    // The keeper stays where it is: seven files give six moves.
    EXPECT_EQ(moves, written.size() - 1) << trashed.out;
}

} // namespace
} // namespace kelvara::test

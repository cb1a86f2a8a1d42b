// The result page opened in a real browser (headless Chromium): every thumbnail loads
// and every link leads to its photo, also for names that need escaping or encoding.
#include "compare/CompareRun.h"
#include "photoid/WorkFile.h"
#include "platform/Paths.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace kelvara {
namespace {

using test::TempFolder;

// The page's address: every byte but the unreserved ones and "/" percent-encoded.
std::string fileUrl(const std::string& path)
{
    std::string url = "file://";
    for (const char c : path) {
        // Bytes above 127 may be negative as char, and passing a negative value to std::isalnum is
        // undefined.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("-._~/", c) != nullptr) {
            url += c;
        } else {
            char encoded[4];
            // Four chars hold the percent sign, two hex digits and the closing zero. A space
            // becomes %20, and the two bytes of é become %C3%A9.
            std::snprintf(encoded, sizeof encoded, "%%%02X", byte);
            url += encoded;
        }
    }
    return url;
}

// Runs the browser on the page and gives the document as it stands after loading.
std::string dumpDom(const TempFolder& scratch, const std::string& page)
{
    // The timeout ends a browser that hangs, and the profile lies in the scratch folder so that no
    // user's own profile is used. The virtual time budget gives the page time to load its pictures
    // and run the probe before the document is printed.
    std::vector<std::string> args = {"timeout",
                                     "120",
                                     "chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + scratch / "profile",
                                     "--virtual-time-budget=10000",
                                     "--dump-dom",
                                     fileUrl(page)};
    const test::ProgramRun run = test::runProgram(args, scratch.path());
    // A run ended by timeout also has a nonzero status, so it ends up here with the browser's
    // error text.
    if (run.exitStatus != 0)
        throw std::runtime_error("chromium failed (is it installed? scripts/install-deps installs it); exit status " +
                                 std::to_string(run.exitStatus) + "\n" + run.err);
    return run.out;
}

// Undoes the probe's encodeURIComponent: "%2F" is read as hex 2F, which is 47, the slash. The two
// digits are skipped here and the percent sign by the loop's own step.
std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// After loading, the page lists what the browser made of every picture and link.
const char* const Probe = R"(<script>
window.addEventListener('load', function () {
  var out = [];
  var path = function (url) { return encodeURIComponent(decodeURIComponent(new URL(url).pathname)); };
  for (var i = 0; i < document.images.length; ++i) {
    var img = document.images[i];
    out.push((img.id === 'control' ? 'CONTROL ' : 'IMG ') + img.naturalWidth + ' ' + path(img.src));
  }
  for (var j = 0; j < document.links.length; ++j) {
    var a = document.links[j];
    out.push('A ' + path(a.href) + ' ' + encodeURIComponent(a.textContent));
  }
  var pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
});
</script>
)";

TEST(ResultPageInBrowser, ThumbnailsLoadAndLinksLeadToThePhotos)
{
    TempFolder scratch;
    // The folder's name is awkward too. Its literal "%20" must be encoded as "%2520", or the
    // browser would look for a space.
    const std::string folder = scratch / "Fotos & #1 %20 <x> \xC3\xA9/";
    const std::vector<std::string> names = {"a b.jpg",        "c&d.jpg",
                                            "#1.jpg",         "100%.jpg",
                                            "<b>x.jpg",       "na\xC3\xAFve \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC.jpg",
                                            "it's \"q\"?.jpg"};
    // Widths run from 20 to 26, one for each photo, so a thumbnail that loads the wrong photo is
    // noticed by its width.
    std::map<std::string, int> widths;
    TStringList work{workFileTitleLine("Kelvara"), workFileHeaderLine()};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = folder + names[i];
        const int width = 20 + static_cast<int>(i);
        std::filesystem::create_directories(folder);
        test::writeSolidJpeg(path, width, 12, Rgb{200, 100, 50});
        widths[path] = width;
        // All photos get the same values, so each one pairs with each other one whatever the
        // pictures look like.
        work.add(workFileDataLine(path, PhotoId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    }
    work.saveToFile(folder + "Work.txt");

    const std::string result = folder + "Result.html";
    CompareSettings settings;
    settings.appTitle = "Kelvara";
    settings.resultFile = [&result] { return result; };
    TStringList workLines;
    loadWorkLines(folder + "Work.txt", workLines);
    CompareProgress quiet;
    const CompareOutcome outcome = runCompare(workLines, settings, quiet);
    // Seven photos make 7 * 6 / 2 = 21 pairs.
    ASSERT_EQ(outcome.pairCount, names.size() * (names.size() - 1) / 2);

    // A copy of the page with the probe after its end, beside it so nothing else changes.
    // One more picture, addressed the unencoded way, shows the probe can see a failure.
    const std::string control = "<IMG id=control src=\"file://" + folder + "#1.jpg\">\r\n";
    test::writeFile(folder + "probe.html", test::readFile(result) + control + Probe);
    const std::string dom = dumpDom(scratch, folder + "probe.html");
    const std::size_t start = dom.find("<pre id=\"probe\">");
    ASSERT_NE(start, std::string::npos) << dom;
    // 16 is the length of the opening pre tag searched for above, so the text starts right after
    // it.
    std::istringstream lines(dom.substr(start + 16, dom.find("</pre>", start) - start - 16));

    std::size_t images = 0;
    std::size_t links = 0;
    bool controlSeen = false;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        std::istringstream words(line);
        std::string kind;
        std::string first;
        std::string second;
        // The probe percent-encodes paths and link texts, so none holds a space and splitting at
        // blanks is exact. It also leaves no "&" or "<" that the printed document would show as an
        // entity.
        words >> kind >> first >> second;
        if (kind == "CONTROL") {
            EXPECT_EQ(first, "0") << "an unencoded address should not load";
            controlSeen = true;
        } else if (kind == "IMG") {
            const std::string path = percentDecoded(second);
            // This must stop the test, because widths[path] would quietly add an unknown path with
            // width 0.
            ASSERT_TRUE(widths.count(path)) << "a picture of no photo: " << path;
            EXPECT_EQ(std::stoi(first), widths[path]) << path;
            ++images;
        } else if (kind == "A") {
            const std::string path = percentDecoded(first);
            ASSERT_TRUE(widths.count(path)) << "a link to no photo: " << path;
            // The link's text must come back as the plain file name, which shows that names such
            // as "<b>x.jpg" were escaped and not taken for markup.
            EXPECT_EQ(percentDecoded(second), fileNamePart(path));
            ++links;
        }
    }
    // Each pair shows two photos, each with one picture and one link, so 21 pairs give 42 of both.
    // Without these counts, an empty page would pass.
    EXPECT_EQ(images, 2 * outcome.pairCount);
    EXPECT_EQ(links, 2 * outcome.pairCount);
    // If the control had not been listed, its check above would never have run.
    EXPECT_TRUE(controlSeen);
}

} // namespace
} // namespace kelvara

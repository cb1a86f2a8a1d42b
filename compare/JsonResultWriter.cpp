#include "compare/JsonResult.h"

#include "compare/JsonText.h"
#include "platform/StringList.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <sys/mman.h>
#include <thread>

namespace kelvara {
namespace {

// Where the writer's text goes: a string it grows, a count of its length, or memory that
// count has sized.
class StringSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void put(std::string_view text) { out_.append(text); }
    void put(char c) { out_ += c; }
    void fill(std::size_t width) { out_.append(width, ' '); }

private:
    std::string& out_;
};

struct CountSink {
    std::size_t size = 0;
    void put(std::string_view text) { size += text.size(); }
    void put(char /*c*/) { ++size; }
    void fill(std::size_t width) { size += width; }
};

struct MemorySink {
    char* at = nullptr;
    void put(std::string_view text)
    {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    void put(char c) { *at++ = c; }
    void fill(std::size_t width)
    {
        std::memset(at, ' ', width);
        at += width;
    }
};

// The text writer: what nlohmann's dump(2) writes for the document of the same result
// (tests/compare/ReferenceResultWriter.h builds it), written straight into the sink.
template <typename Sink> class ResultWriter {
public:
    explicit ResultWriter(Sink& out) : out_(out) {}

    void raw(std::string_view text) { out_.put(text); }
    void indent(std::size_t width) { out_.fill(width); }

    template <typename Integer> void number(Integer value)
    {
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        out_.put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }

    // Through the library's own routine, as its dump writes a double: std::to_chars lays
    // numbers out otherwise ("5" for 5.0, "1e-04" for 0.0001) and its shortest digits now
    // and then differ from the library's Grisu2 in the last place.
    void number(double value)
    {
        if (!std::isfinite(value)) {
            out_.put(std::string_view("null"));
            return;
        }
        std::array<char, 64> digits{};
        const char* const end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
        out_.put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }

    // A valid UTF-8 text between quotes, escaped as nlohmann escapes it.
    void text(std::string_view text)
    {
        out_.put('"');
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            out_.put(text.substr(run, i - run));
            run = i + 1;
            switch (c) {
            case '"':
                out_.put(std::string_view("\\\""));
                break;
            case '\\':
                out_.put(std::string_view("\\\\"));
                break;
            case '\b':
                out_.put(std::string_view("\\b"));
                break;
            case '\f':
                out_.put(std::string_view("\\f"));
                break;
            case '\n':
                out_.put(std::string_view("\\n"));
                break;
            case '\r':
                out_.put(std::string_view("\\r"));
                break;
            case '\t':
                out_.put(std::string_view("\\t"));
                break;
            default: {
                constexpr char Hex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', Hex[c >> 4], Hex[c & 15]};
                out_.put(std::string_view(escaped, sizeof escaped));
            }
            }
        }
        out_.put(text.substr(run));
        out_.put('"');
    }

    // "name": "path", and when the path is no valid UTF-8, "nameBytes": its base64.
    void path(std::size_t width, std::string_view name, std::string_view path)
    {
        const bool ascii =
            std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        bool valid = true;
        const std::string lossy = ascii ? std::string() : lossyUtf8(path, valid);
        indent(width);
        member(name);
        text(ascii ? path : std::string_view(lossy));
        if (valid)
            return;
        raw(",\n");
        indent(width);
        out_.put('"');
        raw(name);
        raw("Bytes\": ");
        text(base64Text(path));
    }

    void member(std::string_view name)
    {
        out_.put('"');
        out_.put(name);
        raw("\": ");
    }

    // The photo's object at the indent width, and what the copy is of its keeper when it is one.
    void photo(std::size_t width, const SetPhoto& photo, const SetCopy* copy)
    {
        const std::size_t inner = width + 2;
        raw("{\n");
        path(inner, "path", photo.path);
        raw(",\n");
        indent(inner);
        member("width");
        number(photo.width);
        raw(",\n");
        indent(inner);
        member("height");
        number(photo.height);
        raw(",\n");
        indent(inner);
        member("bytes");
        number(photo.bytes);
        raw(",\n");
        indent(inner);
        member("modified");
        time(photo.modified);
        raw(",\n");
        if (photo.content) {
            indent(inner);
            member("xxh3");
            text(photo.content->hex());
            raw(",\n");
        }
        indent(inner);
        member("values");
        raw("[\n");
        for (std::size_t k = 0; k < photo.values.size(); ++k) {
            indent(inner + 2);
            number(photo.values[k]);
            raw(k + 1 < photo.values.size() ? ",\n" : "\n");
        }
        indent(inner);
        raw("]");
        if (photo.damaged) {
            raw(",\n");
            indent(inner);
            member("damaged");
            raw("true");
        }
        if (copy) {
            raw(",\n");
            indent(inner);
            member("difference");
            number(copy->difference);
            if (copy->kind)
                kind(inner, *copy);
        }
        raw("\n");
        indent(width);
        raw("}");
    }

    // "keeperReason" and "keeperWhy" after a set's copies, when the set knows its reason.
    void keeperReason(std::size_t width, KeeperReason reason)
    {
        raw(",\n");
        indent(width);
        member("keeperReason");
        text(keeperReasonWord(reason));
        raw(",\n");
        indent(width);
        member("keeperWhy");
        text(keeperReasonText(reason));
    }

private:
    // The finer check's fields of a copy with a kind.
    void kind(std::size_t width, const SetCopy& copy)
    {
        raw(",\n");
        indent(width);
        member("kind");
        text(copyKindName(*copy.kind));
        if (orientationWritten(*copy.kind)) {
            raw(",\n");
            indent(width);
            member("orientation");
            number(exifValue(copy.orientation));
        }
        raw(",\n");
        indent(width);
        member("distance");
        number(copy.distance);
        raw(",\n");
        indent(width);
        member("pattern");
        number(copy.pattern);
    }

    // utcTimeText between quotes, without gmtime_r (which takes a lock the two writing
    // threads would share) for the years it writes as four digits.
    void time(std::int64_t seconds)
    {
        std::array<char, 20> text{};
        out_.put('"');
        if (utcTimeTextOf(seconds, text))
            out_.put(std::string_view(text.data(), text.size()));
        else
            out_.put(utcTimeText(seconds));
        out_.put('"');
    }

    Sink& out_;
};

// Asks for 2 MB pages under the text's reserved room, not yet written: a large result
// on 4 KB pages faults in page by page, which on some virtual machines costs more than
// writing it. Advice only.
void adviseLargePages(std::string& out)
{
    constexpr std::size_t HugePage = std::size_t{2} << 20;
    char* const room = out.data();
    const std::size_t skip = (HugePage - reinterpret_cast<std::uintptr_t>(room) % HugePage) % HugePage;
    if (skip >= out.capacity())
        return;
    const std::size_t length = (out.capacity() - skip) / HugePage * HugePage;
    if (length > 0)
        ::madvise(room + skip, length, MADV_HUGEPAGE);
}

// The photos of the sets, for the room their text takes.
std::size_t photoCount(std::span<const CopySet> sets)
{
    std::size_t photos = 0;
    for (const CopySet& set : sets)
        photos += 1 + set.copies.size();
    return photos;
}

// The sets' entries of the "sets" array; last tells whether its last set ends the array.
template <typename Sink> void writeSets(Sink& out, std::span<const CopySet> sets, bool last)
{
    ResultWriter writer(out);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const CopySet& set = sets[s];
        writer.raw("    {\n      \"keeper\": ");
        writer.photo(6, set.keeper, nullptr);
        writer.raw(",\n      \"copies\": ");
        if (set.copies.empty()) {
            writer.raw("[]");
        } else {
            writer.raw("[\n");
            for (std::size_t c = 0; c < set.copies.size(); ++c) {
                writer.indent(8);
                writer.photo(8, set.copies[c].photo, &set.copies[c]);
                writer.raw(c + 1 < set.copies.size() ? ",\n" : "\n");
            }
            writer.raw("      ]");
        }
        if (set.keeperReason)
            writer.keeperReason(6, *set.keeperReason);
        writer.raw(last && s + 1 == sets.size() ? "\n    }\n" : "\n    },\n");
    }
}

// Runs beside on a second thread while here runs on this one; a failure of either is
// thrown here once both have ended.
template <typename Beside, typename Here> void runBoth(Beside beside, Here here)
{
    std::exception_ptr besideFailure;
    std::thread thread([&beside, &besideFailure] {
        try {
            beside();
        } catch (...) {
            besideFailure = std::current_exception();
        }
    });
    struct Join {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join{thread};
    here();
    thread.join();
    if (besideFailure)
        std::rethrow_exception(besideFailure);
}

// Below this many photos the text is written on one thread: a second one would cost more
// than it saves.
constexpr std::size_t PhotosForTwoThreads = 20'000;

} // namespace

std::string comparisonResultJson(const ComparisonResult& result)
{
    return comparisonResultJson(result, photoCount(result.sets) >= PhotosForTwoThreads ? 2 : 1);
}

std::string comparisonResultJson(const ComparisonResult& result, unsigned threads)
{
    std::string out;
    // Room for the head, which also keeps GCC 12 from a false -Wrestrict on the first appends.
    out.reserve(256 + 2 * result.workFile.size());
    StringSink head(out);
    ResultWriter writer(head);
    writer.raw("{\n  \"version\": ");
    writer.number(result.version);
    writer.raw(",\n");
    writer.path(2, "workFile", result.workFile);
    writer.raw(",\n  \"maxDifference\": ");
    writer.number(result.maxDifference);
    writer.raw(",\n  \"pairs\": ");
    writer.number(result.pairs);
    writer.raw(",\n  \"sets\": ");
    const std::span<const CopySet> sets(result.sets);
    if (sets.empty()) {
        writer.raw("[]\n}\n");
        return out;
    }
    writer.raw("[\n");
    constexpr std::string_view End = "  ]\n}\n";
    if (threads < 2) {
        // Room enough for the usual photo (a copy with its kind takes about 680 bytes, a
        // keeper 470), so a large text grows once or not at all.
        out.reserve(out.size() + photoCount(sets) * 720 + End.size());
        adviseLargePages(out);
        writeSets(head, sets, true);
        writer.raw(End);
        return out;
    }

    // Two halves, each measured and then written in its place in the one text: nothing
    // is copied and no room is left over.
    const std::span<const CopySet> earlier = sets.first(sets.size() / 2);
    const std::span<const CopySet> later = sets.subspan(earlier.size());
    std::size_t earlierSize = 0;
    std::size_t laterSize = 0;
    runBoth(
        [&] {
            CountSink count;
            writeSets(count, later, true);
            laterSize = count.size;
        },
        [&] {
            CountSink count;
            writeSets(count, earlier, false);
            earlierSize = count.size;
        });
    const std::size_t start = out.size();
    out.reserve(start + earlierSize + laterSize + End.size());
    adviseLargePages(out);
    out.resize(start + earlierSize + laterSize + End.size());
    char* const room = out.data() + start;
    runBoth(
        [&] {
            MemorySink sink{room + earlierSize};
            writeSets(sink, later, true);
        },
        [&] {
            MemorySink sink{room};
            writeSets(sink, earlier, false);
        });
    std::memcpy(room + earlierSize + laterSize, End.data(), End.size());
    return out;
}

void saveComparisonResult(const std::string& file, const ComparisonResult& result)
{
    replaceFileContents(file, comparisonResultJson(result));
}

} // namespace kelvara

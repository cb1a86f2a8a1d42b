// The second stage of the sets: the photo-IDs propose a keeper's copies, a judge verifies each
// one and names its kind, and chooses which photo of a set is kept. The set builder asks it;
// what it reads of the photos (their files, a cache, stand-ins in a benchmark) is its own.
#pragma once

#include "compare/CopyKind.h"
#include "compare/KeeperChoice.h"
#include "compare/PhotoFacts.h"
#include "compare/PhotoSizes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvara {

// A photo of a set as the builder knows it.
struct JudgedPhoto {
    std::string_view path;
    const PhotoFileFacts* file = nullptr;
    PhotoSize pixels;
    std::size_t preferRank = 0; // the first --prefer folder it lies under; larger for none
    std::size_t listOrder = 0;  // its place in keeper order
};

// A set once its keeper is chosen: the keeper's place among the photos given, why it came
// first, and the other photos (their places) that are copies of it, with what each one is.
struct SettledSet {
    struct Copy {
        std::size_t photo = 0;
        CopyRelation relation;
    };
    std::size_t keeper = 0;
    std::optional<KeeperReason> reason;
    std::vector<Copy> copies; // in the order given; never a photo the check rejected
};

class CopyJudge {
public:
    virtual ~CopyJudge() = default;

    // What copy is of keeper; rejected when they are different pictures or one of the two
    // cannot be read (named by failure()).
    virtual CopyRelation judge(const JudgedPhoto& keeper, const JudgedPhoto& copy) = 0;

    // Chooses the keeper among photos, photos[0] being the one the builder tried first and
    // relations[i] what photos[i + 1] is of it; the others are judged against the keeper
    // chosen. This one keeps photos[0].
    virtual SettledSet settle(std::span<const JudgedPhoto> photos, std::span<const CopyRelation> relations);

    // The builder will soon ask what each copy is of its keeper, in this order, though not
    // necessarily about all of them: a judge may judge them now, on several threads, and give
    // the answers back when asked. A photo it cannot read is named by judge, not here.
    struct Pair {
        JudgedPhoto keeper;
        JudgedPhoto copy;
    };
    virtual void judgeAhead(std::span<const Pair> /*pairs*/) {}

    // The builder will ask about these photos (every photo with a pair or candidate), before it
    // asks anything: a judge may read them ahead, on several threads. What it cannot read it
    // leaves for judge to find again and name.
    virtual void prepare(std::span<const JudgedPhoto> /*photos*/) {}

    // The builder asks nothing more of the photo: what was kept of it may go.
    virtual void forget(std::string_view /*path*/) {}

    // Why a photo could not be judged, once per photo, in the order met.
    struct Failure {
        std::string path;
        std::string reason;
    };
    [[nodiscard]] virtual std::vector<Failure> takeFailures() { return {}; }
};

// A judge that judges two photos by their CopyFacts alone. What it reads of each photo is the
// derived judge's own; each photo is read once and kept until forget, and the pairs judged ahead
// are read and judged on every core. listOrder tells the photos of one build apart.
class FactsCopyJudge : public CopyJudge {
public:
    CopyRelation judge(const JudgedPhoto& keeper, const JudgedPhoto& copy) override;
    void judgeAhead(std::span<const Pair> pairs) override;
    void forget(std::string_view path) override;
    [[nodiscard]] std::vector<Failure> takeFailures() override;

protected:
    // The photo's facts, read from wherever the judge keeps them; throws what keeps it from
    // being read. Called on several threads at once.
    virtual CopyFacts readFacts(const JudgedPhoto& photo) = 0;

private:
    struct Kept {
        std::optional<CopyFacts> facts;
        std::string failure; // why it cannot be read
    };
    Kept read(const JudgedPhoto& photo);
    // The photo's facts, or null when it cannot be read: its failure is named (once, for
    // takeFailures) only when nameFailure is set, as a pair judged ahead may never be asked.
    const CopyFacts* factsOf(const JudgedPhoto& photo, bool nameFailure);

    // Found by a view of the path, without a copy of it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>()(path); }
    };
    std::unordered_map<std::string, Kept, PathHash, std::equal_to<>> kept_;
    std::unordered_set<std::string> named_;
    std::vector<Failure> failures_;
    // The pairs judged ahead, by keeper and copy list order; only the last call's are kept.
    std::vector<std::pair<std::uint64_t, CopyRelation>> ahead_;
};

} // namespace kelvara

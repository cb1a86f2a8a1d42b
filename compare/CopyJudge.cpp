#include "compare/CopyJudge.h"

namespace kelvara {

SettledSet CopyJudge::settle(std::span<const JudgedPhoto> photos, std::span<const CopyRelation> relations)
{
    SettledSet settled;
    for (std::size_t i = 0; i < relations.size() && i + 1 < photos.size(); ++i)
        if (!relations[i].rejected())
            settled.copies.push_back({i + 1, relations[i]});
    return settled;
}

} // namespace kelvara

// Case-insensitive, locale-aware text order: the order the string-list sort and
// the comparison keys use. Text is UTF-8, as the file system gives names here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct UCollator;

namespace kelvara {

// An ICU collator at secondary strength: letter case is ignored, accents are not.
// Its const operations may run on one Collator from several threads at once.
class Collator {
public:
    // The user's default locale.
    Collator();
    // A named locale such as "sv_SE" or "de_DE@collation=phonebook". The POSIX locale
    // ("C", what a bare shell or CI gives) orders as the root locale: its own tailoring
    // sorts by code point and so tells capitals from small letters at the primary level,
    // which nobody sorting names expects. So does a locale ICU does not know.
    // Throws EKelvaraError when no collator can be opened at all.
    explicit Collator(const std::string& locale);
    Collator(const Collator& other);
    Collator& operator=(const Collator& other);
    // A moved-from Collator may only be assigned to or destroyed.
    Collator(Collator&&) noexcept = default;
    Collator& operator=(Collator&&) noexcept = default;
    ~Collator();

    // -1, 0 or 1 as a sorts before, with or after b.
    [[nodiscard]] int compare(std::string_view a, std::string_view b) const;

    // A byte string whose plain byte order is compare's order. Building it once per line
    // is far cheaper than collating on every comparison of a sort; its cost is linear in
    // the text's length.
    [[nodiscard]] std::string sortKey(std::string_view text) const;

private:
    struct Close {
        void operator()(UCollator* collator) const noexcept;
    };
    std::unique_ptr<UCollator, Close> collator_;
};

} // namespace kelvara

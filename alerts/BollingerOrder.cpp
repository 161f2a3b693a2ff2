#include "BollingerOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

bool SameNumber(double a, double b)
{
    return std::isnan(a) || std::isnan(b) || a == b;
}

} // namespace

int FindBollingerSymbol(const std::vector<TBollingerEntry> &list, std::string_view symbol)
{
    // As a symbol text, a ticker compares by its length and inline bytes.
    const TSymbolText key(symbol);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].Symbol == key)
            return static_cast<int>(i);
    }
    return -1;
}

bool SameBollingerValues(const TBollingerEntry &stored, const TBollingerEntry &added)
{
    return SameNumber(stored.Last, added.Last) && SameNumber(stored.PrevClose, added.PrevClose) &&
           SameNumber(stored.DistFromBB, added.DistFromBB);
}

namespace {

// MustFollowBollinger with the added entry's distance taken once: the
// search asks it for many entries, and a call each showed.
class TFollows
{
public:
    explicit TFollows(const TBollingerEntry &added) : FAdded(added), FDistance(std::fabs(added.DistFromBB)) {}
    bool operator()(const TBollingerEntry &entry) const
    {
        const double a = std::fabs(entry.DistFromBB);
        if (!std::isnan(a) && !std::isnan(FDistance)) {
            if (a < FDistance)
                return true;
            if (a > FDistance)
                return false;
        }
        return entry.Symbol >= FAdded.Symbol;
    }

private:
    const TBollingerEntry &FAdded;
    double FDistance;
};

// Drops the entry at `from`, shifts the entries from there up to `to` by one
// slot towards `from`, and puts the added entry at `to`. The entries are
// relocatable (they hold no pointer into themselves), so the shift is one
// memmove; nothing between the drop and the construction can throw.
void SlideEntries(TBollingerEntry *entries, size_t from, size_t to, TBollingerEntry &&added) noexcept
{
    static_assert(QTypeInfo<TBollingerEntry>::isRelocatable);
    static_assert(std::is_nothrow_move_constructible_v<TBollingerEntry>);
    entries[from].~TBollingerEntry();
    if (to > from)
        std::memmove(static_cast<void *>(entries + from), entries + from + 1, (to - from) * sizeof *entries);
    else if (to < from)
        std::memmove(static_cast<void *>(entries + to + 1), entries + to, (from - to) * sizeof *entries);
    new (entries + to) TBollingerEntry(std::move(added));
}

} // namespace

bool MustFollowBollinger(const TBollingerEntry &entry, const TBollingerEntry &added)
{
    return TFollows(added)(entry);
}

void PlaceBollingerEntry(std::vector<TBollingerEntry> &list, int index, TBollingerEntry added)
{
    PlaceBollingerEntry(list, index, std::move(added), false);
}

bool PlaceBollingerEntry(std::vector<TBollingerEntry> &list, int index, TBollingerEntry added, bool ordered)
{
    // The entry at index still holds its previous values while we search. A
    // new symbol's entry would be appended first: it must follow itself, so
    // the search ends on it at the latest.
    ordered = ordered && !std::isnan(added.DistFromBB);
    const size_t size = list.size();
    size_t found = size;
    const TFollows follows(added);
    if (ordered) {
        found = static_cast<size_t>(
            std::partition_point(list.begin(), list.end(),
                                 [&follows](const TBollingerEntry &entry) { return !follows(entry); }) -
            list.begin());
    } else {
        for (size_t i = 0; i < size; ++i) {
            if (follows(list[i])) {
                found = i;
                break;
            }
        }
    }
    // Entries are moved bytewise (see SlideEntries): a move-assignment each
    // was most of the placing.
    if (index == -1) {
        list.emplace_back(); // room at the end; may throw before anything moved
        SlideEntries(list.data(), size, found, std::move(added));
        return ordered;
    }
    // Where removing the entry at index and inserting the new one before the
    // found entry puts it; the entries between move up or down by one.
    const size_t from = static_cast<size_t>(index);
    if (found > from + 1)
        SlideEntries(list.data(), from, found - 1, std::move(added));
    else if (found < from)
        SlideEntries(list.data(), from, found, std::move(added));
    else
        list[from] = std::move(added);
    return ordered;
}

bool BollingerEntryLives(const TBollingerEntry &entry, TDateTime now)
{
    return (entry.Updated * 1440 + 2) / 1440 > now;
}

#include "BollingerOrder.h"

#include <algorithm>
#include <cmath>

namespace {

bool SameNumber(double a, double b)
{
    return std::isnan(a) || std::isnan(b) || a == b;
}

} // namespace

int FindBollingerSymbol(const std::vector<TBollingerEntry> &list, const std::string &symbol)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].Symbol == symbol)
            return static_cast<int>(i);
    }
    return -1;
}

bool SameBollingerValues(const TBollingerEntry &stored, const TBollingerEntry &added)
{
    return SameNumber(stored.Last, added.Last) && SameNumber(stored.PrevClose, added.PrevClose) &&
           SameNumber(stored.DistFromBB, added.DistFromBB);
}

bool MustFollowBollinger(const TBollingerEntry &entry, const TBollingerEntry &added)
{
    const double a = std::fabs(entry.DistFromBB);
    const double b = std::fabs(added.DistFromBB);
    if (!std::isnan(a) && !std::isnan(b)) {
        if (a < b)
            return true;
        if (a > b)
            return false;
    }
    return entry.Symbol >= added.Symbol;
}

void PlaceBollingerEntry(std::vector<TBollingerEntry> &list, int index, TBollingerEntry added)
{
    if (index == -1) {
        list.push_back(added);
        index = static_cast<int>(list.size()) - 1;
    }
    // The entry at index still holds its previous values while we search.
    int found = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (MustFollowBollinger(list[i], added)) {
            found = static_cast<int>(i);
            break;
        }
    }
    // Replaced in place, then rotated to where removing it and inserting it
    // before the found entry would put it.
    list[index] = std::move(added);
    const auto at = list.begin() + index;
    if (found == -1)
        std::rotate(at, at + 1, list.end());
    else if (found > index)
        std::rotate(at, at + 1, list.begin() + found);
    else if (found < index)
        std::rotate(list.begin() + found, at, at + 1);
}

bool BollingerEntryLives(const TBollingerEntry &entry, TDateTime now)
{
    return (entry.Updated * 1440 + 2) / 1440 > now;
}

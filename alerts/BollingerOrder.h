#pragma once

#include "BollingerGrid.h"
#include "LocalClock.h"

#include <string>
#include <string_view>
#include <vector>

// The rules of a Bollinger list: one entry per symbol, ordered by the
// absolute distance from the band, largest first, then by symbol in ascending
// byte order; a NaN distance compares as equal to any other, so the symbol
// decides.

// The index of the first entry holding the symbol (exact, case-sensitive), or -1.
int FindBollingerSymbol(const std::vector<TBollingerEntry> &list, std::string_view symbol);

// Does the stored entry hold the added one's numbers? NaN on either side
// counts as equal.
bool SameBollingerValues(const TBollingerEntry &stored, const TBollingerEntry &added);

// Must the entry stand behind the added one?
bool MustFollowBollinger(const TBollingerEntry &entry, const TBollingerEntry &added);

// Files the added entry: index is its symbol's entry, or -1 for a new symbol,
// which is appended first. The first entry that must follow the added one is
// searched from the front while the entry at index still holds its old
// values; the added entry then replaces that one when it is the one found,
// else it moves directly in front of the found entry (to the end when none
// is found). Every other entry keeps its relative order.
void PlaceBollingerEntry(std::vector<TBollingerEntry> &list, int index, TBollingerEntry added);

// The same, faster on a long list the caller knows to be in order: ordered
// says the list is sorted by the rules and holds no NaN distance, so the
// entries that must follow the added one are the list's tail and the search
// halves the list. Returns whether that still holds afterwards (it does
// unless ordered was false or the added distance is NaN).
bool PlaceBollingerEntry(std::vector<TBollingerEntry> &list, int index, TBollingerEntry added, bool ordered);

// Is the entry still listed at now? It goes exactly two minutes after its
// last update.
bool BollingerEntryLives(const TBollingerEntry &entry, TDateTime now);

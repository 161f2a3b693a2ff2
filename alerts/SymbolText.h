#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include <QtCore/qtypeinfo.h>

// A symbol's text, or another short text of an alert (a quick-strike entry's
// time). Tickers are short: up to sixteen bytes are kept inline, so moving
// one (as a Bollinger list does for every row it shifts) copies a few words
// and calls nothing; longer text from the server lives on the heap and
// behaves the same.
class TSymbolText
{
public:
    TSymbolText() noexcept = default;
    TSymbolText(std::string_view text) { Set(text); }
    TSymbolText(const std::string &text) { Set(text); }
    TSymbolText(const char *text) { Set(text); }
    TSymbolText(const TSymbolText &other) { Set(other.View()); }
    TSymbolText(TSymbolText &&other) noexcept { Take(other); }
    ~TSymbolText() { delete[] FHeap; }

    TSymbolText &operator=(const TSymbolText &other)
    {
        if (this != &other)
            Set(other.View());
        return *this;
    }
    TSymbolText &operator=(TSymbolText &&other) noexcept
    {
        if (this != &other) {
            delete[] FHeap;
            Take(other);
        }
        return *this;
    }
    TSymbolText &operator=(std::string_view text)
    {
        Set(text);
        return *this;
    }
    TSymbolText &operator=(const std::string &text) { return *this = std::string_view(text); }
    TSymbolText &operator=(const char *text) { return *this = std::string_view(text); }

    std::string_view View() const noexcept { return {FHeap ? FHeap : FInline, FSize}; }
    operator std::string_view() const noexcept { return View(); }
    std::string Text() const { return std::string(View()); }
    operator std::string() const { return Text(); }
    std::size_t size() const noexcept { return FSize; }
    bool empty() const noexcept { return FSize == 0; }

    // Short texts compare by their zero-padded inline bytes, without a call.
    friend bool operator==(const TSymbolText &a, const TSymbolText &b) noexcept
    {
        // Different tickers mostly differ in their first bytes, so those
        // are compared first. Texts of one size are both inline or both on
        // the heap (with no inline bytes).
        if (!SameInline(a, b) || a.FSize != b.FSize)
            return false;
        return !a.FHeap || a.View() == b.View();
    }
    friend std::strong_ordering operator<=>(const TSymbolText &a, const TSymbolText &b) noexcept
    {
        return a.View() <=> b.View();
    }

private:
    static constexpr std::size_t InlineSize = 2 * sizeof(std::uint64_t);

    // A short text replacing one not on the heap is stored without a call.
    void Set(std::string_view text)
    {
        if (FHeap || text.size() > InlineSize)
            Assign(text);
        else
            StoreInline(text);
    }
    void Assign(std::string_view text);
    // A short text into the inline room of a text not on the heap, in a few
    // fixed-size moves that overlap rather than a call copying byte counts.
    void StoreInline(std::string_view text) noexcept
    {
        const std::size_t n = text.size();
        const char *from = text.data();
        // Read whole before the room is written: text may lie in it.
        char copied[InlineSize] = {};
        if (n >= 8) {
            std::memcpy(copied, from, 8);
            std::memcpy(copied + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(copied, from, 4);
            std::memcpy(copied + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            copied[0] = from[0];
            copied[n / 2] = from[n / 2];
            copied[n - 1] = from[n - 1];
        }
        std::memcpy(FInline, copied, InlineSize);
        FSize = n;
    }
    void Take(TSymbolText &other) noexcept
    {
        std::memcpy(FInline, other.FInline, InlineSize);
        FSize = other.FSize;
        FHeap = other.FHeap;
        other.FHeap = nullptr;
        other.FSize = 0;
        std::memset(other.FInline, 0, InlineSize);
    }
    static bool SameInline(const TSymbolText &a, const TSymbolText &b) noexcept
    {
        std::uint64_t left = 0;
        std::uint64_t right = 0;
        std::memcpy(&left, a.FInline, sizeof left);
        std::memcpy(&right, b.FInline, sizeof right);
        if (left != right)
            return false;
        std::memcpy(&left, a.FInline + sizeof left, sizeof left);
        std::memcpy(&right, b.FInline + sizeof right, sizeof right);
        return left == right;
    }

    // Unused bytes are zero, so equal short texts have equal inline bytes.
    char FInline[InlineSize] = {};
    std::size_t FSize = 0;
    char *FHeap = nullptr; // the text when longer than the inline room
};

std::ostream &operator<<(std::ostream &out, const TSymbolText &text);

// No pointer into itself: a text may be moved bytewise to another place.
Q_DECLARE_TYPEINFO(TSymbolText, Q_RELOCATABLE_TYPE);

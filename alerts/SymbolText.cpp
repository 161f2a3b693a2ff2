#include "SymbolText.h"

#include <cstring>
#include <ostream>

void TSymbolText::Assign(std::string_view text)
{
    char *heap = nullptr;
    if (text.size() > InlineSize) {
        heap = new char[text.size()];
        std::memcpy(heap, text.data(), text.size());
    }
    // text may lie in this object's own room: it is read before the room
    // is written.
    char copied[InlineSize] = {};
    if (!heap && !text.empty())
        std::memcpy(copied, text.data(), text.size());
    delete[] FHeap;
    FHeap = heap;
    FSize = text.size();
    std::memcpy(FInline, copied, InlineSize);
}

std::ostream &operator<<(std::ostream &out, const TSymbolText &text)
{
    return out << text.View();
}

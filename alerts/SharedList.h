#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// A list of alert records that is cheap to hand over: copies share one
// immutable array, and a copy that is changed gets its own array first (copy
// on write). An alert window keeps its list in this type and passes it to its
// grid after every change; the grid's copy costs a reference count, and the
// window's next change leaves the grid's copy as it was.
//
// InsertFront on a shared list copies nothing either. It fills runs: arrays
// whose slots are filled from the back, each new item in the free slot right
// in front of the items, and a list whose first item sits right behind the
// free slots takes the next one for its new item. No other list sees that
// slot (every list's items lie behind it), so copies stay as they were; the
// first list to take the slot wins. When a run is full, or another list took
// its slot, the list starts a new run and keeps its items in the old one as
// its older part, which falls away once the newer run holds as many items
// as the list keeps. Free slots hold no item until one is put there. A
// window adding an alert to a full list thus costs a constant amount of
// work, not a walk over the list, even while its grid holds the old list.
// Items() gives the items as one array and Edit() one of the list's own,
// made so first when needed. A list moved from is empty.
template <typename T> class TSharedList
{
public:
    using value_type = T;

    // Walks the items, which lie in up to two arrays.
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;

        reference operator*() const
        {
            return FIndex < FNewCount ? FNewer[FIndex] : FOlder[FIndex - FNewCount];
        }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        const_iterator &operator++()
        {
            ++FIndex;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++FIndex;
            return old;
        }
        const_iterator &operator--()
        {
            --FIndex;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator old = *this;
            --FIndex;
            return old;
        }
        const_iterator &operator+=(difference_type n)
        {
            FIndex += n;
            return *this;
        }
        const_iterator &operator-=(difference_type n)
        {
            FIndex -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return a.FIndex - b.FIndex;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.FIndex == b.FIndex;
        }
        friend std::strong_ordering operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.FIndex <=> b.FIndex;
        }

    private:
        friend class TSharedList;
        const_iterator(const T *newer, std::size_t newCount, const T *older, std::size_t index)
            : FNewer(newer), FOlder(older), FNewCount(Offset(newCount)), FIndex(Offset(index))
        {}

        const T *FNewer = nullptr;
        const T *FOlder = nullptr;
        difference_type FNewCount = 0;
        difference_type FIndex = 0;
    };

    TSharedList() = default;
    TSharedList(std::initializer_list<T> items)
        : FBlock(std::make_shared<TBlock>(std::vector<T>(items))), FWhole(true)
    {}
    explicit TSharedList(std::vector<T> items)
        : FBlock(std::make_shared<TBlock>(std::move(items))), FWhole(true)
    {}

    std::size_t size() const { return !FBlock ? 0 : FWhole ? FBlock->Items.size() : FCount + FOlderCount; }
    bool empty() const { return size() == 0; }
    const T &operator[](std::size_t index) const
    {
        if (FWhole)
            return FBlock->Items[index];
        return index < FCount ? FBlock->Slots[FFirst + index] : FOlder->Slots[FOlderFirst + index - FCount];
    }
    const T &at(std::size_t index) const
    {
        if (index >= size())
            throw std::out_of_range("TSharedList::at");
        return (*this)[index];
    }
    const_iterator begin() const { return IteratorAt(0); }
    const_iterator end() const { return IteratorAt(size()); }
    // The items as one array of their own (made so first if they lie in runs).
    const std::vector<T> &Items() const
    {
        if (!FBlock)
            return Empty();
        if (!FWhole)
            MakeOwnArray();
        return FBlock->Items;
    }

    // The array to change in place; copied first when another list shares it.
    std::vector<T> &Edit()
    {
        if (!FBlock || !FWhole || FBlock.use_count() > 1)
            MakeOwnArray();
        return FBlock->Items;
    }

    // Puts the item at index 0 and keeps at most maxCount items, the last
    // ones falling off. When an item's copy throws, the list is as it was.
    void InsertFront(const T &item, std::size_t maxCount) { InsertFront(T(item), maxCount); }
    void InsertFront(T &&item, std::size_t maxCount)
    {
        if (maxCount == 0) {
            clear();
            return;
        }
        const std::size_t kept = std::min(size(), maxCount - 1);
        if (FBlock && FWhole) {
            if (FBlock.use_count() == 1) {
                std::vector<T> &items = FBlock->Items;
                items.erase(items.begin() + Offset(kept), items.end());
                items.insert(items.begin(), std::move(item));
                return;
            }
        } else if (FBlock && FFirst > 0 && FFirst == FBlock->Front) {
            FBlock->PutFront(std::move(item));
            --FFirst;
            Keep(kept + 1);
            return;
        } else if (kept <= FCount) {
            // The kept items all lie in this run: a new run in front of it,
            // as long as the list may be, so it is started once per that
            // many insertions.
            auto run = std::make_shared<TBlock>(std::max(kept + 1, MinRoom));
            run->PutFront(std::move(item));
            if (kept > 0) {
                FOlder = std::move(FBlock);
                FOlderFirst = FFirst;
            } else {
                FOlder.reset();
                FOlderFirst = 0;
            }
            FOlderCount = kept;
            FBlock = std::move(run);
            FFirst = FBlock->Front;
            FCount = 1;
            FWhole = false;
            return;
        }
        // The items are a shared array or lie in two runs: copied into a new
        // run with as many free slots in front as the list may hold, so the
        // copy is paid once per that many insertions.
        const std::size_t room = std::max(kept + 1, MinRoom);
        auto run = std::make_shared<TBlock>(room + kept);
        for (std::size_t i = kept; i-- > 0;)
            run->PutFront((*this)[i]);
        run->PutFront(std::move(item));
        FBlock = std::move(run);
        FFirst = FBlock->Front;
        FCount = kept + 1;
        FWhole = false;
        FOlder.reset();
        FOlderFirst = 0;
        FOlderCount = 0;
    }

    void clear()
    {
        FBlock.reset();
        FFirst = 0;
        FCount = 0;
        FWhole = false;
        FOlder.reset();
        FOlderFirst = 0;
        FOlderCount = 0;
    }

    // True when both lists are the same items in the same shared arrays (no
    // copy was made between them).
    bool SharesWith(const TSharedList &other) const
    {
        return FBlock && FBlock == other.FBlock && FWhole == other.FWhole && FFirst == other.FFirst &&
               FCount == other.FCount && FOlder == other.FOlder && FOlderFirst == other.FOlderFirst &&
               FOlderCount == other.FOlderCount;
    }

private:
    static constexpr std::size_t MinRoom = 16;

    // Either a whole array (Items) or a run: Capacity slots filled from the
    // back, those from Front on holding items, those before it never having
    // held an item of any list.
    struct TBlock
    {
        explicit TBlock(std::vector<T> items) : Items(std::move(items)) {}
        explicit TBlock(std::size_t capacity)
            : Slots(std::allocator<T>().allocate(capacity)), Capacity(capacity), Front(capacity)
        {}
        TBlock(const TBlock &) = delete;
        TBlock &operator=(const TBlock &) = delete;
        ~TBlock()
        {
            if (Slots) {
                std::destroy(Slots + Front, Slots + Capacity);
                std::allocator<T>().deallocate(Slots, Capacity);
            }
        }
        // Front moves only once the item is there, so a throwing copy
        // leaves the run as it was.
        template <typename U> void PutFront(U &&item)
        {
            std::construct_at(Slots + Front - 1, std::forward<U>(item));
            --Front;
        }

        std::vector<T> Items;
        T *const Slots = nullptr;
        const std::size_t Capacity = 0;
        std::size_t Front = 0;
    };

    // Keeps the first count items of the newer run and, after them, of the
    // older one. The items of the newer run reach its end whenever the list
    // has an older part.
    void Keep(std::size_t count)
    {
        FCount = std::min(count, FBlock->Capacity - FFirst);
        FOlderCount = count - FCount;
        if (FOlderCount == 0) {
            FOlder.reset();
            FOlderFirst = 0;
        }
    }

    // The same items in an array of this list's own.
    void MakeOwnArray() const
    {
        auto block = std::make_shared<TBlock>(std::vector<T>(begin(), end()));
        FBlock = std::move(block);
        FFirst = 0;
        FCount = 0;
        FWhole = true;
        FOlder.reset();
        FOlderFirst = 0;
        FOlderCount = 0;
    }

    const_iterator IteratorAt(std::size_t index) const
    {
        if (!FBlock)
            return const_iterator();
        if (FWhole)
            return const_iterator(FBlock->Items.data(), FBlock->Items.size(), nullptr, index);
        return const_iterator(FBlock->Slots + FFirst, FCount, FOlder ? FOlder->Slots + FOlderFirst : nullptr,
                              index);
    }

    static const std::vector<T> &Empty()
    {
        static const std::vector<T> empty;
        return empty;
    }
    static std::ptrdiff_t Offset(std::size_t n) { return static_cast<std::ptrdiff_t>(n); }

    // No items without FBlock; all of its Items when FWhole (the array may
    // then be changed through Edit); else FCount of its slots from FFirst,
    // then FOlderCount of FOlder's from FOlderFirst.
    mutable std::shared_ptr<TBlock> FBlock;
    mutable std::size_t FFirst = 0;
    mutable std::size_t FCount = 0;
    mutable bool FWhole = false;
    mutable std::shared_ptr<TBlock> FOlder;
    mutable std::size_t FOlderFirst = 0;
    mutable std::size_t FOlderCount = 0;
};

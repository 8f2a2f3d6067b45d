/*
 * The union-find of the blob labelling (private to conn_comp_seg).
 *
 * Two storages with one set of operations:
 *   UnionFind<true>   the sets live in a metadata buffer: its
 *                     union_find_hdr_t holds the counts, the parent and
 *                     size arrays follow it; make_set stops at max_sets.
 *   UnionFind<false>  the sets live in two growing arrays of its own.
 *
 * find(x) returns the root of x with path splitting (each node on the way
 * is pointed at its grandparent). join(a, b) makes the root of the smaller
 * set the parent of the other (on equal sizes the root of b) and adds the
 * child's size to the parent's. A buffer's arrays are caller memory, so
 * find checks every parent it reads against the set count and gives up
 * after as many steps as there are sets (only a cycle walks that far);
 * it then answers -1, and join answers non-zero.
 *
 * Status: 0 usable; 1 the storage was refused (the constructor's or
 * load_repr's error lines say why).
 */
#ifndef CORVANTA_ALGO_CONN_COMP_SEG_UNION_FIND_H
#define CORVANTA_ALGO_CONN_COMP_SEG_UNION_FIND_H

#include <cstdint>
#include <new>
#include <vector>

#include "ConnCompSeg.h"

namespace ConnCompSeg {

/* The storage and the virtual interface: Storage is int* (arrays in a
 * metadata buffer) or std::vector<int> (arrays of its own). */
template <typename Storage>
class UnionFindBase {
public:
    virtual ~UnionFindBase() = default;
    virtual uint32_t get_num_sets() const = 0;
    virtual uint32_t get_max_sets() const = 0;
    virtual int reserve_sets(uint32_t num_sets, uint32_t max_sets) = 0;
    bool valid() const { return status_ == 0; }
    int status() const { return status_; }

protected:
    Storage equiv_{};
    Storage sizes_{};
    int32_t status_ = 0;
};

/* find, join and make_set over the storage of Derived, which provides
 * parents(), sizes(), count() and append() without virtual calls. */
template <typename Derived>
class UnionFindOps {
public:
    /* With Checked false the caller vouches that x and every parent are
     * sets and that there is no cycle (sets this pass made itself). */
    template <bool Checked = true>
    int find(int x) {
        int32_t* const equiv = self().parents();
        const uint32_t n = self().count();
        if (Checked && static_cast<uint32_t>(x) >= n) return -1;
        for (uint32_t steps = 0;; ++steps) {
            const int32_t p = equiv[x];
            if (p == x) return x;
            if (Checked && (static_cast<uint32_t>(p) >= n || steps == n)) return -1;
            equiv[x] = equiv[p];
            x = p;
        }
    }

    template <bool Checked = true>
    int join(int a, int b) {
        const int r1 = find<Checked>(a);
        const int r2 = find<Checked>(b);
        if (r1 < 0 || r2 < 0) return 1;
        if (r1 == r2) return 0;
        int32_t* const equiv = self().parents();
        int32_t* const sizes = self().sizes();
        // The smaller set's root becomes the parent. Sizes of a caller's
        // buffer may be anything: add them modulo 2^32.
        const int parent = sizes[r1] < sizes[r2] ? r1 : r2;
        const int child = parent == r1 ? r2 : r1;
        equiv[child] = parent;
        sizes[parent] = static_cast<int32_t>(static_cast<uint32_t>(sizes[parent]) +
                                             static_cast<uint32_t>(sizes[child]));
        return 0;
    }

    /* join(x, x), unchecked: all it does is the path splitting of its two
     * finds, which changes nothing while x or its parent is a root. */
    void join_same(int x) {
        const int32_t* const equiv = self().parents();
        const int32_t p = equiv[x];
        if (p != x && equiv[p] != p) join<false>(x, x);
    }

    /* A new singleton set; its index, or -1 when the storage is full. */
    int make_set() { return self().append(); }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

template <bool InBuffer>
class UnionFind;

template <>
class UnionFind<true> final : public UnionFindBase<int*>, public UnionFindOps<UnionFind<true>> {
public:
    /* Over `size` bytes at `buffer` (a union_find_hdr_t and the arrays).
     * With `initialize` the header gets max_sets and no sets; otherwise the
     * stored counts are used, and must fit the buffer. */
    UnionFind(uint8_t* buffer, uint32_t size, bool initialize, uint32_t max_sets);
    ~UnionFind() override = default;

    uint32_t get_num_sets() const override { return hdr_->num_sets; }
    uint32_t get_max_sets() const override { return hdr_->max_sets; }
    /* 1 and nothing changed when either count exceeds the stored
     * capacity; otherwise the count becomes num_sets. */
    int reserve_sets(uint32_t num_sets, uint32_t max_sets) override;

private:
    friend class UnionFindOps<UnionFind<true>>;
    int32_t* parents() { return equiv_; }
    int32_t* sizes() { return sizes_; }
    uint32_t count() const { return hdr_->num_sets; }
    int append() {
        const uint32_t n = hdr_->num_sets;
        if (n >= hdr_->max_sets) return -1;
        equiv_[n] = static_cast<int32_t>(n);
        sizes_[n] = 1;
        hdr_->num_sets = n + 1;
        return static_cast<int>(n);
    }

    union_find_hdr_t* hdr_ = nullptr;
    uint32_t buf_size_ = 0;
};

template <>
class UnionFind<false> final : public UnionFindBase<std::vector<int>>,
                               public UnionFindOps<UnionFind<false>> {
public:
    UnionFind() = default;
    ~UnionFind() override = default;

    uint32_t get_num_sets() const override { return count(); }
    uint32_t get_max_sets() const override { return count(); }
    /* Both arrays resized to num_sets (new entries 0), room reserved for
     * max_sets; 0, or CORVANTA_DSP_ERR_MEMORY when that cannot be had. */
    int reserve_sets(uint32_t num_sets, uint32_t max_sets) override;

    /* Copies a buffer's union-find (`size` bytes at `buffer`): 0;
     * CORVANTA_DSP_ERR for a buffer that is null, short, misaligned or
     * whose counts do not fit it, or a refused vector unit;
     * CORVANTA_DSP_ERR_MEMORY when the arrays cannot be had. */
    int load_repr(const uint8_t* buffer, uint32_t size);

private:
    friend class UnionFindOps<UnionFind<false>>;
    int32_t* parents() { return equiv_.data(); }
    int32_t* sizes() { return sizes_.data(); }
    uint32_t count() const { return static_cast<uint32_t>(equiv_.size()); }
    int append() {
        const uint32_t n = count();
        if (n >= static_cast<uint32_t>(INT32_MAX)) return -1;
        try {
            equiv_.push_back(static_cast<int>(n));
            sizes_.push_back(1);
        } catch (const std::bad_alloc&) {
            equiv_.resize(n);
            return -1;
        }
        return static_cast<int>(n);
    }
};

}  // namespace ConnCompSeg

#endif /* CORVANTA_ALGO_CONN_COMP_SEG_UNION_FIND_H */

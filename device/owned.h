// A block of host memory held by its owner: released through the allocator it
// came from unless ownership is handed over, so that a failing call releases
// everything it allocated on every early return.
#ifndef DISCFS_DEVICE_OWNED_H
#define DISCFS_DEVICE_OWNED_H

namespace dfs {

// Alloc provides `void *allocate(unsigned long)` and `void release(void *)`.
template <class T, class Alloc> class Owned {
public:
    explicit Owned(Alloc alloc, T *p = nullptr) : alloc_(alloc), p_(p) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    // Ownership moves with the block; the source is left empty.
    Owned(Owned &&o) : alloc_(o.alloc_), p_(o.release()) {}
    Owned &operator=(Owned &&o)
    {
        if (this != &o) {
            reset(o.release());
            alloc_ = o.alloc_;
        }
        return *this;
    }
    ~Owned() { reset(); }

    // Replaces the held block with a new one of `bytes` bytes; false when the
    // allocation failed (the old block is released either way).
    bool allocate(unsigned long bytes)
    {
        reset();
        p_ = static_cast<T *>(alloc_.allocate(bytes));
        return p_ != nullptr;
    }
    void reset(T *p = nullptr)
    {
        if (p_)
            alloc_.release(p_);
        p_ = p;
    }
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    Alloc alloc_;
    T *p_;
};

} // namespace dfs

#endif

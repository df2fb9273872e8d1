#pragma once

#include <memory>
#include <utility>

namespace mivo {

// How callbacks hold an object that may go before them (timers, service replies, the views'
// actions): the object owns a WeakSelf, each callback keeps a WeakRef from it and asks it for the
// object when it runs. Once the owner has cleared its WeakSelf (at the start of its destructor,
// before any member goes) every WeakRef gives null, so a late callback does nothing.
//
// Main thread only: a WeakRef is not a lock, the object may go as soon as the callback returns.
template <class T>
class WeakRef {
public:
    WeakRef() = default;

    // The object, or null once it is going or gone.
    T* get() const
    {
        const std::shared_ptr<T*> cell = cell_.lock();
        return cell ? *cell : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }

    // Runs `work` with the object unless it is gone.
    template <class Work>
    void with(Work&& work) const
    {
        if (T* object = get())
            std::forward<Work>(work)(*object);
    }

private:
    template <class>
    friend class WeakSelf;
    explicit WeakRef(std::weak_ptr<T*> cell) : cell_(std::move(cell)) {}

    std::weak_ptr<T*> cell_;
};

template <class T>
class WeakSelf {
public:
    explicit WeakSelf(T* self) : cell_(std::make_shared<T*>(self)) {}
    ~WeakSelf() { clear(); }
    WeakSelf(const WeakSelf&) = delete;
    WeakSelf& operator=(const WeakSelf&) = delete;

    WeakRef<T> ref() const { return WeakRef<T>(cell_); }
    // Every WeakRef handed out gives null from now on.
    void clear() { *cell_ = nullptr; }

private:
    std::shared_ptr<T*> cell_;
};

} // namespace mivo

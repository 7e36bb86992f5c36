#pragma once
// QvArray<T>: the engine's growable array. One block of raw storage for T, grown by a
// fixed rule; only the first Size() slots hold elements (T needs a copy or move
// constructor, an assignment and a destructor), so room reserved ahead constructs nothing.
// Serves as a list, a list of non-owned pointers (the array never deletes what a pointer
// element points to), a queue pushed at the front, and the bucket type of QvMap.
//
// Growth: the first element allocates room for one; a full array of n elements grows
// to getPolicySize(n + 1), that is 2(n + 1) while n + 1 < 100, else n + 11. Assignment
// sizes the block exactly to the source. Nothing shrinks except Clear.
//
// No lock: an array shared between threads is guarded by its owner's critical section.
// Nothing throws: when storage can't be obtained, Append and Prepend return false with
// the array unchanged. GetItem and operator[] check nothing; the caller keeps the index
// at 0 or above and below Size().

#include <cstddef>
#include <new>
#include <utility>

namespace QV {

template <typename T>
class QvArray {
public:
    using CompareFunc = int (*)(T const&, T const&);

    // `compare` is kept for callers that pass one; no operation of the array reads it
    // and copies do not carry it.
    explicit QvArray(CompareFunc compare = nullptr) : m_compare(compare) {}
    QvArray(QvArray const& other) { *this = other; }
    QvArray(QvArray&& other) noexcept { Swap(other); }
    virtual ~QvArray() { Clear(); }

    // Replaces the elements with copies of the other's; the capacity becomes exactly the
    // other's size. Assigning an array to itself keeps its elements. When storage can't
    // be obtained the array ends empty.
    QvArray& operator=(QvArray const& other);
    QvArray& operator=(QvArray&& other) noexcept;

    int Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    // Slots available before the next growth (0 without storage).
    int GetCapacity() const { return m_capacity; }

    T& GetItem(int index) { return m_data[index]; }
    T const& GetItem(int index) const { return m_data[index]; }
    T& operator[](int index) { return m_data[index]; }
    T const& operator[](int index) const { return m_data[index]; }

    // For range-for over the elements.
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    T const* begin() const { return m_data; }
    T const* end() const { return m_data + m_size; }

    // Adds at the end / at index 0 (shifting every element up). False when storage
    // can't be obtained; the array is then unchanged.
    bool Append(T const& item);
    // The same, taking the item's contents instead of copying them.
    bool Append(T&& item);
    // Builds the element at the end from `args`. False when storage can't be obtained.
    template <typename... Args>
    bool Emplace(Args&&... args);
    bool Prepend(T const& item);
    // Removes the element at `index`, moving the later ones down one place in order.
    // False with no change when the index is out of range. The capacity stays.
    bool Remove(int index);
    // Destroys every slot and frees the block: size and capacity 0.
    void Clear();
    // Makes room for `capacity` slots, keeping the elements; never shrinks.
    void EnsureCapacity(int capacity);

    // The growth rule: 2n while n < 100, else n + 10.
    static int getPolicySize(int n) { return n < 100 ? 2 * n : n + 10; }

private:
    void Swap(QvArray& other) noexcept {
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
    }
    static T* Allocate(int capacity);
    static void Release(T* block);
    // Moves the elements into `block` from place `offset` on, ending their lives here.
    void MoveInto(T* block, int offset);
    // Moves the elements to a larger block and puts `item` in front or at the end.
    template <typename Item>
    bool Grow(bool atFront, Item&& item);

    int m_capacity = 0;
    T* m_data = nullptr;
    int m_size = 0;
    CompareFunc m_compare = nullptr;
};

template <typename T>
QvArray<T>& QvArray<T>::operator=(QvArray const& other) {
    if (&other == this) {
        return *this;
    }
    Clear();
    EnsureCapacity(other.m_size);
    if (m_capacity < other.m_size) {
        return *this;
    }
    for (int i = 0; i < other.m_size; ++i) {
        ::new (static_cast<void*>(m_data + i)) T(other.m_data[i]);
        m_size = i + 1;
    }
    return *this;
}

template <typename T>
QvArray<T>& QvArray<T>::operator=(QvArray&& other) noexcept {
    if (&other != this) {
        Clear();
        Swap(other);
    }
    return *this;
}

template <typename T>
T* QvArray<T>::Allocate(int capacity) {
    size_t const bytes = static_cast<size_t>(capacity) * sizeof(T);
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}, std::nothrow));
    } else {
        return static_cast<T*>(::operator new(bytes, std::nothrow));
    }
}

template <typename T>
void QvArray<T>::Release(T* block) {
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        ::operator delete(block, std::align_val_t{alignof(T)});
    } else {
        ::operator delete(block);
    }
}

template <typename T>
void QvArray<T>::MoveInto(T* block, int offset) {
    for (int i = 0; i < m_size; ++i) {
        ::new (static_cast<void*>(block + i + offset)) T(std::move(m_data[i]));
        m_data[i].~T();
    }
}

template <typename T>
template <typename Item>
bool QvArray<T>::Grow(bool atFront, Item&& item) {
    // Past this the next capacity no longer fits an int.
    if (m_size >= 0x7FFFFFFF - 11) {
        return false;
    }
    int const capacity = getPolicySize(m_size + 1);
    T* block = Allocate(capacity);
    if (block == nullptr) {
        return false;
    }
    int const offset = atFront ? 1 : 0;
    // `item` may be one of our own elements: it is taken before the elements move.
    ::new (static_cast<void*>(block + (atFront ? 0 : m_size))) T(std::forward<Item>(item));
    MoveInto(block, offset);
    Release(m_data);
    m_data = block;
    m_capacity = capacity;
    ++m_size;
    return true;
}

template <typename T>
bool QvArray<T>::Append(T const& item) {
    return Emplace(item);
}

template <typename T>
bool QvArray<T>::Append(T&& item) {
    return Emplace(std::move(item));
}

template <typename T>
template <typename... Args>
bool QvArray<T>::Emplace(Args&&... args) {
    if (m_size < m_capacity) {
        ::new (static_cast<void*>(m_data + m_size)) T(std::forward<Args>(args)...);
        ++m_size;
        return true;
    }
    if (m_data == nullptr) {
        T* block = Allocate(1);
        if (block == nullptr) {
            return false;
        }
        m_data = block;
        m_capacity = 1;
        m_size = 0;
        ::new (static_cast<void*>(m_data)) T(std::forward<Args>(args)...);
        m_size = 1;
        return true;
    }
    // Built first: the arguments may refer to our own elements, which the growth moves.
    return Grow(false, T(std::forward<Args>(args)...));
}

template <typename T>
bool QvArray<T>::Prepend(T const& item) {
    if (m_data == nullptr) {
        T* block = Allocate(1);
        if (block == nullptr) {
            return false;
        }
        m_data = block;
        m_capacity = 1;
        m_size = 0;
    }
    if (m_size < m_capacity) {
        // `item` may be one of our own elements, which the shift overwrites.
        T copy(item);
        if (m_size == 0) {
            ::new (static_cast<void*>(m_data)) T(std::move(copy));
        } else {
            ::new (static_cast<void*>(m_data + m_size)) T(std::move(m_data[m_size - 1]));
            for (int i = m_size - 1; i > 0; --i) {
                m_data[i] = std::move(m_data[i - 1]);
            }
            m_data[0] = std::move(copy);
        }
        ++m_size;
        return true;
    }
    return Grow(true, item);
}

template <typename T>
bool QvArray<T>::Remove(int index) {
    if (m_data == nullptr || index < 0 || index >= m_size) {
        return false;
    }
    for (int i = index; i + 1 < m_size; ++i) {
        m_data[i] = std::move(m_data[i + 1]);
    }
    --m_size;
    m_data[m_size].~T();
    return true;
}

template <typename T>
void QvArray<T>::Clear() {
    if (m_data == nullptr) {
        return;
    }
    for (int i = 0; i < m_size; ++i) {
        m_data[i].~T();
    }
    Release(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

template <typename T>
void QvArray<T>::EnsureCapacity(int capacity) {
    if (capacity <= 0 || (m_data != nullptr && m_capacity >= capacity)) {
        return;
    }
    T* block = Allocate(capacity);
    if (block == nullptr) {
        return;
    }
    MoveInto(block, 0);
    Release(m_data);
    m_data = block;
    m_capacity = capacity;
}

}  // namespace QV

// Heap scratch arrays that free themselves; the elements are not initialised.
#pragma once

#include <cstdint>

// Each object is the sole owner of its buffer: copying is deleted because two owners would free
// the same memory twice.
template <typename T>
class StackArray {
public:
    explicit StackArray(uint32_t nCount) : pBuf(new T[nCount]) {}
    ~StackArray() { delete[] pBuf; }
    StackArray(const StackArray&) = delete;
    StackArray& operator=(const StackArray&) = delete;
    // Lets the array go wherever a T* is expected; the pointer is dead once the object leaves
    // scope.
    operator T*() const { return pBuf; }
    T* pBuf;
};

class StackChar : public StackArray<char> {
public:
    explicit StackChar(uint32_t nCount) : StackArray<char>(nCount), nSize(nCount) {}
    uint32_t nSize;
};

using StackBYTE = StackArray<uint8_t>;
using StackShort = StackArray<int16_t>;
using StackInt = StackArray<int32_t>;
using StackLong = StackArray<int64_t>;
using StackFloat = StackArray<float>;

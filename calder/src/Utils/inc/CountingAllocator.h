// The heap allocator of the web API's JSON documents (rapidjson's allocator concept, as its
// CrtAllocator), which counts the bytes it hands out. What a template renders grows with the
// values its entries name, not with its own size, so a rendering gives its document a limit and
// stops adding once the document is past it, before the memory is taken.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>

class CountingAllocator {
  public:
    static constexpr bool kNeedFree = true;

    void* Malloc(std::size_t size) {
        if (size == 0) {
            return nullptr;
        }
        m_handedOut += size;
        return std::malloc(size);
    }
    void* Realloc(void* original, std::size_t originalSize, std::size_t newSize) {
        if (newSize == 0) {
            std::free(original);
            return nullptr;
        }
        if (newSize > originalSize) {
            m_handedOut += newSize - originalSize;
        }
        return std::realloc(original, newSize);
    }
    static void Free(void* pointer) { std::free(pointer); }

    // Every byte handed out so far, those freed since included.
    std::size_t handedOut() const { return m_handedOut; }
    // over() once more than `bytes` were handed out in all; none by default.
    void limitTo(std::size_t bytes) { m_limit = bytes; }
    void unlimit() { m_limit = std::numeric_limits<std::size_t>::max(); }
    bool over() const { return m_handedOut > m_limit; }

  private:
    std::size_t m_handedOut = 0;
    std::size_t m_limit = std::numeric_limits<std::size_t>::max();
};

#pragma once

namespace tarq {

// A property read or an inline invokable must never throw into the interface: a store that
// fails while it is read gives the fallback's value instead.
template<typename Read, typename Fallback>
auto readSafely(const Read &read, const Fallback &fallback) noexcept -> decltype(read())
{
    try {
        return read();
    } catch (...) {
        return fallback();
    }
}

} // namespace tarq

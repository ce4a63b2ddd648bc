#pragma once
// Seeded, repeatable damage to a valid input, for tests that feed hostile files to readers.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <typeinfo>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime: called for every allocation (g++ ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace mangle {

struct Case {
    std::string what;   // how the input was damaged, for the failure message
    std::string data;
};

namespace detail {

inline std::size_t below(std::mt19937& rng, std::size_t n)
{
    return n == 0 ? 0 : std::size_t(rng()) % n;
}

inline void addBinary(std::vector<Case>& out, const std::string& good, std::mt19937& rng, int count)
{
    static const unsigned char kFill[] = {0x00, 0xFF, 0x7F};
    const std::size_t n = good.size();
    if (n == 0)
        return;
    for (int i = 0; i < count; ++i) {
        std::string d = good;
        const std::size_t at = below(rng, n);
        const std::size_t len = 1 + below(rng, std::min<std::size_t>(32, n - at));
        std::string what;
        switch (i % 5) {
        case 0: {
            const int bit = int(below(rng, 8));
            d[at] = char(d[at] ^ (1 << bit));
            what = "bit " + std::to_string(bit) + " flipped at " + std::to_string(at);
            break;
        }
        case 1: {
            const unsigned char v = kFill[below(rng, 3)];
            std::fill_n(d.begin() + std::ptrdiff_t(at), len, char(v));
            what = std::to_string(len) + " bytes set to " + std::to_string(v) + " at " + std::to_string(at);
            break;
        }
        case 2:
            d.insert(at, good, at, len);
            what = std::to_string(len) + " bytes duplicated at " + std::to_string(at);
            break;
        case 3:
            d.erase(at, len);
            what = std::to_string(len) + " bytes deleted at " + std::to_string(at);
            break;
        default: {
            const std::size_t from = below(rng, n);
            const std::size_t l = std::min(len, n - from);
            d.replace(at, std::min(l, n - at), good, from, l);
            what = std::to_string(l) + " bytes from " + std::to_string(from) + " copied over " + std::to_string(at);
            break;
        }
        }
        out.push_back({what, std::move(d)});
    }
}

// Start and end of every run of characters that looks like a number.
inline std::vector<std::pair<std::size_t, std::size_t>> numbers(const std::string& s)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
        if (digit(i)) {
            std::size_t e = i;
            while (digit(e) || (e < s.size() && s[e] == '.'))
                ++e;
            out.emplace_back(i, e);
            i = e;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace detail

// Truncations at `cuts` lengths spread over the input (always including 0 and size-1), then
// `count` single damages: bit flips, runs of 0x00/0xFF/0x7F, duplicated, deleted and copied ranges.
inline std::vector<Case> binary(const std::string& good, std::uint32_t seed, int count, int cuts = 24)
{
    std::vector<Case> out;
    std::mt19937 rng(seed);
    for (int c = 0; c < cuts && !good.empty(); ++c) {
        const std::size_t len = c == cuts - 1 ? good.size() - 1 : good.size() * std::size_t(c) / std::size_t(cuts);
        out.push_back({"cut at " + std::to_string(len), good.substr(0, len)});
    }
    detail::addBinary(out, good, rng, count);
    return out;
}

// As binary(), plus `count` cases where one number of a text format is replaced by a huge,
// negative, non-finite or very long one.
inline std::vector<Case> text(const std::string& good, std::uint32_t seed, int count, int cuts = 24)
{
    std::vector<Case> out = binary(good, seed, count, cuts);
    static const char* const kNumbers[] = {"99999999999999999999", "-2147483649", "2147483648", "4294967296",
                                           "-1", "-0", "nan", "NaN", "-nan", "inf", "-inf", "1e308", "-1e308",
                                           "1e-320", "0x7fffffff", "1e99999", "", "1.#QNAN"};
    const auto nums = detail::numbers(good);
    if (nums.empty())
        return out;
    std::mt19937 rng(seed ^ 0x9e3779b9u);
    const std::string longDigits(400, '9');
    for (int i = 0; i < count; ++i) {
        const auto [b, e] = nums[detail::below(rng, nums.size())];
        const std::size_t k = detail::below(rng, std::size(kNumbers) + 1);
        const std::string with = k == std::size(kNumbers) ? longDigits : kNumbers[k];
        std::string d = good;
        d.replace(b, e - b, with);
        out.push_back({"number at " + std::to_string(b) + " set to \"" + with.substr(0, 20) + "\"", std::move(d)});
    }
    return out;
}

// Largest single allocation seen while armed (only measured under AddressSanitizer).
class AllocationWatch {
public:
    AllocationWatch()
    {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        (void)installed;
#endif
        largest() = 0;
        armed() = true;
    }
    ~AllocationWatch() { armed() = false; }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    // Reads and restarts the measure.
    std::size_t take() { return largest().exchange(0); }

private:
    static std::atomic<std::size_t>& largest()
    {
        static std::atomic<std::size_t> v{0};
        return v;
    }
    static std::atomic<bool>& armed()
    {
        static std::atomic<bool> v{false};
        return v;
    }
    static void onMalloc(const volatile void*, std::size_t size)
    {
        if (!armed())
            return;
        std::size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    static void onFree(const volatile void*) {}
};

struct Tally {
    int opened = 0;
    int refused = 0;
};

// Feeds every case to `open`, which returns true for an open and false for the reader's own
// error (it catches only the reader's error classes). Anything else thrown, and any single
// allocation above `allocationLimit`, fails the case.
template <class Open>
Tally feed(const std::vector<Case>& cases, std::size_t allocationLimit, Open&& open)
{
    Tally t;
    AllocationWatch watch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            if (open(c.data))
                ++t.opened;
            else
                ++t.refused;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": unexpected " << typeid(e).name() << ": " << e.what();
        } catch (...) {
            ADD_FAILURE() << c.what << ": unexpected exception";
        }
        const std::size_t largest = watch.take();
        EXPECT_LE(largest, allocationLimit) << c.what;
    }
    return t;
}

}  // namespace mangle

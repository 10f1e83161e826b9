// The sorts behind the typed containers' bulk constructors must give exactly
// what a stable comparison sort gives, at every size on either side of the
// points where they change method, and the text helpers must recognise
// exactly the one-byte-per-character texts.

#include "containers/bulk_sort.hpp"
#include "containers/latin1_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"

namespace {

using namespace morvanta::bulk;

// Sizes around every change of method: the insertion-sorted runs of the
// merge sort, comparing against radix sorting, byte against wider digits.
const std::size_t kSizes[] = {0, 1, 2, 15, 16, 17, 33, 255, 256, 257, 1023, 1024, 1025, 70000};

// Records of a key drawn from few values (so that many are equivalent) and
// the record's original position, which stability must keep in order.
template <typename Key>
void check_number_sort(const std::vector<Key> &pool, std::mt19937 &gen) {
    using Record = std::pair<Key, std::size_t>;
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    for (std::size_t n : kSizes) {
        std::vector<Record> records(n);
        for (std::size_t i = 0; i < n; ++i) {
            records[i] = {pool[pick(gen)], i};
        }
        std::vector<Record> expected = records;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Record &a, const Record &b) { return a.first < b.first; });
        sort_by_number(records.data(), n, [](const Record &r) { return radix_key(r.first); });
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) {
            // Equivalent keys (0.0 and -0.0) keep their source order: the
            // positions tell them apart.
            same = same && records[i].second == expected[i].second;
        }
        CHECK(same);
    }
}

void numbers_sort_stably_at_every_size() {
    std::mt19937 gen(23);
    check_number_sort<int>({std::numeric_limits<int>::min(), -1, 0, 1, 7, 65536, std::numeric_limits<int>::max()}, gen);
    const double inf = std::numeric_limits<double>::infinity();
    check_number_sort<double>({-inf, -1e300, -1.5, -0.0, 0.0, 5e-324, 1.0, 1e300, inf}, gen);
    check_number_sort<float>({-3.5f, -0.0f, 0.0f, 1e-40f, 2.0f}, gen);
    std::vector<std::int32_t> wide;
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min());
    for (int i = 0; i < 500; ++i) {
        wide.push_back(any(gen));
    }
    check_number_sort<std::int32_t>(wide, gen);
}

void radix_key_orders_as_less_than() {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> ascending = {-inf, -1e300, -1.0, -5e-324, 0.0, 5e-324, 1.0, 1e300, inf};
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        CHECK(radix_key(ascending[i - 1]) < radix_key(ascending[i]));
    }
    CHECK(radix_key(-0.0) == radix_key(0.0));
    CHECK(radix_key(-0.0f) == radix_key(0.0f));
    CHECK(radix_key(std::numeric_limits<int>::min()) < radix_key(-1));
    CHECK(radix_key(-1) < radix_key(0));
}

std::string random_text(std::mt19937 &gen) {
    // Short texts over a small alphabet (so that many are equal or share
    // prefixes), NUL and high bytes included.
    static const char alphabet[] = {'a', 'b', '\0', '\xff', '\x80'};
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> letter(0, sizeof alphabet - 1);
    std::string text;
    for (int i = length(gen); i > 0; --i) {
        text.push_back(alphabet[letter(gen)]);
    }
    return text;
}

void check_string_order(const std::vector<std::string> &texts) {
    const std::size_t n = texts.size();
    std::vector<std::size_t> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
        expected[i] = i;
    }
    // std::string compares its bytes as unsigned, as the containers do.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
    std::vector<std::size_t> order(n);
    string_order(n, [&](std::size_t i) -> const std::string & { return texts[i]; }, order.data());
    CHECK(order == expected);
}

void strings_sort_stably_past_shared_prefixes() {
    std::mt19937 gen(7);
    for (std::size_t n : kSizes) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < n; ++i) {
            texts.push_back(random_text(gen));
        }
        check_string_order(texts);
        // The same texts behind a long prefix they all share, and one text
        // that is that prefix alone.
        for (std::string &text : texts) {
            text = "a shared prefix of some length/" + text;
        }
        check_string_order(texts);
        if (n > 0) {
            texts[n / 2] = "a shared prefix of some length/";
            check_string_order(texts);
        }
    }
    check_string_order({"same", "same", "same"});
    check_string_order({std::string("ab\0", 3), "ab", std::string("ab\0\0", 4), "ab"});
}

void runs_are_told_in_one_pass() {
    auto run = [](const std::vector<double> &keys) {
        return run_of(keys.size(), [&](std::size_t i) -> const double & { return keys[i]; });
    };
    CHECK(run({}) == Run::kAscending);
    CHECK(run({1.0}) == Run::kAscending);
    CHECK(run({1.0, 1.0, 2.0, 2.0}) == Run::kAscending);
    CHECK(run({0.0, -0.0, 1.0}) == Run::kAscending);
    CHECK(run({3.0, 2.0, 2.0, -0.0, 0.0}) == Run::kDescending);
    CHECK(run({1.0, 3.0, 2.0}) == Run::kNeither);
    CHECK(run({3.0, 1.0, 2.0}) == Run::kNeither);
}

// A merge sort keeps stable on records that are expensive to move too.
void merge_sort_is_stable() {
    std::mt19937 gen(11);
    for (std::size_t n : kSizes) {
        std::vector<std::pair<int, std::string>> records;
        for (std::size_t i = 0; i < n; ++i) {
            records.emplace_back(static_cast<int>(gen() % 5), std::to_string(i));
        }
        auto expected = records;
        auto by_first = [](const auto &a, const auto &b) { return a.first < b.first; };
        std::stable_sort(expected.begin(), expected.end(), by_first);
        merge_sort(records.data(), n, by_first);
        CHECK(records == expected);
    }
}

bool shape_of(const std::string &text, Latin1Shape &shape) { return latin1_shape(text.data(), text.size(), shape); }

void latin1_texts_are_recognised() {
    struct Case {
        std::string text;
        bool accepted;
        std::size_t length;
        bool ascii;
        std::string written;
    };
    const Case cases[] = {
        {"", true, 0, true, ""},
        {"plain ascii, longer than a word", true, 31, true, "plain ascii, longer than a word"},
        {"caf\xc3\xa9", true, 4, false, "caf\xe9"},
        {"12345678\xc2\x80", true, 9, false, "12345678\x80"},
        {"\xc3\xbf\xc3\xbf", true, 2, false, "\xff\xff"},
        {"\xe2\x82\xac", false, 0, false, ""},  // a three-byte character
        {"\xc4\x80", false, 0, false, ""},      // U+0100
        {"ab\xc3", false, 0, false, ""},        // cut short
        {"\xc3(", false, 0, false, ""},         // no continuation byte
        {"\xc0\x80", false, 0, false, ""},      // overlong
        {"\xe9t\xe9", false, 0, false, ""},     // Latin-1, not UTF-8
    };
    for (const Case &c : cases) {
        Latin1Shape shape;
        const bool accepted = shape_of(c.text, shape);
        CHECK(accepted == c.accepted);
        if (accepted && c.accepted) {
            CHECK(shape.length == c.length);
            CHECK(shape.ascii == c.ascii);
            std::string out(shape.length, '?');
            latin1_write(c.text.data(), c.text.size(), shape.ascii, out.data());
            CHECK(out == c.written);
        }
    }
}

}  // namespace

int main() {
    numbers_sort_stably_at_every_size();
    radix_key_orders_as_less_than();
    strings_sort_stably_past_shared_prefixes();
    runs_are_told_in_one_pass();
    merge_sort_is_stable();
    latin1_texts_are_recognised();
    return NATIVE_TEST_RESULT();
}

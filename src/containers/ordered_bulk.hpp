#pragma once
// Whole-collection conversions of the typed ordered sets and maps: the
// constructors from a Python set or dict, and "data" back out.
//
// Building a tree from a Python set by inserting its elements in the set's
// own (hash) order makes every insertion a full descent into a tree that is
// scattered over the heap. Sorting the converted elements first and linking
// them at the end of the tree in ascending order costs a sort plus constant
// work per node, and leaves the nodes in memory in the order a walk visits
// them, which then makes every later walk ("data", "items", iteration)
// cheaper too.
//
// The result must be the tree that inserting the elements one by one in the
// source's iteration order gives: of several elements that became equivalent
// through the conversion (doubles that round to one float, 0.0 and -0.0,
// a str and the same bytes), the first one stays, with its value in a map. A
// stable sort keeps equivalent elements in their source order, so keeping
// the first of each run of equivalent elements gives exactly that. This
// only holds when `<` is a strict weak ordering; a NaN is equivalent to
// everything without being equal to anything, so a collection holding one is
// inserted one by one, as the source orders it.
//
// The generic classes keep their own casters (ordered.hpp): their `<` is
// Python code, and its answers need not form an order at all.
//
// The sorts are in bulk_sort.hpp, the making of one-byte-per-character
// texts in latin1_text.hpp, and every reliance on the interpreter's private
// functions and layout in cpython_private.hpp.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/bulk_sort.hpp"
#include "containers/cpython_private.hpp"
#include "containers/dict_walk.hpp"
#include "containers/item_walk.hpp"
#include "containers/latin1_text.hpp"
#include "containers/ordered.hpp"

namespace morvanta::bulk {

// Keeps the first of each run of equivalent keys in entries[at(0..count))
// (ascending, equivalent ones in source order), linking each at the end of
// tree. In such a sequence a key equivalent to the last one linked is equal
// to it (no NaN comes here; the two zeros are equal), and testing equality
// spares most strings a comparison of their texts.
template <typename Tree, typename Entry, typename KeyOf, typename At>
void link_ascending(Tree &tree, std::vector<Entry> &entries, KeyOf key_of, std::size_t count, At at) {
    using Key = std::decay_t<decltype(key_of(entries.front()))>;
    const Key *last = nullptr;
    // Entries read out of order are asked for a few steps ahead, and the
    // texts of string keys once their entries are at hand.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            prefetch(&entries[at(i + kAhead)]);
        }
        if constexpr (std::is_same_v<Key, std::string>) {
            if (i + kAhead / 2 < count) {
                prefetch(key_of(entries[at(i + kAhead / 2)]).data());
            }
        }
        Entry &e = entries[at(i)];
        if (last == nullptr || !(*last == key_of(e))) {
            last = &morvanta::key_of<Tree>(*tree.emplace_hint(tree.end(), std::move(e)));
        }
    }
}

// Fills tree with entries (converted in the source's iteration order) as
// inserting them one by one in that order would. key_of reads an entry's key.
// The entries are used up, and their memory handed back.
template <typename Tree, typename Entry, typename KeyOf>
void fill_tree(Tree &tree, std::vector<Entry> &entries, KeyOf key_of) {
    tree.clear();
    // Below this many entries inserting them is as quick as anything else.
    constexpr std::size_t kInserted = 16;
    const std::size_t count = entries.size();
    auto key_at = [&](std::size_t i) -> decltype(auto) { return key_of(entries[i]); };
    auto in_place = [](std::size_t i) { return i; };
    const bool ordered = std::none_of(entries.begin(), entries.end(),
                                      [&](const Entry &e) { return breaks_order(key_of(e)); });
    const Run run = ordered ? run_of(count, key_at) : Run::kNeither;
    if (run == Run::kAscending) {
        link_ascending(tree, entries, key_of, count, in_place);
    } else if (run == Run::kDescending) {
        // Runs of equivalent (here: equal) keys from the back; of each, the
        // first in source order stays.
        for (std::size_t end = count; end > 0;) {
            std::size_t start = end - 1;
            while (start > 0 && key_at(start) == key_at(start - 1)) {
                --start;
            }
            tree.emplace_hint(tree.end(), std::move(entries[start]));
            end = start;
        }
    } else if (!ordered || count < kInserted) {
        for (Entry &e : entries) {
            tree.insert(std::move(e));
        }
    } else {
        using Key = std::decay_t<decltype(key_of(entries.front()))>;
        if constexpr (std::is_arithmetic_v<Key> && std::is_trivially_destructible_v<Entry>) {
            // Entries of numbers alone (a std::pair of them is not trivially
            // copyable, but its moves are plain copies) are sorted in place.
            sort_by_number(entries.data(), count, [&](const Entry &e) { return radix_key(key_of(e)); });
            link_ascending(tree, entries, key_of, count, in_place);
        } else {
            // Larger entries stay put; their positions are sorted.
            ScratchArray<std::size_t> order(count);
            if constexpr (std::is_same_v<Key, std::string>) {
                string_order(count, key_at, order.get());
            } else {
                static_assert(std::is_arithmetic_v<Key>, "typed keys are numbers or strings");
                using U = decltype(radix_key(key_at(0)));
                struct Ranked {
                    U key;
                    std::size_t position;
                };
                ScratchArray<Ranked> ranked(count);
                for (std::size_t i = 0; i < count; ++i) {
                    ranked[i] = Ranked{radix_key(key_at(i)), i};
                }
                sort_by_number(ranked.get(), count, [](const Ranked &r) { return r.key; });
                for (std::size_t i = 0; i < count; ++i) {
                    order[i] = ranked[i].position;
                }
            }
            link_ascending(tree, entries, key_of, count, [&](std::size_t i) { return order[i]; });
        }
    }
    entries.clear();
    discard_pages(entries.data(), entries.capacity() * sizeof(Entry));
}

// A failed conversion out: whatever was built is dropped by its owner, and
// the pending Python error leaves as an exception.
[[noreturn]] inline void conversion_failed() { throw pybind11::error_already_set(); }

template <typename T>
pybind11::object to_python(const T &value) {
    namespace py = pybind11;
    auto out = py::reinterpret_steal<py::object>(
        py::detail::make_caster<T>::cast(value, py::return_value_policy::copy, py::handle()));
    if (!out) {
        conversion_failed();
    }
    return out;
}

// The interpreter's hash of an int key once converted, worked out without
// making the object: the value itself, but -1 (which stands for an error)
// becomes -2.
template <typename Key>
Py_hash_t hash_of_int(Key key) {
    static_assert(std::is_integral_v<Key> && sizeof(Key) <= 4, "the int hash is the value only for small magnitudes");
    return key == -1 ? -2 : static_cast<Py_hash_t>(key);
}

// The interpreter's hash of a number key once converted, for the order in
// which set_of adds elements only (a NaN's real hash is that of its object,
// which does not exist yet).
template <typename Key>
Py_hash_t number_hash(Key key) {
    if constexpr (std::is_integral_v<Key>) {
        return hash_of_int(key);
    } else {
        return cpython::float_hash(static_cast<double>(key));
    }
}

// A new str of shape.length characters, none of them written yet.
inline pybind11::object new_latin1_str(const Latin1Shape &shape) {
    auto item = pybind11::reinterpret_steal<pybind11::object>(
        PyUnicode_New(static_cast<Py_ssize_t>(shape.length), shape.ascii ? 0x7F : 0xFF));
    if (!item) {
        conversion_failed();
    }
    return item;
}

// Where the characters of a str that new_latin1_str made are written.
inline char *latin1_chars(const pybind11::object &item) {
    return reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(item.ptr()));
}

// A stored key or value as a new Python object. A text of several
// characters all below 256 is made straight from its bytes; anything else
// (and a single character, which the interpreter shares) is converted the
// usual way, with the usual errors.
template <typename T>
pybind11::object new_item(const T &value) {
    if constexpr (std::is_same_v<T, std::string>) {
        Latin1Shape shape;
        if (latin1_shape(value.data(), value.size(), shape) && shape.length > 1) {
            pybind11::object item = new_latin1_str(shape);
            latin1_write(value.data(), value.size(), shape.ascii, latin1_chars(item));
            return item;
        }
    }
    return to_python(value);
}

// A hint that the text of a string (or of each string in a key-value pair)
// will be read soon: past a few characters it lives apart from the string.
inline void prefetch_texts(const std::string &text) { prefetch(text.data()); }

template <typename Number>
void prefetch_texts(const Number &) {}

template <typename Key, typename Value>
void prefetch_texts(const std::pair<Key, Value> &entry) {
    prefetch_texts(entry.first);
    prefetch_texts(entry.second);
}

// An iterator a fixed distance ahead of a walk over a container, asking for
// the texts of the elements it passes; step() once per element walked.
template <typename Iterator>
class TextsAhead {
public:
    TextsAhead(Iterator from, Iterator end, std::size_t distance) : at_(from), end_(end) {
        for (std::size_t i = 0; i < distance; ++i) {
            step();
        }
    }
    void step() {
        if (at_ != end_) {
            prefetch_texts(*at_);
            ++at_;
        }
    }

private:
    Iterator at_;
    Iterator end_;
};

// Adds the strings of tree to the set out in the order of the slot each
// takes in the table the set ends with (see set_of). A str's hash is that
// of its characters stored one byte each when all are below 256, so such
// strings are hashed before their objects exist and made in slot order,
// straight from those bytes: carried along with the sort when short (the
// tree's nodes would be read out of order otherwise), read from the tree
// again when longer. Others (wider characters, malformed bytes) are made and
// hashed first, in key order, so the first malformed one raises its
// UnicodeDecodeError as before. Both walks read texts scattered over the
// heap, and ask for them a few steps ahead.
template <typename Tree>
void add_strings_by_slot(const pybind11::object &out, const Tree &tree) {
    namespace py = pybind11;
    constexpr std::size_t kCarried = 16;
    enum Form : std::uint8_t { kCarriedText, kTreeText, kMadeObject };
    struct Slotted {
        Py_hash_t hash;
        std::uint32_t length;  // characters, for texts
        Form form;
        bool ascii;
        union {
            char text[kCarried];
            struct {
                const char *data;
                std::size_t size;  // bytes
            } stored;  // the tree's own text
            PyObject *made;
        };
    };
    static_assert(sizeof(Slotted) == 32, "records sorted by moving them");
    constexpr std::size_t kAhead = 8;
    std::vector<py::object> made;
    std::vector<Slotted> slotted;
    slotted.reserve(tree.size());
    advise_huge(slotted.data(), tree.size() * sizeof(Slotted));
    std::string chars;
    TextsAhead ahead(tree.begin(), tree.end(), kAhead);
    for (const std::string &text : tree) {
        ahead.step();
        Slotted s;
        Latin1Shape shape;
        if (latin1_shape(text.data(), text.size(), shape) && shape.length > 1 && shape.length <= UINT32_MAX) {
            s.length = static_cast<std::uint32_t>(shape.length);
            s.ascii = shape.ascii;
            const char *written;
            if (shape.length <= kCarried) {
                s.form = kCarriedText;
                latin1_write(text.data(), text.size(), shape.ascii, s.text);
                written = s.text;
            } else {
                s.form = kTreeText;
                s.stored = {text.data(), text.size()};
                chars.resize(shape.length);
                latin1_write(text.data(), text.size(), shape.ascii, chars.data());
                written = chars.data();
            }
            s.hash = cpython::byte_hash(written, shape.length);
        } else {
            made.push_back(to_python(text));
            s.form = kMadeObject;
            s.made = made.back().ptr();
            s.hash = PyObject_Hash(s.made);
            if (s.hash == -1) {
                conversion_failed();
            }
        }
        slotted.push_back(s);
    }
    const std::size_t mask = std::min<std::size_t>(cpython::final_set_mask(slotted.size()), UINT32_MAX);
    // Slots of a table of a few million take two passes of eleven bits.
    radix_sort<11>(slotted.data(), slotted.size(), [mask](const Slotted &s) {
        return static_cast<std::uint32_t>(static_cast<std::size_t>(s.hash) & mask);
    });
    const bool store_hash = cpython::str_hash_is_byte_hash();
    for (std::size_t i = 0; i < slotted.size(); ++i) {
        if (i + kAhead < slotted.size() && slotted[i + kAhead].form == kTreeText) {
            prefetch(slotted[i + kAhead].stored.data);
        }
        const Slotted &s = slotted[i];
        py::object item;
        if (s.form == kMadeObject) {
            item = py::reinterpret_borrow<py::object>(s.made);
        } else {
            item = new_latin1_str(Latin1Shape{s.length, s.ascii});
            if (s.form == kCarriedText) {
                std::memcpy(latin1_chars(item), s.text, s.length);
            } else {
                latin1_write(s.stored.data, s.stored.size, s.ascii, latin1_chars(item));
            }
            if (store_hash) {
                cpython::store_str_hash(item.ptr(), s.hash);
            }
        }
        if (PySet_Add(out.ptr(), item.ptr()) != 0) {
            conversion_failed();
        }
    }
}

// A new Python set of every element.
//
// Adding a million numbers in key order makes every addition land in a
// random slot of a table far larger than the caches whenever their hashes
// do not follow their order (ints spread over their range, most floats),
// and the set's release later walks its objects in slot order, scattered
// over the heap. Such elements are made and added in the order of the slot
// they take in the table the set ends with instead: the table fills front to
// back, and the release walks memory front to back too. Strings go the same
// way (add_strings_by_slot).
template <typename Tree>
pybind11::handle set_of(const Tree &tree) {
    namespace py = pybind11;
    using Key = typename Tree::key_type;
    auto out = py::reinterpret_steal<py::object>(PySet_New(nullptr));
    if (!out) {
        conversion_failed();
    }
    auto add = [&](const Key &key) {
        py::object item = to_python(key);
        if (PySet_Add(out.ptr(), item.ptr()) != 0) {
            conversion_failed();
        }
    };
    if constexpr (std::is_arithmetic_v<Key>) {
        const auto mask = static_cast<std::uint32_t>(std::min<std::size_t>(cpython::final_set_mask(tree.size()), UINT32_MAX));
        struct Slotted {
            std::uint32_t slot;
            Key key;  // a copy: the tree's nodes are read in key order only
        };
        std::vector<Slotted> slotted;
        slotted.reserve(tree.size());
        advise_huge(slotted.data(), tree.size() * sizeof(Slotted));
        auto slot_of = [mask](Key key) {
            return static_cast<std::uint32_t>(static_cast<std::size_t>(number_hash(key)) & mask);
        };
        // Floats with few significant bits hash much as they compare, and so
        // do ints close together: their slots may already rise in key order,
        // and sorting them would only cost. Every 64th key tells.
        constexpr std::size_t kSampled = 64;
        std::size_t samples = 0;
        std::size_t falls = 0;
        std::uint32_t last = 0;
        for (const Key &key : tree) {
            Slotted s{0, key};
            if (slotted.size() % kSampled == 0) {
                s.slot = slot_of(key);
                falls += s.slot < last;
                last = s.slot;
                ++samples;
            }
            slotted.push_back(s);
        }
        if (falls > samples / 16) {
            for (Slotted &s : slotted) {
                s.slot = slot_of(s.key);
            }
            // Slots of a table of a few million take two passes of eleven bits.
            radix_sort<11>(slotted.data(), slotted.size(), [](const Slotted &s) { return s.slot; });
        }
        for (const Slotted &s : slotted) {
            add(s.key);
        }
    } else if constexpr (std::is_same_v<Key, std::string>) {
        add_strings_by_slot(out, tree);
    } else {
        for (const Key &key : tree) {
            add(key);
        }
    }
    return out.release();
}

// The hash of a key just made from stored, for a prefetch hint: an int's is
// worked out from its value; a str's is computed and kept in the str, where
// the dict finds it again. (A float's would be computed twice, which costs
// more than the hint saves.)
template <typename Key>
Py_hash_t key_hash(const Key &stored, const pybind11::object &made) {
    if constexpr (std::is_integral_v<Key>) {
        (void)made;
        return hash_of_int(stored);
    } else {
        static_assert(std::is_same_v<Key, std::string>, "int and str keys only");
        (void)stored;
        const Py_hash_t hash = PyObject_Hash(made.ptr());
        if (hash == -1) {
            conversion_failed();
        }
        return hash;
    }
}

// A new Python dict of every entry, set in ascending key order. It starts
// with room for the entries (as far as the interpreter grants up front), which
// spares it some of its growth steps.
//
// Keys in ascending order land in scattered slots of the dict's index
// table, which for a million entries is far larger than the caches, so each
// insertion would wait for memory. The entries are made a few steps ahead of
// their insertion instead, and the slot each will probe first is fetched
// meanwhile.
template <typename Tree>
pybind11::handle dict_of(const Tree &tree) {
    namespace py = pybind11;
    auto out = py::reinterpret_steal<py::object>(cpython::new_presized_dict(tree.size()));
    if (!out) {
        conversion_failed();
    }
    constexpr std::size_t kAhead = 16;
    std::array<std::pair<py::object, py::object>, kAhead> ready;
    const std::size_t count = tree.size();
    auto next = tree.begin();
    TextsAhead texts(tree.begin(), tree.end(), 2 * kAhead);
    std::size_t made = 0;
    for (std::size_t added = 0; added < count; ++added) {
        for (; made < count && made < added + kAhead; ++made, ++next) {
            texts.step();
            auto &[key, value] = ready[made % kAhead];
            key = new_item(next->first);
            value = new_item(next->second);
            if constexpr (!std::is_floating_point_v<typename Tree::key_type>) {
                cpython::prefetch_dict_slot(out.ptr(), key_hash(next->first, key));
            }
        }
        auto &[key, value] = ready[added % kAhead];
        if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) {
            conversion_failed();
        }
        key = py::object();
        value = py::object();
    }
    return out.release();
}

}  // namespace morvanta::bulk

namespace pybind11::detail {

// Typed ordered set: converted like pybind11's own set conversion (any set
// or frozenset, each element with the same conversion and the same
// `convert` flag; walked as item_walk.hpp walks it), then built in bulk.
template <typename Key>
class type_caster<std::set<Key, std::less<Key>, std::allocator<Key>>>
    : public set_caster<std::set<Key, std::less<Key>, std::allocator<Key>>, Key> {
public:
    bool load(handle src, bool convert) {
        if (!isinstance<anyset>(src)) {
            return false;
        }
        std::vector<Key> elements;
        elements.reserve(static_cast<std::size_t>(PySet_GET_SIZE(src.ptr())));
        const bool loaded = morvanta::walk_iterable(
            src, morvanta::converting_into<Key>(convert, [&](Key &&key) { elements.push_back(std::move(key)); }));
        if (!loaded) {
            return false;
        }
        morvanta::bulk::fill_tree(this->value, elements, [](const Key &k) -> const Key & { return k; });
        return true;
    }

    template <typename T>
    static handle cast(T &&src, return_value_policy, handle) {
        return morvanta::bulk::set_of(src);
    }
};

// Typed ordered map: converted like pybind11's own dict conversion, each
// entry held while it converts (dict_walk.hpp), then built in bulk.
template <typename Key, typename Value>
class type_caster<std::map<Key, Value, std::less<Key>, std::allocator<std::pair<const Key, Value>>>>
    : public map_caster<std::map<Key, Value, std::less<Key>, std::allocator<std::pair<const Key, Value>>>, Key,
                        Value> {
public:
    bool load(handle src, bool convert) {
        if (!isinstance<dict>(src)) {
            return false;
        }
        std::vector<std::pair<Key, Value>> entries;
        entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(src.ptr())));
        const bool loaded = morvanta::walk_dict(src, [&](handle key, handle mapped) {
            make_caster<Key> kconv;
            make_caster<Value> vconv;
            if (!kconv.load(key, convert) || !vconv.load(mapped, convert)) {
                return false;
            }
            entries.emplace_back(cast_op<Key &&>(std::move(kconv)), cast_op<Value &&>(std::move(vconv)));
            return true;
        });
        if (!loaded) {
            return false;
        }
        morvanta::bulk::fill_tree(this->value, entries,
                                  [](const std::pair<Key, Value> &e) -> const Key & { return e.first; });
        return true;
    }

    template <typename T>
    static handle cast(T &&src, return_value_policy, handle) {
        return morvanta::bulk::dict_of(src);
    }
};

}  // namespace pybind11::detail

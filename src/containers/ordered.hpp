#pragma once
// Machinery shared by the ordered set and map wrappers (std::set / std::map).
//
// In the generic classes every key comparison runs Python code (the keys'
// __lt__), and so does building the "data" result (hashing the stored
// objects). That code may call back into the very container whose tree is
// being walked, directly or from a finaliser or another thread. Two rules
// keep the tree sound:
//
//  * While a search or a conversion walks the tree, the container refuses
//    every change (Lookup). Reading it again from the nested code is fine:
//    the tree is whole.
//  * A change searches first, under a Lookup, and takes its Mutation only for
//    the write itself. The standard tree links a new node only after all of
//    its comparisons, so whatever Python code runs sees a whole tree, and a
//    nested change is refused by the Lookup or the Mutation. An operation
//    that ends up changing nothing (a present element, an absent key, a
//    comparison that raised) leaves the change count alone, so iterators in
//    use stay valid.
//
// Entries taken out of the tree leave it as node handles, which are dropped
// only after the change is over (Deferred), so a finaliser that runs then
// finds the container consistent and accepting changes again.

#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/common.hpp"

namespace morvanta {

// Number of searches and conversions walking one container right now.
class LookupCount {
public:
    bool active() const noexcept { return depth_ != 0; }

private:
    friend class Lookup;
    unsigned depth_ = 0;
};

// One walk of the tree; the container refuses changes while it lasts.
class Lookup {
public:
    explicit Lookup(LookupCount &count) noexcept : count_(count) { ++count_.depth_; }
    ~Lookup() { --count_.depth_; }
    Lookup(const Lookup &) = delete;
    Lookup &operator=(const Lookup &) = delete;

private:
    LookupCount &count_;
};

// The first step of every member that may change an ordered container.
inline void ensure_changeable(const ChangeTracker &tracker, const LookupCount &lookups) {
    tracker.ensure_idle();
    if (lookups.active()) {
        throw std::runtime_error(kChangedDuringCall);
    }
}

template <typename T>
const T &key_of(const T &element) {
    return element;
}

template <typename K, typename V>
const K &key_of(const std::pair<const K, V> &entry) {
    return entry.first;
}

// Where key belongs in data, and whether an equivalent key is already there.
// Runs the comparisons of an insertion before anything is written.
template <typename Tree, typename Key>
std::pair<typename Tree::iterator, bool> locate(Tree &data, const Key &key) {
    auto pos = data.lower_bound(key);
    bool found = pos != data.end() && !data.key_comp()(key, key_of(*pos));
    return {pos, found};
}

// True when destroying an entry of Tree can run Python code.
template <typename Tree, typename = void>
struct entries_hold_python : std::bool_constant<holds_python_v<typename Tree::key_type>> {};

template <typename Tree>
struct entries_hold_python<Tree, std::void_t<typename Tree::mapped_type>>
    : std::bool_constant<any_python_v<typename Tree::key_type, typename Tree::mapped_type>> {};

// Searches for key and, when present, takes its entry out. Returns whether it
// was present. Nothing changes when it is absent or a comparison raises.
template <typename Tree, typename Key>
bool erase_key(Tree &data, const Key &key, ChangeTracker &tracker, LookupCount &lookups) {
    Deferred<typename Tree::node_type, entries_hold_python<Tree>::value> released;
    ensure_changeable(tracker, lookups);
    Lookup search(lookups);
    auto it = data.find(key);
    if (it == data.end()) {
        return false;
    }
    Mutation change(tracker);
    released.keep(data.extract(it));
    return true;
}

// Empties the container; the entries are destroyed after the change is over.
template <typename Tree>
void clear_all(Tree &data, ChangeTracker &tracker, LookupCount &lookups) {
    ensure_changeable(tracker, lookups);
    if (data.empty()) {
        return;
    }
    Tree released;
    {
        Mutation change(tracker);
        released.swap(data);
    }
}

template <typename Tree, typename Key>
bool contains_key(const Tree &data, const Key &key, LookupCount &lookups) {
    Lookup search(lookups);
    return data.find(key) != data.end();
}

// 0-based position of the entry equivalent to key in ascending order, or -1.
template <typename Tree, typename Key>
long position_of(const Tree &data, const Key &key, LookupCount &lookups) {
    Lookup search(lookups);
    auto it = data.find(key);
    if (it == data.end()) {
        return -1;
    }
    return static_cast<long>(std::distance(data.begin(), it));
}

// Converts the whole container with pybind11's own conversion of the standard
// container, as a value of the typed handle Result (py::typing::Set or Dict,
// which carry the same signature text). Hashing the stored objects runs
// Python code, hence the Lookup. When the conversion reports failure without
// throwing (the set conversion does, for an unhashable element), the null
// result is handed on, and the binding layer raises its TypeError for a
// return value that could not be converted, chained to the pending error.
template <typename Result, typename Tree>
Result convert_all(Tree &data, LookupCount &lookups) {
    Lookup walk(lookups);
    namespace py = pybind11;
    py::handle converted =
        py::detail::make_caster<Tree>::cast(data, py::return_value_policy::reference_internal, py::handle());
    return py::reinterpret_steal<Result>(converted);
}

}  // namespace morvanta

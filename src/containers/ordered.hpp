#pragma once
// Machinery shared by the ordered set and map wrappers (std::set / std::map).
//
// In the generic classes every key comparison runs Python code (the keys'
// __lt__), and so does building the "data" result (hashing the stored
// objects). That code may call back into the very container whose tree is
// being walked, directly, from a finaliser, or from another thread that the
// interpreter switches to meanwhile. These rules keep the tree sound:
//
//  * While a search, an insertion or a conversion walks the tree, the
//    container refuses every change (ChangesRefused). Reading it again meanwhile is
//    fine: the standard tree links a new node only after all of its
//    comparisons, so the tree is whole whenever Python code runs.
//  * A walk that another thread starts while a change of ours is comparing
//    may still be under way when the change writes. Linking a node leaves
//    every node where it is, but unlinking one would free it under that
//    walk, so a removal is refused while another walk is in progress.
//  * The change count moves on (Mutation) only when an entry was really
//    added or removed. A call that changes nothing (a present element, an
//    absent key, a comparison that raised) or only replaces a value leaves
//    iterators in use valid.
//  * Entries taken out of the tree leave it as node handles, dropped only
//    after the change is over (DeferredRelease), so a finaliser that runs then finds
//    the container consistent and accepting changes again.
//  * Python's `<` need not be an order, nor give the same answer twice. While
//    placing a new node the standard tree may ask again about a pair it has
//    compared, either way round, and links the node by the later answer,
//    trusting it to agree with the earlier one; an answer that does not
//    would hang the node over an occupied child slot and lose a subtree. So
//    an insertion answers what its own earlier answers about the key and the
//    same object already settle (InsertionRecord).
//  * Those answers belong to that insertion alone. Python code that runs
//    inside one of its comparisons (a nested read of the same tree, a
//    finaliser, another thread switched in) makes comparisons of its own
//    whose answers may differ; were they recorded or recalled by the
//    insertion, the insertion would act on answers it never got. So the
//    record is current only while the insertion's own native code runs: it
//    is put aside while Python's `<` runs and put back when it returns.
//    Python code, and so any other thread, any nested operation and any
//    finaliser, always finds no record current (see InsertionRecord::current).
//    A thread that the interpreter ends at exit inside Python's `<` has let
//    go of the interpreter lock, so its insertion unwinds without putting
//    the record back: the threads that run on own it by then.
//  * A read whose walk is paused in Python code while another thread's
//    insertion (already comparing when the read began) links its node and
//    rebalances finds itself on a reshaped tree, where it may miss a key
//    that is present. Such a read starts again (find_entry); no second
//    change can begin while it lasts, so it starts again at most once per
//    change that was under way.

#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "containers/common.hpp"
#include "containers/dict_walk.hpp"
#include "containers/item_walk.hpp"

namespace morvanta {

inline constexpr const char *kRemovedUnderWalk =
    "container read by another thread while one of its entries was being removed";

// What Python has answered so far, during one insertion into one generic
// tree, about the key being inserted and the objects it was compared with.
// The objects it names are the key and keys stored in that tree, which stay
// alive while the insertion lasts (the tree refuses changes meanwhile), so an
// address in the record can never come to name another object.
class InsertionRecord {
public:
    explicit InsertionRecord(PyObject *key) : key_(key), relations_(std::move(spare())) { relations_.clear(); }
    ~InsertionRecord() {
        if (abandoned_) {
            return;
        }
        // Leave the storage to the next insertion.
        std::vector<Relation> &kept = spare();
        if (relations_.capacity() > kept.capacity()) {
            relations_.clear();
            kept.swap(relations_);
        }
    }
    InsertionRecord(const InsertionRecord &) = delete;
    InsertionRecord &operator=(const InsertionRecord &) = delete;

    // What `a < b` must answer to agree with the earlier answers about the
    // same two objects, when one of them is the key: the same answer again,
    // or no when the opposite question was answered yes.
    std::optional<bool> recall(PyObject *a, PyObject *b) const {
        if (a == key_) {
            if (const Relation *r = find(b)) {
                if (r->key_less != Answer::unknown) {
                    return r->key_less == Answer::yes;
                }
                if (a != b && r->other_less == Answer::yes) {
                    return false;
                }
            }
        } else if (b == key_) {
            if (const Relation *r = find(a)) {
                if (r->other_less != Answer::unknown) {
                    return r->other_less == Answer::yes;
                }
                if (r->key_less == Answer::yes) {
                    return false;
                }
            }
        }
        return std::nullopt;
    }

    void remember(PyObject *a, PyObject *b, bool less) {
        if (a != key_ && b != key_) {
            return;
        }
        PyObject *other = a == key_ ? b : a;
        Relation *r = find(other);
        if (r == nullptr) {
            relations_.push_back(Relation{other});
            r = &relations_.back();
        }
        Answer &slot = a == key_ ? r->key_less : r->other_less;
        if (slot == Answer::unknown) {
            slot = less ? Answer::yes : Answer::no;
        }
    }

    // The thread was ended inside one of the insertion's comparisons, where it
    // had let go of the interpreter lock: whatever is shared under that lock
    // (the current record, the spare storage) belongs to the threads that
    // run on, and the insertion's unwinding leaves it alone.
    void abandon() noexcept { abandoned_ = true; }
    bool abandoned() const noexcept { return abandoned_; }

    // The record of the insertion whose native code is running right now, or
    // nullptr. One for the whole process: it is only touched with the
    // interpreter lock held, and the lock passes to another thread only
    // while Python code runs, which is always with nullptr here (the
    // comparison puts the record aside around Python's `<`, the only Python
    // code an insertion calls). A thread that takes the lock over thus finds
    // nullptr, and each insertion puts back, on its own thread, the value it
    // found. (A per-thread slot would do too, but reading it costs a call
    // per comparison.)
    static InsertionRecord *&current() noexcept {
        static InsertionRecord *record = nullptr;
        return record;
    }

private:
    enum class Answer : signed char { unknown = -1, no = 0, yes = 1 };
    struct Relation {
        PyObject *other;
        Answer key_less = Answer::unknown;    // key < other
        Answer other_less = Answer::unknown;  // other < key
    };
    // Storage kept between insertions, so that an insertion does not
    // allocate. One that starts while another is comparing (nested in its
    // comparison, or on another thread) finds it taken and starts with
    // storage of its own. Touched with the interpreter lock held only.
    static std::vector<Relation> &spare() noexcept {
        static std::vector<Relation> relations;
        return relations;
    }
    const Relation *find(PyObject *other) const {
        for (const Relation &r : relations_) {
            if (r.other == other) {
                return &r;
            }
        }
        return nullptr;
    }
    Relation *find(PyObject *other) {
        return const_cast<Relation *>(static_cast<const InsertionRecord *>(this)->find(other));
    }

    PyObject *key_;
    std::vector<Relation> relations_;
    bool abandoned_ = false;
};

// Python's a < b (its truth value); a Python error leaves as
// pybind11::error_already_set. No identity shortcut: an object compared with
// itself is asked too. Within an insertion, questions about its key that the
// insertion's earlier answers already settle are not asked again; the
// comparison itself runs with no insertion current, so whatever it does
// reaches no record.
struct ObjectLess {
    bool operator()(const pybind11::object &a, const pybind11::object &b) const {
        InsertionRecord *&slot = InsertionRecord::current();
        InsertionRecord *record = slot;
        if (record == nullptr) {
            return a < b;
        }
        if (auto known = record->recall(a.ptr(), b.ptr())) {
            return *known;
        }
        bool less;
        slot = nullptr;
        try {
            less = a < b;
        } catch (abi::__forced_unwind &) {
            // Ended by the interpreter at exit, without the interpreter lock:
            // another thread may be inside an insertion of its own by now.
            record->abandon();
            throw;
        } catch (...) {
            slot = record;
            throw;
        }
        slot = record;
        record->remember(a.ptr(), b.ptr(), less);
        return less;
    }
};

// The order of the trees: the built-in one for typed elements.
template <typename T>
using order_of = std::conditional_t<holds_python_v<T>, ObjectLess, std::less<T>>;

template <typename T>
using ordered_set = std::set<T, order_of<T>>;

template <typename K, typename V>
using ordered_map = std::map<K, V, order_of<K>>;

// One insertion of key into a generic tree, for the scope's lifetime: its
// comparisons keep to their own earlier answers. Nothing for typed keys.
template <typename Key>
class InsertionScope {
public:
    explicit InsertionScope(const Key &) noexcept {}
};

// The current record is put back as it was found, on the insertion's own
// thread, as the insertions nested in its comparisons put back theirs.
template <>
class InsertionScope<pybind11::object> {
public:
    explicit InsertionScope(const pybind11::object &key) : record_(key.ptr()), previous_(InsertionRecord::current()) {
        InsertionRecord::current() = &record_;
    }
    ~InsertionScope() {
        if (!record_.abandoned()) {
            InsertionRecord::current() = previous_;
        }
    }
    InsertionScope(const InsertionScope &) = delete;
    InsertionScope &operator=(const InsertionScope &) = delete;

private:
    InsertionRecord record_;
    InsertionRecord *previous_;
};

// Whether Tree is a map (its entries are key-value pairs).
template <typename Tree, typename = void>
struct is_map_tree : std::false_type {};

template <typename Tree>
struct is_map_tree<Tree, std::void_t<typename Tree::mapped_type>> : std::true_type {};

template <typename Tree>
const typename Tree::key_type &key_of(const typename Tree::value_type &entry) {
    if constexpr (is_map_tree<Tree>::value) {
        return entry.first;
    } else {
        return entry;
    }
}

// Inserts value unless an equivalent key is present; returns where the key
// is and whether it was added. Nothing changes when a comparison raises.
template <typename Tree>
std::pair<typename Tree::iterator, bool> insert_unique(Tree &data, const typename Tree::value_type &value,
                                                       ChangeTracker &tracker) {
    tracker.ensure_idle();
    ChangesRefused search(tracker);
    InsertionScope<typename Tree::key_type> inserting(key_of<Tree>(value));
    auto result = data.insert(value);
    if (result.second) {
        // The node was linked after the last comparison, with changes
        // refused all along; only the change count is left to move on.
        Mutation added(tracker, search);
    }
    return result;
}

// Searches for key and, when present, takes its entry out. Returns whether it
// was present. Nothing changes when it is absent or a comparison raises.
template <typename Tree, typename Key>
bool erase_key(Tree &data, const Key &key, ChangeTracker &tracker) {
    DeferredRelease<typename Tree::node_type> released;
    tracker.ensure_idle();
    ChangesRefused search(tracker);
    auto it = data.find(key);
    if (it == data.end()) {
        return false;
    }
    if (tracker.read_by_others()) {
        throw std::runtime_error(kRemovedUnderWalk);
    }
    Mutation change(tracker, search);
    released.keep(data.extract(it));
    return true;
}

// Empties the container; the entries are destroyed after the change is over.
template <typename Tree>
void clear_all(Tree &data, ChangeTracker &tracker) {
    tracker.ensure_idle();
    if (data.empty()) {
        return;
    }
    Tree released;
    {
        Mutation change(tracker);
        released.swap(data);
    }
    release_contents(released);
}

// Looks key up in a tree that changes only by the rules above, and answers
// from a walk that no change overtook. Changes are refused while the lookup
// lasts, so only one that was already comparing when it began can overtake
// it (by linking its node), and the walk starts again at most once for it.
template <typename Tree, typename Key>
auto find_entry(const Tree &data, const Key &key, const ChangeTracker &tracker) {
    ChangesRefused search(tracker);
    for (;;) {
        auto version = tracker.version();
        auto it = data.find(key);
        if (tracker.version() == version) {
            return it;
        }
    }
}

template <typename Tree, typename Key>
bool contains_key(const Tree &data, const Key &key, const ChangeTracker &tracker) {
    return find_entry(data, key, tracker) != data.end();
}

// 0-based position of the entry equivalent to key in ascending order, or -1.
template <typename Tree, typename Key>
long position_of(const Tree &data, const Key &key, const ChangeTracker &tracker) {
    auto it = find_entry(data, key, tracker);
    if (it == data.end()) {
        return -1;
    }
    return static_cast<long>(std::distance(data.begin(), it));
}

// Inserts the entry that node holds into a generic tree being converted,
// unless an equivalent key is present (the first of equivalent keys is
// kept). The entry is made in a tree of its own, where it takes no
// comparison, and moved over as a node: until the tree links it, the node
// holds its references, and should the thread be ended in one of its
// comparisons, leaves them to the exiting process. A refused entry is
// dropped where the thread's exit may unwind through.
template <typename Node>
const pybind11::object &key_of_node(Node &node) {
    if constexpr (detail::is_map_node<Node>::value) {
        return node.key();
    } else {
        return node.value();
    }
}

template <typename Tree>
void insert_converted(Tree &tree, typename Tree::node_type node) {
    try {
        typename Tree::insert_return_type result;
        {
            InsertionScope<pybind11::object> inserting(key_of_node(node));
            result = tree.insert(std::move(node));
        }
        drop_references(result.node);
    } catch (abi::__forced_unwind &) {
        abandon_references(node);
        throw;
    }
}

}  // namespace morvanta

namespace pybind11::detail {

// The generic constructors take a Python set or dict as pybind11 converts
// them (in the source's iteration order, the first of equivalent keys kept),
// with each insertion registered like those of the wrappers. A dict is read
// as dict_walk.hpp reads it: the keys' comparisons may change it.
template <>
class type_caster<morvanta::ordered_set<object>> : public set_caster<morvanta::ordered_set<object>, object> {
public:
    bool load(handle src, bool) {
        if (!isinstance<anyset>(src)) {
            return false;
        }
        value.clear();
        morvanta::ordered_set<object> one;
        return morvanta::load_or_leave(value, [&] {
            return morvanta::walk_iterable(src, [&](handle item) {
                one.emplace(reinterpret_borrow<object>(item));
                morvanta::insert_converted(value, one.extract(one.begin()));
                return true;
            });
        });
    }
    ~type_caster() { morvanta::leave_if_unlocked(value); }

    // A new Python set of the stored objects themselves. Adding one hashes
    // it, which runs Python code: an error there that must not pass for an
    // element that does not convert (Ctrl-C, MemoryError, RecursionError)
    // goes on as itself; any other stays pending under the binding layer's
    // TypeError for a value it could not convert.
    template <typename T>
    static handle cast(T &&src, return_value_policy, handle) {
        auto out = reinterpret_steal<object>(PySet_New(nullptr));
        if (!out) {
            throw error_already_set();
        }
        return morvanta::build_result(std::move(out), [&](object &set) {
            for (const object &item : src) {
                if (PySet_Add(set.ptr(), item.ptr()) != 0) {
                    if (morvanta::pending_error_is_serious()) {
                        throw error_already_set();
                    }
                    return false;
                }
            }
            return true;
        });
    }
};

template <>
class type_caster<morvanta::ordered_map<object, object>>
    : public map_caster<morvanta::ordered_map<object, object>, object, object> {
public:
    bool load(handle src, bool) {
        if (!isinstance<dict>(src)) {
            return false;
        }
        value.clear();
        morvanta::ordered_map<object, object> one;
        return morvanta::load_or_leave(value, [&] {
            return morvanta::walk_dict(src, [&](handle k, handle v) {
                one.emplace(reinterpret_borrow<object>(k), reinterpret_borrow<object>(v));
                morvanta::insert_converted(value, one.extract(one.begin()));
                return true;
            });
        });
    }
    ~type_caster() { morvanta::leave_if_unlocked(value); }

    // A new Python dict of the stored objects themselves. Hashing a key runs
    // Python code, whose error ends the conversion as itself.
    template <typename T>
    static handle cast(T &&src, return_value_policy, handle) {
        auto out = reinterpret_steal<object>(PyDict_New());
        if (!out) {
            throw error_already_set();
        }
        return morvanta::build_result(std::move(out), [&](object &dict) {
            for (const auto &entry : src) {
                if (!entry.first || !entry.second) {
                    return false;
                }
                if (PyDict_SetItem(dict.ptr(), entry.first.ptr(), entry.second.ptr()) != 0) {
                    throw error_already_set();
                }
            }
            return true;
        });
    }
};

}  // namespace pybind11::detail

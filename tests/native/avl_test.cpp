// Unit tests of the AVL tree: exact shapes after insertions and removals, the
// invariants after every operation, a long random run against std::map, NaN
// keys, strong exception safety, and destruction of a large tree on a small
// stack.

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "avl/avl.hpp"
#include "check.hpp"

namespace {

template <typename K, typename V>
using NodePtr = std::shared_ptr<typename AVL<K, V>::Node>;

// "key/height(left,right)", "-" for an empty subtree, a leaf as "key/1".
template <typename K, typename V>
void write_shape(std::ostream &out, const NodePtr<K, V> &node) {
    if (!node) {
        out << "-";
        return;
    }
    out << node->key << "/" << node->height;
    if (node->left || node->right) {
        out << "(";
        write_shape<K, V>(out, node->left);
        out << ",";
        write_shape<K, V>(out, node->right);
        out << ")";
    }
}

template <typename K, typename V>
std::string shape(const AVL<K, V> &tree) {
    std::ostringstream out;
    write_shape<K, V>(out, tree.root);
    return out.str();
}

// Checks search order, heights and balance below `node`, with every key
// strictly between the bounds; appends the entries in order. Returns the
// subtree's height.
template <typename K, typename V>
int check_subtree(const NodePtr<K, V> &node, const K *low, const K *high, std::vector<std::pair<K, V>> &entries) {
    if (!node) {
        return 0;
    }
    if (low) {
        CHECK(*low < node->key);
    }
    if (high) {
        CHECK(node->key < *high);
    }
    const int lh = check_subtree<K, V>(node->left, low, &node->key, entries);
    entries.emplace_back(node->key, node->value);
    const int rh = check_subtree<K, V>(node->right, &node->key, high, entries);
    CHECK(node->height == 1 + std::max(lh, rh));
    CHECK(lh - rh >= -1 && lh - rh <= 1);
    return node->height;
}

// All invariants; returns the entries in key order. Also checks that the
// height stays within the AVL bound for the entry count.
template <typename K, typename V>
std::vector<std::pair<K, V>> check_tree(const AVL<K, V> &tree) {
    std::vector<std::pair<K, V>> entries;
    const int height = check_subtree<K, V>(tree.root, nullptr, nullptr, entries);
    const double bound = 1.4405 * std::log2(static_cast<double>(entries.size()) + 2.0) - 0.3277;
    CHECK(height <= bound + 1e-9);
    return entries;
}

template <typename K, typename V>
bool same_as(const AVL<K, V> &tree, const std::map<K, V> &model) {
    const auto entries = check_tree(tree);
    return entries == std::vector<std::pair<K, V>>(model.begin(), model.end());
}

// Every node object of the tree in pre-order, to see which nodes survive an
// operation in place.
template <typename K, typename V>
void collect_nodes(const NodePtr<K, V> &node, std::vector<const void *> &out) {
    if (node) {
        out.push_back(node.get());
        collect_nodes<K, V>(node->left, out);
        collect_nodes<K, V>(node->right, out);
    }
}

template <typename K, typename V>
std::vector<const void *> nodes(const AVL<K, V> &tree) {
    std::vector<const void *> out;
    collect_nodes<K, V>(tree.root, out);
    return out;
}

template <typename K, typename V>
bool find_throws(AVL<K, V> &tree, K key) {
    try {
        tree.find(key);
    } catch (const std::out_of_range &e) {
        return std::string(e.what()) == "Key not found in dict!";
    }
    return false;
}

AVL<int, int> tree_of(std::initializer_list<int> keys) {
    AVL<int, int> tree;
    for (int k : keys) {
        tree.insert(k, 10 * k);
        check_tree(tree);
    }
    return tree;
}

void test_empty_tree() {
    AVL<int, int> tree;
    CHECK(find_throws(tree, 1));
    tree.remove(1);
    CHECK(!tree.root);
    tree.insert(1, 10);
    CHECK(shape(tree) == "1/1");
    CHECK(tree.getHeight(tree.root) == 1 && tree.getHeight(nullptr) == 0);
    CHECK(tree.getBalanceFactor(nullptr) == 0);
}

void test_insertion_shapes() {
    // Single left, single right, right-left and left-right rotations.
    for (auto keys : {std::initializer_list<int>{1, 2, 3}, {3, 2, 1}, {1, 3, 2}, {3, 1, 2}}) {
        CHECK(shape(tree_of(keys)) == "2/2(1/1,3/1)");
    }
    CHECK(shape(tree_of({1, 2, 3, 4, 5, 6, 7})) == "4/3(2/2(1/1,3/1),6/2(5/1,7/1))");
    CHECK(shape(tree_of({7, 6, 5, 4, 3, 2, 1})) == "4/3(2/2(1/1,3/1),6/2(5/1,7/1))");
    // The case is chosen by the inserted key against the heavier child's
    // key: 5 lands below 3's right, so 10 rotates right-left.
    CHECK(shape(tree_of({3, 1, 10, 5})) == "3/3(1/1,10/2(5/1,-))");
    CHECK(shape(tree_of({3, 1, 10, 5, 7})) == "3/3(1/1,7/2(5/1,10/1))");
}

void test_duplicate_keeps_first_value() {
    AVL<int, std::string> tree;
    tree.insert(5, "a");
    tree.insert(5, "b");
    CHECK(tree.find(5) == "a");
    CHECK(shape(tree) == "5/1");

    AVL<int, int> full = tree_of({1, 2, 3, 4, 5, 6, 7});
    const std::string before = shape(full);
    const auto before_nodes = nodes(full);
    for (int k = 1; k <= 7; ++k) {
        full.insert(k, -1);
    }
    CHECK(shape(full) == before);
    CHECK(nodes(full) == before_nodes);
    for (int k = 1; k <= 7; ++k) {
        CHECK(full.find(k) == 10 * k);
    }
}

void test_removal_shapes() {
    {
        // Two children: the root node stays in place and takes over its
        // successor's entry.
        AVL<int, int> tree = tree_of({2, 1, 3});
        const void *root = tree.root.get();
        tree.remove(2);
        check_tree(tree);
        CHECK(shape(tree) == "3/2(1/1,-)");
        CHECK(tree.root.get() == root);
        CHECK(tree.root->value == 30);
        CHECK(find_throws(tree, 2));
    }
    {
        // Root factor -2, right child 0: one left rotation.
        AVL<int, int> tree = tree_of({2, 1, 4, 3, 5});
        tree.remove(1);
        check_tree(tree);
        CHECK(shape(tree) == "4/3(2/2(-,3/1),5/1)");
    }
    {
        // Root factor 2, left child -1: left-right double rotation.
        AVL<int, int> tree = tree_of({3, 1, 4, 2});
        tree.remove(4);
        check_tree(tree);
        CHECK(shape(tree) == "2/2(1/1,3/1)");
    }
    {
        // Mirror cases: left child factor 0 takes the single right rotation,
        // right child factor 1 the right-left double rotation.
        AVL<int, int> tree = tree_of({4, 2, 5, 1, 3});
        tree.remove(5);
        CHECK(shape(tree) == "2/3(1/1,4/2(3/1,-))");
        AVL<int, int> other = tree_of({2, 1, 4, 3});
        other.remove(1);
        CHECK(shape(other) == "3/2(2/1,4/1)");
    }
    {
        // One child: the node keeps its place and takes over the child's key,
        // value, height and links; the child's node goes.
        AVL<int, int> tree = tree_of({2, 1, 3, 4});
        const void *three = tree.root->right.get();
        const void *four = tree.root->right->right.get();
        tree.remove(3);
        check_tree(tree);
        CHECK(shape(tree) == "2/2(1/1,4/1)");
        CHECK(tree.root->right.get() == three);
        CHECK(tree.root->right->value == 40);
        const auto left = nodes(tree);
        CHECK(std::find(left.begin(), left.end(), four) == left.end());
    }
    {
        // The successor's own removal rebalances on the way back: removing
        // the root of 1..7 after 5 is gone makes 6 a one-child successor.
        AVL<int, int> tree = tree_of({1, 2, 3, 4, 5, 6, 7});
        tree.remove(5);
        tree.remove(4);
        check_tree(tree);
        CHECK(shape(tree) == "6/3(2/2(1/1,3/1),7/1)");
        CHECK(tree.root->value == 60);
    }
    {
        // Rotations at two levels during one removal: right at 3, whose left
        // child leans left, then left at the root, whose right child leans
        // right.
        AVL<int, int> tree = tree_of({5, 3, 8, 2, 4, 7, 10, 1, 6, 9, 11, 12});
        tree.remove(4);
        check_tree(tree);
        CHECK(shape(tree) == "8/4(5/3(2/2(1/1,3/1),7/2(6/1,-)),10/3(9/1,11/2(-,12/1)))");
    }
}

void test_removal_edges() {
    AVL<int, int> single = tree_of({1});
    single.remove(1);
    CHECK(!single.root);
    CHECK(find_throws(single, 1));

    AVL<int, int> tree = tree_of({1, 2, 3, 4, 5, 6, 7});
    const std::string before = shape(tree);
    const auto before_nodes = nodes(tree);
    const auto before_entries = check_tree(tree);
    for (int absent : {0, 8, -5, 100}) {
        tree.remove(absent);
    }
    CHECK(shape(tree) == before);
    CHECK(nodes(tree) == before_nodes);
    CHECK(check_tree(tree) == before_entries);
}

void test_string_key_order() {
    AVL<std::string, int> tree;
    const std::vector<std::string> keys = {"a", "B", "abc", "ab", "", "z", "\xc3\xa9", "\x7f", "b\0"};
    for (const auto &k : keys) {
        tree.insert(k, 1);
    }
    tree.insert(std::string("b\0", 2), 2);
    tree.insert("b", 3);
    std::vector<std::string> order;
    for (const auto &entry : check_tree(tree)) {
        order.push_back(entry.first);
    }
    // Upper case before lower case, a proper prefix before its extensions,
    // bytes of 128 and above after every ASCII byte.
    const std::vector<std::string> expected = {"", "B", "a", "ab", "abc", "b", std::string("b\0", 2), "z", "\x7f", "\xc3\xa9"};
    CHECK(order == expected);
    CHECK(tree.find(std::string("b\0", 2)) == 2);
}

void test_float_keys() {
    AVL<double, int> tree;
    tree.insert(0.0, 1);
    tree.insert(-0.0, 2);
    CHECK(tree.find(-0.0) == 1);
    CHECK(shape(tree) == "0/1");
    const double inf = std::numeric_limits<double>::infinity();
    tree.insert(inf, 3);
    tree.insert(-inf, 4);
    CHECK(tree.find(inf) == 3 && tree.find(-inf) == 4);
    tree.remove(-0.0);
    CHECK(find_throws(tree, 0.0));
    check_tree(tree);
}

void test_nan_keys() {
    const double nan = std::nan("");
    {
        AVL<double, int> tree;
        CHECK(find_throws(tree, nan));
        tree.remove(nan);
        CHECK(!tree.root);
        tree.insert(1.0, 1);
        tree.insert(2.0, 2);
        tree.insert(3.0, 3);
        CHECK(tree.root->key == 2.0);
        CHECK(tree.find(nan) == 2);
        const std::string before = shape(tree);
        tree.insert(nan, 9);
        CHECK(shape(tree) == before);
        CHECK(tree.find(2.0) == 2);
        tree.remove(nan);
        check_tree(tree);
        CHECK(find_throws(tree, 2.0));
        CHECK(tree.find(1.0) == 1 && tree.find(3.0) == 3);
    }
    {
        AVL<float, int> tree;
        tree.insert(std::nanf(""), 5);
        CHECK(std::isnan(tree.root->key));
        CHECK(tree.find(7.0f) == 5);
        tree.insert(7.0f, 8);
        CHECK(tree.getHeight(tree.root) == 1 && !tree.root->left && !tree.root->right);
        CHECK(tree.find(7.0f) == 5);
        tree.remove(7.0f);
        CHECK(!tree.root);
    }
}

template <typename K, typename V, typename MakeKey, typename MakeValue>
void random_run(unsigned seed, int steps, int check_every, MakeKey make_key, MakeValue make_value) {
    std::mt19937 rng(seed);
    AVL<K, V> tree;
    std::map<K, V> model;
    for (int step = 0; step < steps; ++step) {
        const K key = make_key(rng);
        const unsigned op = rng() % 3;
        if (op == 0) {
            const V value = make_value(rng);
            tree.insert(key, value);
            model.emplace(key, value);
        } else if (op == 1) {
            tree.remove(key);
            model.erase(key);
        } else {
            const auto it = model.find(key);
            if (it == model.end()) {
                CHECK(find_throws(tree, key));
            } else {
                CHECK(tree.find(key) == it->second);
            }
        }
        if (step % check_every == 0) {
            CHECK(same_as(tree, model));
        }
    }
    CHECK(same_as(tree, model));
    // Empty it again in random order.
    std::vector<K> keys;
    for (const auto &entry : model) {
        keys.push_back(entry.first);
    }
    std::shuffle(keys.begin(), keys.end(), rng);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        tree.remove(keys[i]);
        model.erase(keys[i]);
        if (i % static_cast<std::size_t>(check_every) == 0) {
            CHECK(same_as(tree, model));
        }
    }
    CHECK(!tree.root);
}

void test_random_runs() {
    auto small_int = [](std::mt19937 &rng) { return static_cast<int>(rng() % 400) - 200; };
    // Every step checked on a small key range, so removals hit often.
    random_run<int, int>(1, 60000, 1, small_int, small_int);
    // A larger tree, checked now and then.
    random_run<int, int>(2, 400000, 20000, [](std::mt19937 &rng) { return static_cast<int>(rng() % 60000); },
                         small_int);
    random_run<std::string, std::string>(
        3, 30000, 1,
        [](std::mt19937 &rng) {
            std::string s(rng() % 3, 'a');
            for (auto &c : s) {
                c = static_cast<char>("aBz\x80\xff"[rng() % 5]);
            }
            return s;
        },
        [](std::mt19937 &rng) { return std::string(rng() % 40, 'v'); });
}

// NaN keys mixed into a random run of double keys: a NaN always matches the
// root, and can only ever be stored as the single entry of a tree.
void test_random_nan_run() {
    std::mt19937 rng(4);
    AVL<double, int> tree;
    std::map<double, int> model;
    bool nan_stored = false;  // a NaN key is the tree's single entry
    int nan_value = 0;
    int nan_roots = 0;  // how often the run stored a NaN key
    const double nan = std::nan("");
    for (int step = 0; step < 40000; ++step) {
        const bool use_nan = rng() % 8 == 0;
        const double key = use_nan ? nan : static_cast<double>(rng() % 8);
        const int value = static_cast<int>(rng() % 1000);
        // Removals outnumber insertions, so the tree often runs empty and
        // NaN insertions get their chance to land in an empty tree.
        const unsigned roll = rng() % 10;
        const unsigned op = roll < 3 ? 0 : roll < 7 ? 1 : 2;
        if (op == 0) {
            tree.insert(key, value);
            if (!nan_stored && model.empty() && use_nan) {
                nan_stored = true;
                nan_value = value;
                ++nan_roots;
            } else if (!nan_stored && !use_nan) {
                model.emplace(key, value);
            }
        } else if (op == 1) {
            const std::optional<double> root_key = tree.root ? std::optional<double>(tree.root->key) : std::nullopt;
            tree.remove(key);
            if (nan_stored) {
                nan_stored = false;
            } else if (use_nan) {
                if (root_key) {
                    model.erase(*root_key);
                }
            } else {
                model.erase(key);
            }
        } else if (nan_stored) {
            CHECK(tree.find(key) == nan_value);
        } else if (use_nan) {
            if (model.empty()) {
                CHECK(find_throws(tree, key));
            } else {
                CHECK(tree.find(key) == model.at(tree.root->key));
            }
        } else if (model.count(key)) {
            CHECK(tree.find(key) == model.at(key));
        } else {
            CHECK(find_throws(tree, key));
        }
        if (nan_stored) {
            CHECK(tree.root && std::isnan(tree.root->key) && !tree.root->left && !tree.root->right);
            CHECK(model.empty());
        } else {
            CHECK(same_as(tree, model));
        }
    }
    CHECK(nan_roots > 20);
}

// A key and value type whose copies fail on demand, to show that an
// operation that fails part-way leaves the tree exactly as it was.
struct Fragile {
    static int budget;  // copies left before one fails; negative: unlimited
    int v;
    explicit Fragile(int v) : v(v) {}
    Fragile(const Fragile &other) : v(other.v) { spend(); }
    Fragile(Fragile &&other) noexcept : v(other.v) {}
    Fragile &operator=(const Fragile &other) {
        spend();
        v = other.v;
        return *this;
    }
    Fragile &operator=(Fragile &&other) noexcept {
        v = other.v;
        return *this;
    }
    static void spend() {
        if (budget == 0) {
            throw std::bad_alloc();
        }
        if (budget > 0) {
            --budget;
        }
    }
    bool operator<(const Fragile &o) const { return v < o.v; }
    bool operator>(const Fragile &o) const { return v > o.v; }
    bool operator==(const Fragile &o) const { return v == o.v; }
};
int Fragile::budget = -1;
std::ostream &operator<<(std::ostream &out, const Fragile &f) { return out << f.v; }

template <typename Op>
void check_strong_guarantee(const char *what, bool copies, Op op, const std::string &expected) {
    for (int budget = 0;; ++budget) {
        Fragile::budget = -1;
        AVL<Fragile, Fragile> tree;
        for (int k : {4, 2, 6, 1, 3, 5, 7, 8}) {
            tree.insert(Fragile(k), Fragile(10 * k));
        }
        const std::string before = shape(tree);
        const auto before_entries = check_tree(tree);
        Fragile::budget = budget;
        try {
            op(tree);
        } catch (const std::bad_alloc &) {
            Fragile::budget = -1;
            CHECK(shape(tree) == before);
            CHECK(check_tree(tree) == before_entries);
            continue;
        }
        Fragile::budget = -1;
        check_tree(tree);
        if (shape(tree) != expected) {
            std::cerr << what << " (budget " << budget << "): " << shape(tree) << "\n";
        }
        CHECK(shape(tree) == expected);
        CHECK(copies == (budget > 0));
        break;
    }
}

void test_strong_exception_guarantee() {
    check_strong_guarantee("insert new", true, [](auto &t) { t.insert(Fragile(9), Fragile(90)); },
                           "4/4(2/2(1/1,3/1),6/3(5/1,8/2(7/1,9/1)))");
    check_strong_guarantee("remove leaf", false, [](auto &t) { t.remove(Fragile(1)); },
                           "4/4(2/2(-,3/1),6/3(5/1,7/2(-,8/1)))");
    check_strong_guarantee("remove one child", true, [](auto &t) { t.remove(Fragile(7)); },
                           "4/3(2/2(1/1,3/1),6/2(5/1,8/1))");
    check_strong_guarantee("remove two children", true, [](auto &t) { t.remove(Fragile(4)); },
                           "5/3(2/2(1/1,3/1),7/2(6/1,8/1))");
    check_strong_guarantee("remove two children, rotating", true, [](auto &t) { t.remove(Fragile(6)); },
                           "4/3(2/2(1/1,3/1),7/2(5/1,8/1))");
}

// Destroying a tree frees it recursively, to the depth of its height. Build
// and drop a million entries on a thread with a small stack: a recursion
// linear in the entry count would overflow it.
void *large_tree(void *) {
    {
        AVL<int, int> tree;
        const int n = 1000000;
        for (int k = 0; k < n; ++k) {
            tree.insert(k, k);
        }
        CHECK(tree.getHeight(tree.root) == 20);
        for (int k = 0; k < n; k += 2) {
            tree.remove(k);
        }
        CHECK(tree.getHeight(tree.root) <= 1.4405 * std::log2(n / 2 + 2.0));
        CHECK(tree.find(n - 1) == n - 1);
    }
    {
        AVL<std::string, std::string> tree;
        std::mt19937 rng(5);
        for (int i = 0; i < 200000; ++i) {
            tree.insert(std::to_string(rng()), std::string(20, 'x'));
        }
    }
    return nullptr;
}

void test_large_tree_on_small_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    CHECK(pthread_create(&thread, &attr, large_tree, nullptr) == 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

int main() {
    test_empty_tree();
    test_insertion_shapes();
    test_duplicate_keeps_first_value();
    test_removal_shapes();
    test_removal_edges();
    test_string_key_order();
    test_float_keys();
    test_nan_keys();
    test_random_runs();
    test_random_nan_run();
    test_strong_exception_guarantee();
    test_large_tree_on_small_stack();
    return NATIVE_TEST_RESULT();
}

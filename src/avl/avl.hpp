#pragma once
// AVL<K, V>: a key-value map kept as a height-balanced binary search tree
// with unique keys. Nodes are owned through shared pointers from the root
// down; each node is referenced by exactly one link between operations, so
// dropping the top of a subtree frees the whole subtree.
//
// Plain C++ with no dependency on the binding layer, so that the tree can be
// exercised on its own.
//
// Keys compare with the key type's own `<` and `>`; a key matches a node when
// it is neither smaller nor greater. For floating-point keys a NaN therefore
// matches the first node it meets, the root.

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

template <typename K, typename V>
class AVL {
public:
    struct Node {
        K key;
        V value;
        int height;
        std::shared_ptr<Node> left;
        std::shared_ptr<Node> right;

        Node(K key, V value) : key(std::move(key)), value(std::move(value)), height(1) {}
    };

    std::shared_ptr<Node> root;

    AVL() = default;

    void insert(K key, V value) { root = insertNode(root, std::move(key), std::move(value)); }

    void remove(K key) { root = deleteNode(root, std::move(key)); }

    V find(K key) { return findValue(root, std::move(key)); }

    // Insertion only copies or allocates on the way down (the key passed to
    // each level, the new leaf); the way back up relinks, recomputes heights
    // and rotates, none of which can fail. A failed allocation therefore
    // leaves the tree as it was.
    std::shared_ptr<Node> insertNode(std::shared_ptr<Node> node, K key, V value) {
        if (!node) {
            return std::make_shared<Node>(std::move(key), std::move(value));
        }
        if (key < node->key) {
            node->left = insertNode(node->left, key, std::move(value));
        } else if (key > node->key) {
            node->right = insertNode(node->right, key, std::move(value));
        } else {
            // Present already: the stored value stays, the new one is dropped.
            return node;
        }
        updateHeight(node);
        return balanceTree(std::move(node), std::move(key));
    }

    // Rebalancing after inserting `key` below `node`: the case is chosen by
    // comparing the inserted key with the heavier child's key.
    std::shared_ptr<Node> balanceTree(std::shared_ptr<Node> node, K key) {
        const int bf = balanceOf(node);
        if (bf > 1 && key < node->left->key) {
            return rightRotate(node);
        }
        if (bf < -1 && key > node->right->key) {
            return leftRotate(node);
        }
        if (bf > 1 && key > node->left->key) {
            node->left = leftRotate(node->left);
            return rightRotate(node);
        }
        if (bf < -1 && key < node->right->key) {
            node->right = rightRotate(node->right);
            return leftRotate(node);
        }
        return node;
    }

    // Rebalancing after a removal below `node`: the case is chosen by the
    // heavier child's balance factor; a child with factor 0 takes the single
    // rotation.
    std::shared_ptr<Node> balanceAfterRemoval(std::shared_ptr<Node> node) {
        const int bf = balanceOf(node);
        if (bf > 1 && balanceOf(node->left) >= 0) {
            return rightRotate(node);
        }
        if (bf < -1 && balanceOf(node->right) <= 0) {
            return leftRotate(node);
        }
        if (bf > 1 && balanceOf(node->left) < 0) {
            node->left = leftRotate(node->left);
            return rightRotate(node);
        }
        if (bf < -1 && balanceOf(node->right) > 0) {
            node->right = rightRotate(node->right);
            return leftRotate(node);
        }
        return node;
    }

    // The node that ends lower is updated before the new top, whose height
    // depends on it.
    std::shared_ptr<Node> rightRotate(std::shared_ptr<Node> a) {
        std::shared_ptr<Node> b = a->left;
        std::shared_ptr<Node> t = b->right;
        b->right = a;
        a->left = t;
        updateHeight(a);
        updateHeight(b);
        return b;
    }

    std::shared_ptr<Node> leftRotate(std::shared_ptr<Node> a) {
        std::shared_ptr<Node> b = a->right;
        std::shared_ptr<Node> t = b->left;
        b->left = a;
        a->right = t;
        updateHeight(a);
        updateHeight(b);
        return b;
    }

    // Removal copies or allocates only before it changes anything: the key
    // passed down to each level, the successor's entry and the entry a
    // one-child node takes over are all copied first and then moved into
    // place, and the way back up cannot fail. A failed allocation therefore
    // leaves the tree as it was.
    std::shared_ptr<Node> deleteNode(std::shared_ptr<Node> node, K key) {
        if (!node) {
            return node;  // absent key: nothing changes
        }
        if (key < node->key) {
            node->left = deleteNode(node->left, std::move(key));
        } else if (key > node->key) {
            node->right = deleteNode(node->right, std::move(key));
        } else if (node->left && node->right) {
            // Two children: the node keeps its place and takes over its
            // in-order successor's entry; the successor's own node goes.
            std::shared_ptr<Node> s = minValueNode(node->right);
            V value = s->value;
            K successor = s->key;
            node->right = deleteNode(node->right, successor);
            node->value = std::move(value);
            node->key = std::move(successor);
        } else {
            std::shared_ptr<Node> c = node->left ? node->left : node->right;
            if (!c) {
                return nullptr;  // a leaf: freed when the caller drops its link
            }
            // One child: the node takes over the child's key, value, height
            // and links (the links are shared, not copied deeply); the
            // child's own node is freed when `c` goes.
            Node taken = *c;
            *node = std::move(taken);
        }
        updateHeight(node);
        return balanceAfterRemoval(std::move(node));
    }

    std::shared_ptr<Node> minValueNode(std::shared_ptr<Node> node) {
        while (node->left) {
            node = node->left;
        }
        return node;
    }

    V findValue(std::shared_ptr<Node> node, K key) {
        const Node *current = node.get();
        while (current) {
            if (current->key < key) {
                current = current->right.get();
            } else if (current->key > key) {
                current = current->left.get();
            } else {
                return current->value;
            }
        }
        throw std::out_of_range("Key not found in dict!");
    }

    int getHeight(std::shared_ptr<Node> node) { return heightOf(node); }

    int getBalanceFactor(std::shared_ptr<Node> node) { return balanceOf(node); }

private:
    // The tree's own height and balance reads go through these, which look at
    // a link without copying it: a copied shared pointer costs two atomic
    // reference-count updates, and insertion and removal read several heights
    // on every level they pass.
    static int heightOf(const std::shared_ptr<Node> &node) { return node ? node->height : 0; }

    static int balanceOf(const std::shared_ptr<Node> &node) {
        return node ? heightOf(node->left) - heightOf(node->right) : 0;
    }

    static void updateHeight(const std::shared_ptr<Node> &node) {
        node->height = 1 + std::max(heightOf(node->left), heightOf(node->right));
    }
};

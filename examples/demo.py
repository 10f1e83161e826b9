"""A short tour of morvanta: a few of its classes at work.

Some classes print through the C++ standard output stream, so their lines
appear on the process's standard output, not through sys.stdout.
"""
import sys

import morvanta as mv


def section(title):
    print(f"\n== {title} ==", flush=True)


def main():
    section("sequences")
    v = mv.VectorInt([5, 3, 8])
    v.push_back(1)
    v.insert(1, 42)
    print("VectorInt:", v.data(), "len", len(v), "find(8) ->", v.find(8))
    print("reversed:", list(reversed(v)))
    d = mv.DequeString(["middle"])
    d.push_front("first")
    d.push_back("last")
    print("DequeString:", list(d))
    try:
        v.at(100)
    except IndexError as exc:
        print("IndexError:", exc)
    s = mv.Stack()
    for item in ("any", 3, None):
        s.push(item)
    print("Stack top:", s.top(), "size", s.size())

    section("sets and maps")
    words = mv.MapStringInt()
    for word in "the quick brown fox jumps over the lazy dog".split():
        words[word] = words[word] + 1 if words.contains(word) else 1
    print("MapStringInt (ordered):", words.items())
    print("SetInt:", mv.SetInt({5, 1, 3}).data())
    tree = mv.AVLIntString()
    for key, value in ((2, "two"), (1, "one"), (3, "three")):
        tree[key] = value
    print("AVLIntString[3]:", tree[3])

    section("algorithms")
    sys.stdout.flush()
    sorter = mv.Sorting([5, 2, 9, 1])
    sorter.quick()
    print("sorted:", sorter.data, "swaps", sorter.no_swaps, "calls", sorter.no_recursive_calls, flush=True)
    g = mv.Graph(3)
    g.addEdge(0, 1)
    g.addEdge(1, 2)
    g.displayGraph()
    t = mv.TensorFloat([[1.0, 2.0], [3.0, 4.0]])
    product = t.dot(mv.TensorFloat([[1.0, 0.0], [0.0, 1.0]]))
    product.print()

    try:
        import numpy as np
    except ImportError:
        print("NumPy is not installed: skipping LinearRegression")
        return
    section("linear regression")
    sys.stdout.flush()
    x = np.array([[1.0], [2.0], [3.0], [4.0]])
    y = 2.0 * x[:, 0] + 1.0
    model = mv.LinearRegression(learning_rate=0.05, iterations=300)
    model.fit(x, y)
    print("predict([[5.0]]) ->", model.predict(np.array([[5.0]])), flush=True)


if __name__ == "__main__":
    main()

"""A short tour of morvanta: a few of its classes at work."""
import morvanta as mv


def main():
    v = mv.VectorInt([5, 3, 8])
    v.push_back(1)
    v.insert(1, 42)
    print("VectorInt:", v.data(), "size", len(v), "find(8) ->", v.find(8))
    print("reversed:", list(reversed(v)))

    names = mv.VectorString(["ada", "grace"])
    names.push_back("edsger")
    print("VectorString:", list(names))

    objects = mv.Vector([None, {"any": "object"}])
    print("Vector front is the stored object itself:", objects.front() is None)

    try:
        v.at(100)
    except IndexError as exc:
        print("IndexError:", exc)


if __name__ == "__main__":
    main()

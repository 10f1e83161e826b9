"""Checks shared by the hashed set and hashed map tests."""
import struct
import textwrap


def check_buckets(container, keys):
    """The bucket interface agrees with the contents: every stored key lies in
    a bucket of its own number, the bucket sizes add up to the size, and the
    load factor is size / bucket count and never passes the fixed maximum of
    1.0."""
    count = container.bucket_count()
    assert sum(container.bucket_size(n) for n in range(count)) == len(container)
    for k in keys:
        b = container.bucket(k)
        assert b < count
        assert container.bucket_size(b) >= 1
    assert container.load_factor() <= 1.0
    # The quotient is computed in single precision and then widened.
    single = struct.unpack("f", struct.pack("f", len(container) / count))[0] if count else 0.0
    assert container.load_factor() == single
    assert container.max_load_factor() == 1.0


def sample_key(suffix, i):
    """The i-th of many distinct keys of a typed class (exact in its type)."""
    return {"Int": i * 7919, "Float": i * 0.25, "Double": i / 3, "String": f"k{i}"}[suffix]


# Runs `change` on the container `c` after one step of an iterator `it`, then
# steps the stale iterator three times and iterates `c` afresh.
def stale_iterator_script(setup, change):
    return textwrap.dedent(setup) + textwrap.dedent(
        f"""
        it = iter(c)
        first = next(it)
        {change}
        for _ in range(3):
            try:
                next(it)
            except RuntimeError as e:
                print("RuntimeError", e)
        print(len(list(c)) == len(c))
        """
    )


STALE_ITERATOR_OUTPUT = ["RuntimeError container changed during iteration"] * 3 + ["True"]

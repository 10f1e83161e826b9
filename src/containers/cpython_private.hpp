#pragma once
// Every use the bulk conversions make of the interpreter's private functions,
// object layout and growth rules, in one place. Each is compiled only for
// CPython 3.11, the version it was checked against; under any other the
// public route stands in (slower, never wrong). None of them decides a
// result: they choose an order of work, size a table up front, or spare the
// interpreter recomputing a hash it would compute the same.

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "containers/bulk_sort.hpp"

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#define MORVANTA_CPYTHON_311 1
#else
#define MORVANTA_CPYTHON_311 0
#endif

namespace morvanta::bulk::cpython {

// The hash a float of this value gets, for ordering work only. Safe: in 3.11
// _Py_HashDouble reads its first argument only for a NaN, and no NaN's hash
// is asked for.
inline Py_hash_t float_hash(double value) {
#if MORVANTA_CPYTHON_311
    return _Py_HashDouble(nullptr, value);
#else
    (void)value;
    return 0;
#endif
}

// The hash of bytes as the interpreter hashes a str stored one byte per
// character. Safe: _Py_HashBytes is a pure function of the bytes and the
// process's hash secret; whether it matches a str's hash is checked once
// (str_hash_is_byte_hash) before any is stored.
inline Py_hash_t byte_hash(const void *bytes, std::size_t size) {
#if MORVANTA_CPYTHON_311
    return _Py_HashBytes(bytes, static_cast<Py_ssize_t>(size));
#else
    (void)bytes;
    (void)size;
    return 0;
#endif
}

// Whether a str's hash is byte_hash over its characters stored one byte
// each, so that a hash worked out before the object exists may be stored in
// it. Checked once against the interpreter itself; if it ever disagreed,
// nothing would be stored and the interpreter would hash each str on its own.
inline bool str_hash_is_byte_hash() {
#if MORVANTA_CPYTHON_311
    // Worked out under the interpreter lock on first use. Nothing here runs
    // Python code (a str is no collector object, so making one starts no
    // collection), so no other thread can get in halfway.
    static int known = 0;  // 1: the same hash, 2: not
    if (known == 0) {
        const char sample[] = "morvanta \xc3\xa9t\xc3\xa9";
        PyObject *text = PyUnicode_DecodeUTF8(sample, sizeof sample - 1, nullptr);
        if (text == nullptr) {
            // Out of memory: no answer this time, and none kept.
            PyErr_Clear();
            return false;
        }
        const Py_hash_t expected =
            PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND
                ? byte_hash(PyUnicode_1BYTE_DATA(text), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)))
                : -1;
        known = expected != -1 && PyObject_Hash(text) == expected ? 1 : 2;
        Py_DECREF(text);
    }
    return known == 1;
#else
    return false;
#endif
}

// Stores hash as the cached hash of a str just made. Safe: the str is not
// yet shared, and the value is the one the interpreter would cache itself
// (callers check str_hash_is_byte_hash first).
inline void store_str_hash(PyObject *text, Py_hash_t hash) {
#if MORVANTA_CPYTHON_311
    reinterpret_cast<PyASCIIObject *>(text)->hash = hash;
#else
    (void)text;
    (void)hash;
#endif
}

// A new empty dict with room for count entries, as far as the interpreter
// grants up front. Safe: _PyDict_NewPresized returns an ordinary dict, or
// NULL with an exception set, as PyDict_New does.
inline PyObject *new_presized_dict(std::size_t count) {
#if MORVANTA_CPYTHON_311
    return _PyDict_NewPresized(static_cast<Py_ssize_t>(count));
#else
    (void)count;
    return PyDict_New();
#endif
}

// The mask of the table an interpreter set has after count additions of
// distinct elements to an empty one: it starts with eight slots and, once
// three fifths are taken, grows to the next power of two above four times
// (past 50000 elements, twice) the number of elements. Safe: a wrong model
// only makes the order of additions less helpful.
inline std::size_t final_set_mask(std::size_t count) {
    std::size_t mask = 7;
    for (;;) {
        const std::size_t trigger = (mask * 3 + 4) / 5;  // fill * 5 >= mask * 3
        if (trigger > count) {
            return mask;
        }
        const std::size_t wanted = trigger > 50000 ? trigger * 2 : trigger * 4;
        std::size_t size = 8;
        while (size <= wanted) {
            size <<= 1;
        }
        mask = size - 1;
    }
}

// A hint that the slot of a dict's index table where an entry of this hash
// will look first is about to be read, from the layout of a 3.11 dict's
// keys. Safe: a wrong reading would only make the hint useless, as a
// prefetch never faults, and the sizes read are checked for sense first.
inline void prefetch_dict_slot(PyObject *dict, Py_hash_t hash) {
#if MORVANTA_CPYTHON_311
    struct KeysHeader {
        Py_ssize_t refcount;
        std::uint8_t log2_size;
        std::uint8_t log2_index_bytes;
        std::uint8_t kind;
        std::uint32_t version;
        Py_ssize_t usable;
        Py_ssize_t entries;
        // the index table follows
    };
    const auto *keys = reinterpret_cast<const KeysHeader *>(reinterpret_cast<PyDictObject *>(dict)->ma_keys);
    const unsigned log2_size = keys->log2_size;
    const unsigned log2_bytes = keys->log2_index_bytes;
    if (log2_size >= 48 || log2_bytes < log2_size || log2_bytes > log2_size + 3) {
        return;
    }
    const std::size_t slot = static_cast<std::size_t>(hash) & ((std::size_t{1} << log2_size) - 1);
    prefetch(reinterpret_cast<const char *>(keys + 1) + (slot << (log2_bytes - log2_size)));
#else
    (void)dict;
    (void)hash;
#endif
}

}  // namespace morvanta::bulk::cpython

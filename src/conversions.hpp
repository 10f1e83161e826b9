#pragma once
// Argument conversion of numbers and strings that lets serious errors through.
//
// Converting an argument can run Python code: an object's __index__, __int__
// or __float__. The binding layer's own casters clear any error such a hook
// raises and report "no match", so the call ends in its TypeError listing the
// signatures. That is right for an ordinary refusal (TypeError, ValueError,
// OverflowError: an overload that does not fit), but it also swallows Ctrl-C,
// SystemExit, MemoryError and RecursionError, which must reach the caller as
// themselves. The casters below behave exactly like the binding layer's ones
// (same overload choice, same two-pass conversion) except that such an error
// is thrown on, which ends the whole call with it. Container arguments (lists,
// sets, dicts) convert their elements through these casters, so an error in
// the middle of a long list propagates the same way.
//
// Every translation unit of the module must see these specialisations before
// it converts any of these types; the build includes them ahead of every
// source file through overriding_casters.hpp.

#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

namespace morvanta {

// True when the pending Python error must not be mistaken for "this argument
// does not fit": anything outside Exception (KeyboardInterrupt, SystemExit,
// GeneratorExit), running out of memory, and running out of stack.
inline bool pending_error_is_serious() {
    return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError) ||
           PyErr_ExceptionMatches(PyExc_RecursionError);
}

// Call after a failed Python API call: throws a serious error on, clears an
// ordinary one.
inline void pass_on_serious_error() {
    if (pending_error_is_serious()) {
        throw pybind11::error_already_set();
    }
    PyErr_Clear();
}

template <typename T>
class number_caster {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, unsigned long> || std::is_same_v<T, float> ||
                      std::is_same_v<T, double>,
                  "only the number types the module converts");

public:
    bool load(pybind11::handle src, bool convert) {
        if (!src) {
            return false;
        }
        PyObject *o = src.ptr();
        if constexpr (std::is_floating_point_v<T>) {
            if (!convert && !PyFloat_Check(o)) {
                return false;
            }
            const double d = PyFloat_AsDouble(o);
            if (d == -1.0 && PyErr_Occurred()) {
                return retry(o, convert);
            }
            value = static_cast<T>(d);
            return true;
        } else {
            // A float never becomes an integer; without conversion only ints
            // and objects with __index__ are tried.
            if (PyFloat_Check(o) || (!convert && !PyLong_Check(o) && !PyIndex_Check(o))) {
                return false;
            }
            if constexpr (std::is_signed_v<T>) {
                const long v = PyLong_AsLong(o);  // runs __index__ for non-ints
                if (v == -1 && PyErr_Occurred()) {
                    return retry(o, convert);
                }
                if (v != static_cast<long>(static_cast<T>(v))) {
                    return false;  // outside 32 bits
                }
                value = static_cast<T>(v);
            } else {
                const unsigned long v = PyLong_AsUnsignedLong(o);  // ints only; negative overflows
                if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
                    return retry(o, convert);
                }
                value = v;
            }
            return true;
        }
    }

    // Making the number fails only for want of memory. The MemoryError is
    // thrown on, as itself: a null result would become the binding layer's
    // TypeError for a value it could not convert.
    static pybind11::handle cast(T src, pybind11::return_value_policy, pybind11::handle) {
        PyObject *made = nullptr;
        if constexpr (std::is_floating_point_v<T>) {
            made = PyFloat_FromDouble(static_cast<double>(src));
        } else if constexpr (std::is_signed_v<T>) {
            made = PyLong_FromLong(static_cast<long>(src));
        } else {
            made = PyLong_FromUnsignedLong(src);
        }
        if (made == nullptr) {
            throw pybind11::error_already_set();
        }
        return made;
    }

    PYBIND11_TYPE_CASTER(T, pybind11::detail::const_name<std::is_integral<T>::value>("int", "float"));

private:
    // The direct reading failed: with conversion allowed, give the object one
    // more chance through float() or int() and read the result strictly.
    bool retry(PyObject *o, bool convert) {
        pass_on_serious_error();
        if (!convert || PyNumber_Check(o) == 0) {
            return false;
        }
        auto number = pybind11::reinterpret_steal<pybind11::object>(std::is_floating_point_v<T> ? PyNumber_Float(o)
                                                                                               : PyNumber_Long(o));
        if (!number) {
            pass_on_serious_error();
            return false;
        }
        return load(number, false);
    }
};

// std::string: a str is stored as its UTF-8 bytes; encoding can run out of
// memory, which must not read as a mismatch. bytes and bytearray are taken by
// the binding layer's own code, which runs no Python code.
class utf8_string_caster : public pybind11::detail::string_caster<std::string> {
public:
    bool load(pybind11::handle src, bool convert) {
        if (src && PyUnicode_Check(src.ptr())) {
            Py_ssize_t size = 0;
            const char *utf8 = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
            if (utf8 == nullptr) {
                pass_on_serious_error();
                return false;
            }
            value.assign(utf8, static_cast<std::size_t>(size));
            return true;
        }
        return pybind11::detail::string_caster<std::string>::load(src, convert);
    }
};

}  // namespace morvanta

namespace pybind11::detail {
template <>
class type_caster<int> : public ::morvanta::number_caster<int> {};
template <>
class type_caster<unsigned long> : public ::morvanta::number_caster<unsigned long> {};
template <>
class type_caster<float> : public ::morvanta::number_caster<float> {};
template <>
class type_caster<double> : public ::morvanta::number_caster<double> {};
template <>
class type_caster<std::string> : public ::morvanta::utf8_string_caster {};
}  // namespace pybind11::detail

#pragma once
// Refusing instances whose __init__ never ran.
//
// `Cls.__new__(Cls)` gives a Python object whose C++ value was never
// constructed; the binding layer would hand methods freshly allocated, unset
// memory as `self`. Every class of the module therefore loads its instances
// through `initialised_caster`, which declines an instance whose holder was
// never constructed, so such a call fails with the binding layer's TypeError
// for incompatible arguments instead of touching that memory.
//
// It also loads nothing but genuine instances of the class (or None, which
// pointer arguments receive as a null pointer). The binding layer would
// otherwise fall back to asking a foreign object for a raw pointer through a
// "_pybind11_conduit_v1_" method, and any object can offer such a method and
// hand back an arbitrary address.
//
// Use MORVANTA_REFUSE_UNINITIALISED(Type) (or the template form) at global
// scope, after the class is declared and before it is registered.

#include <pybind11/pybind11.h>

#include "conversions.hpp"

namespace morvanta {

template <typename T>
class initialised_caster : public pybind11::detail::type_caster_base<T> {
    using base = pybind11::detail::type_caster_base<T>;

public:
    bool load(pybind11::handle src, bool convert) {
        if (src && this->typeinfo != nullptr && !src.is_none()) {
            if (!PyObject_TypeCheck(src.ptr(), this->typeinfo->type)) {
                return false;
            }
            auto *inst = reinterpret_cast<pybind11::detail::instance *>(src.ptr());
            auto v_h = inst->get_value_and_holder(this->typeinfo, false);
            if (v_h.inst != nullptr && !v_h.holder_constructed()) {
                return false;
            }
        }
        return base::load(src, convert);
    }
};

}  // namespace morvanta

#define MORVANTA_REFUSE_UNINITIALISED(Type)                                   \
    namespace pybind11::detail {                                              \
    template <>                                                               \
    class type_caster<Type> : public ::morvanta::initialised_caster<Type> {}; \
    }

// For class templates: MORVANTA_REFUSE_UNINITIALISED_TEMPLATE(VectorWrapper)
// covers every VectorWrapper<T>; ..._TEMPLATE2 covers two-parameter ones.
#define MORVANTA_REFUSE_UNINITIALISED_TEMPLATE(Template)                                          \
    namespace pybind11::detail {                                                                  \
    template <typename T>                                                                         \
    class type_caster<Template<T>> : public ::morvanta::initialised_caster<Template<T>> {};       \
    }

#define MORVANTA_REFUSE_UNINITIALISED_TEMPLATE2(Template)                                         \
    namespace pybind11::detail {                                                                  \
    template <typename K, typename V>                                                             \
    class type_caster<Template<K, V>> : public ::morvanta::initialised_caster<Template<K, V>> {}; \
    }

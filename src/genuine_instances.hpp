#pragma once
// Loading only genuine, constructed instances of a class: never an instance
// whose __init__ never ran, never None, never a foreign object.
//
// `Cls.__new__(Cls)` gives a Python object whose C++ value was never
// constructed; the binding layer would hand methods freshly allocated, unset
// memory as `self`. Every class of the module therefore loads its instances
// through `genuine_instance_caster`, which declines an instance whose holder was
// never constructed, so such a call fails with the binding layer's TypeError
// for incompatible arguments instead of touching that memory.
//
// It also loads nothing but genuine instances of the class. The binding
// layer would otherwise fall back to asking a foreign object for a raw
// pointer through a "_pybind11_conduit_v1_" method, and any object can offer
// such a method and hand back an arbitrary address.
//
// None is refused as well. The binding layer would load it as a null
// pointer, and a method's own instance is taken as a pointer, so
// `VectorInt.size(None)` would call a method on no object at all. An
// argument that really accepts None is declared as instance_or_none<T>.
//
// Use MORVANTA_GENUINE_INSTANCES_ONLY(Type) (or the template form) at global
// scope, after the class is declared and before it is registered.

#include <pybind11/pybind11.h>

#include "conversions.hpp"

namespace morvanta {

template <typename T>
class genuine_instance_caster : public pybind11::detail::type_caster_base<T> {
    using base = pybind11::detail::type_caster_base<T>;

public:
    bool load(pybind11::handle src, bool convert) {
        if (src.is_none()) {
            return false;
        }
        if (src && this->typeinfo != nullptr) {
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

// An instance argument that None may also fill, received as a null pointer.
// It reads as the class itself in signatures.
template <typename T>
struct instance_or_none {
    T *ptr = nullptr;
};

}  // namespace morvanta

namespace pybind11::detail {
template <typename T>
class type_caster<::morvanta::instance_or_none<T>> {
public:
    PYBIND11_TYPE_CASTER(::morvanta::instance_or_none<T>, make_caster<T>::name);

    bool load(handle src, bool convert) {
        if (src.is_none()) {
            // As the binding layer does: only on the pass with conversions,
            // so that an overload taking None itself is tried first.
            if (!convert) {
                return false;
            }
            value.ptr = nullptr;
            return true;
        }
        make_caster<T> instance;
        if (!instance.load(src, convert)) {
            return false;
        }
        value.ptr = cast_op<T *>(instance);
        return true;
    }
};
}  // namespace pybind11::detail

#define MORVANTA_GENUINE_INSTANCES_ONLY(Type)                                      \
    namespace pybind11::detail {                                                   \
    template <>                                                                    \
    class type_caster<Type> : public ::morvanta::genuine_instance_caster<Type> {}; \
    }

// For class templates: MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(VectorWrapper)
// covers every VectorWrapper<T>; ..._TEMPLATE2 covers two-parameter ones.
#define MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE(Template)                                       \
    namespace pybind11::detail {                                                                 \
    template <typename T>                                                                        \
    class type_caster<Template<T>> : public ::morvanta::genuine_instance_caster<Template<T>> {}; \
    }

#define MORVANTA_GENUINE_INSTANCES_ONLY_TEMPLATE2(Template)                                            \
    namespace pybind11::detail {                                                                       \
    template <typename K, typename V>                                                                  \
    class type_caster<Template<K, V>> : public ::morvanta::genuine_instance_caster<Template<K, V>> {}; \
    }

#pragma once
// Every conversion in which the module replaces the binding layer's own, seen
// by every translation unit: the build includes this header ahead of each
// source file.
//
// Invariant: a standard type that the module converts its own way has that
// conversion, or none at all, in every translation unit. Two translation
// units that converted one type differently would hold two definitions of one
// class template specialisation; no compiler or linker reports that, and the
// linker may keep either. So the number and string conversions are defined
// here outright, and the container conversions, which need their family's
// machinery, are declared here and defined in the family header: a source
// file that converts one of these containers without including that header
// fails to compile on an incomplete type instead of quietly taking the
// binding layer's conversion.

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

#include "conversions.hpp"

namespace pybind11::detail {

// Defined in containers/ordered_bulk.hpp.
template <typename Key>
class type_caster<std::set<Key, std::less<Key>, std::allocator<Key>>>;
template <typename Key, typename Value>
class type_caster<std::map<Key, Value, std::less<Key>, std::allocator<std::pair<const Key, Value>>>>;

// Defined in containers/unordered_set.hpp.
template <typename Key>
struct type_caster<std::unordered_set<Key, std::hash<Key>, std::equal_to<Key>, std::allocator<Key>>>;

// Defined in containers/sequence_caster.hpp.
template <typename Type>
struct type_caster<std::deque<Type, std::allocator<Type>>>;
template <typename Type>
struct type_caster<std::list<Type, std::allocator<Type>>>;
template <typename Type>
struct type_caster<std::vector<Type, std::allocator<Type>>>;

// Defined in algorithms/tensor.hpp.
template <>
struct type_caster<std::vector<std::vector<float>>>;

}  // namespace pybind11::detail

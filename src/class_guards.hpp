#pragma once
// Guards every class of the module against uses of an instance that the
// binding layer leaves open but that would treat its native value as
// something it is not:
//
//  * "__class__" assignment. All classes share one object layout, so Python
//    would let an instance of one class be re-labelled as another, whose
//    methods then use the native value as the wrong type. Each class carries
//    a "__class__" descriptor of its own that reads as usual and refuses
//    assignment with TypeError (subclasses defined in Python inherit it).
//    Each class is also made immutable, which closes object's own
//    "__class__" setter, reachable by calling it directly, as well.
//  * "__init__" entered again for the same instance while it runs: argument
//    conversion can run Python code (an argument's __index__) that calls
//    __init__ on the instance being initialised, and the two calls would each
//    build a native value for one Python object. Each class's __init__ runs
//    through a guard that refuses such a nested call with RuntimeError.
//  * "__init__" called again once it has run (`v.__init__(items)`, or a
//    subclass's super().__init__ in a method of its own): the binding layer
//    would skip the call and return None, reporting a change that never
//    happened. The guard refuses it with TypeError.
//  * The binding layer's "_pybind11_conduit_v1_" method, which hands out a
//    raw pointer to the native value to any caller and is not part of the
//    classes' interface; it is removed.
//  * Making an instance. The binding layer's allocation throws a C++
//    exception for a class with no registered class among its bases (its
//    own base class, called directly or by pickle protocols 0 and 1), which
//    would leave through the interpreter and end the process, and reads a
//    failed allocation as an instance. The base class and every class
//    derived from it (ours, the binding layer's iterators, Python
//    subclasses) make instances through one function that reports these as
//    Python errors. It also refuses an instance that would hold a class of
//    ours whose native value holds Python objects next to the native value
//    of another registered class: the binding layer keeps the two apart,
//    where the collector's traversal of that class does not look, so a
//    cycle through such an instance could never be freed. The base class's
//    __init__ and the metaclass's call, which can throw as well, report
//    their C++ exceptions as Python errors too.
//
// The classes are guarded once they are registered; the iterator classes
// when they are made, with the container classes they iterate.

#include <pybind11/pybind11.h>

#include "conversions.hpp"

namespace morvanta {

// Applies the guards to one class made by the binding layer; harmless to
// repeat.
void guard_class(PyTypeObject *type);

// Applies the guards to every class held by the module, and guards the
// making of instances for every class that the binding layer made.
void guard_module_classes(pybind11::module_ &m);

// Notes a class whose native value holds Python objects, which only the
// class's own traversal shows the collector; called while the class is set up.
void note_class_holding_python(PyTypeObject *type);

}  // namespace morvanta

#ifndef NOLT_PROPERTY_H_
#define NOLT_PROPERTY_H_

#include <boost/function.hpp>

// Three accessor slots over a value of type T. The containing class (CLog,
// CLogAble) fills, in its constructor, the slots it offers with its own member
// functions bound to itself; the others stay empty. The slots act on that
// object and are valid only while it lives. The library never calls them;
// application code calls a filled slot like a function (calling an empty one
// throws boost::bad_function_call).
//
// Not thread-safe beyond what the bound functions guarantee. A plain copy of a
// Property stays bound to the object it was copied from, which is why the
// classes that contain one rebind the slots of their copies.
template <typename T>
struct Property {
  boost::function<T()> getter;      // reads the value
  boost::function<void()> spare;    // never filled or called
  boost::function<void(T)> setter;  // sets the value
};

#endif  // NOLT_PROPERTY_H_

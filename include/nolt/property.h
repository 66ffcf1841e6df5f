#ifndef NOLT_PROPERTY_H_
#define NOLT_PROPERTY_H_

#include <boost/function.hpp>

// Three accessor slots that a containing class fills, in its constructor,
// with its own member functions bound to itself. The slots act on that object
// and are valid only while it lives. The library never calls them.
template <typename T>
struct Property {
  boost::function<T()> getter;
  boost::function<void()> spare;  // never filled or called
  boost::function<void(T)> setter;
};

#endif  // NOLT_PROPERTY_H_

// Boost.JSON is compiled into libGantry from its sources: the distribution ships it without a
// library of its own.
#include <boost/json/src.hpp>

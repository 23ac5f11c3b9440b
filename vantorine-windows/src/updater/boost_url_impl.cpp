// Boost.URL is compiled here once: Debian's Boost has no prebuilt library for it.
#include <boost/url/src.hpp>

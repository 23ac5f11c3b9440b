// Asio and Beast are compiled once here (separate compilation), in the lowest layer that uses
// them, rather than in every file that includes them; the common layer's library defines
// BOOST_ASIO_SEPARATE_COMPILATION for every layer above it and every user of the host library.
// Only Boost's code is compiled here: GCC's false "may be used uninitialized" on the storage of a
// boost::optional returned after inlining (GCC bug 80635), in Beast's parser, is switched off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>

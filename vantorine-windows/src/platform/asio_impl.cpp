// Asio and Beast are compiled once here (separate compilation), in the lowest layer that uses
// them, rather than in every file that includes them; the common layer's library defines
// BOOST_ASIO_SEPARATE_COMPILATION for every layer above it and every user of the host library.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>

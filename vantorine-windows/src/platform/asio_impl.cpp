// Asio and Beast are compiled once here (separate compilation) rather than in every file that
// includes them; the host library defines BOOST_ASIO_SEPARATE_COMPILATION for all its users.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>

#pragma once

#include <vector>

#include "server/http/router.h"

namespace vantorine {

// The host server's route table: the page routes, login, logout, session and "/ws".
std::vector<Route> host_routes();

}  // namespace vantorine

# Every dependency is a Debian package installed by scripts/install-deps. The Windows build
# (cmake/mingw-w64-x86_64.cmake) uses MinGW-w64's system libraries, the machine's Boost and
# nlohmann-json headers, and libjpeg-turbo and googletest cross-built from their Debian source
# packages by scripts/windows-deps into VANTORINE_WINDOWS_DEPS, and libcurl built there too with
# Windows' own TLS (Schannel), and GLFW and Dear ImGui for the desktop program's window; the Linux-only libraries (libavcodec, libx265, libyuv, sd-bus,
# fontconfig, X11, OpenSSL) are not looked for.
find_package(Threads REQUIRED)
if(WIN32)
  set(VANTORINE_WINDOWS_DEPS "" CACHE PATH
    "The folder scripts/windows-deps filled (the Windows build's libjpeg-turbo, googletest and headers)")
  if(NOT IS_DIRECTORY "${VANTORINE_WINDOWS_DEPS}/headers")
    message(FATAL_ERROR "VANTORINE_WINDOWS_DEPS must name the folder scripts/windows-deps filled; "
      "build for Windows with scripts/build <dir> windows")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${VANTORINE_WINDOWS_DEPS}/libjpeg-turbo
    ${VANTORINE_WINDOWS_DEPS}/googletest ${VANTORINE_WINDOWS_DEPS}/curl
    ${VANTORINE_WINDOWS_DEPS}/glfw3 ${VANTORINE_WINDOWS_DEPS}/imgui)
  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers SYSTEM INTERFACE ${VANTORINE_WINDOWS_DEPS}/headers)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
    ${VANTORINE_WINDOWS_DEPS}/headers)
  find_package(JPEG REQUIRED)
  # libcurl with Schannel for the updater's HTTPS client (CURL::libcurl, static).
  find_package(CURL REQUIRED CONFIG)
  # The window: GLFW (static, OpenGL through WGL) and ImGui with its GLFW and OpenGL 3 back-ends
  # (imgui::imgui, which brings glfw along).
  find_package(imgui REQUIRED CONFIG)
  if(VANTORINE_BUILD_TESTS)
    find_package(GTest REQUIRED CONFIG)
  endif()
  return()
endif()

find_package(Boost 1.81 REQUIRED CONFIG)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(JPEG REQUIRED)
find_package(X11 REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil libva)
# libx265 itself, whose encoder the libavcodec one wraps.
pkg_check_modules(X265 REQUIRED IMPORTED_TARGET x265)
if(VANTORINE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VANTORINE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

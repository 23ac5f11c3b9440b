# The two programs, each a composition root over the libraries: the only code that names the
# real system services and hands them down. Included from the top-level CMakeLists.txt after the
# host library (vantorine-windows/) and the window library (corvane-ui/), so that both are there.
set(VANTORINE_PROGRAMS_SRC ${PROJECT_SOURCE_DIR}/vantorine-windows/src)

# The console host: src/main.cpp on the console layer.
if(EXISTS ${VANTORINE_PROGRAMS_SRC}/main.cpp)
  add_executable(vantorine-windows ${VANTORINE_PROGRAMS_SRC}/main.cpp)
  target_link_libraries(vantorine-windows PRIVATE vantorine_console)
  vantorine_program_debug_info(vantorine-windows)
endif()

# The desktop program: src/bin/corvane-gui/ builds the sharing controller, the update service
# and the tray from the host's composition layer (native/) and hands them to the window library,
# which stands below it on the contracts alone.
file(GLOB CORVANE_GUI_MAIN_SOURCES CONFIGURE_DEPENDS ${VANTORINE_PROGRAMS_SRC}/bin/corvane-gui/*.cpp)
if(CORVANE_GUI_MAIN_SOURCES)
  add_executable(corvane-gui ${CORVANE_GUI_MAIN_SOURCES})
  target_link_libraries(corvane-gui PRIVATE corvane_ui vantorine_native)
  vantorine_program_debug_info(corvane-gui)
  if(WIN32)
    # A windowed program: no console window opens with it. Its standard streams are still
    # those its starter hands it (a pipe or a file), so the lines it writes reach a caller that
    # redirects them.
    set_target_properties(corvane-gui PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  # Test-only: lets tests read the options the start-up collected (CORVANE_TEST_LAUNCH_REPORT).
  # Off for the shipped program; scripts/test turns it on.
  if(CORVANE_TEST_HOOKS)
    target_compile_definitions(corvane-gui PRIVATE CORVANE_TEST_HOOKS)
  endif()
endif()

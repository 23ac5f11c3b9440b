# The platform layer's sources, listed per system: the shared files, then each system's own
# folder under src/platform/. A file in a system folder is built only where it is listed here, so
# a new platform file needs a line in the list of its system.
set(VANTORINE_PLATFORM_SHARED_SOURCES
  asio_impl.cpp
  capture_schedule.cpp
  diagnostics.cpp
  stderr_notifier.cpp
  std_threads.cpp
  system_clock.cpp
  system_error.cpp)

# The updater's HTTPS client on both systems: libcurl (with OpenSSL on Linux, with Windows'
# Schannel in the Windows build).
set(VANTORINE_PLATFORM_CURL_SOURCES
  curl/curl_https_fetcher.cpp)

# Linux: POSIX services, X11 capture and input, libavcodec encoders, libcurl, OpenSSL.
set(VANTORINE_PLATFORM_LINUX_SOURCES
  ${VANTORINE_PLATFORM_CURL_SOURCES}
  posix/openssl_crypto.cpp
  posix/posix_adapter_addresses.cpp
  posix/posix_child_process.cpp
  posix/posix_console_control.cpp
  posix/posix_descendants.cpp
  posix/posix_detached_process.cpp
  posix/posix_environment.cpp
  posix/posix_file_replace.cpp
  posix/posix_listening_socket.cpp
  posix/posix_new_file.cpp
  posix/posix_own_process.cpp
  posix/posix_process_memory.cpp
  posix/posix_process_signals.cpp
  posix/posix_process_surroundings.cpp
  posix/posix_program_file_name.cpp
  posix/posix_program_start.cpp
  posix/posix_random_source.cpp
  posix/posix_regular_file.cpp
  posix/posix_signal_watch.cpp
  posix/posix_single_instance.cpp
  posix/posix_system_error_text.cpp
  posix/posix_thread_name.cpp
  posix/posix_update_script_host.cpp
  posix/posix_user_folders.cpp
  posix/user_secret_protector.cpp
  libav/libav_encoder_platform.cpp
  libav/libav_encoder_transform.cpp
  x11/x11_connection.cpp
  x11/spare_key_slots.cpp
  x11/x11_screen_capture.cpp
  x11/x11_text_keyboard.cpp
  x11/xtest_input_injector.cpp)
# The system folders whose headers only Linux compiles.
set(VANTORINE_PLATFORM_LINUX_FOLDERS posix libav x11)

# Windows 10/11: Win32 services (cross-built with MinGW-w64); Windows Graphics Capture, the
# Direct3D 11 readback and video processor, the DXGI adapters and Media Foundation's hardware
# encoders (com_, wgc_, d3d11_, dxgi_, mf_).
set(VANTORINE_PLATFORM_WINDOWS_SOURCES
  ${VANTORINE_PLATFORM_CURL_SOURCES}
  windows/com_apartment.cpp
  windows/com_error.cpp
  windows/d3d11_captured_frame.cpp
  windows/d3d11_nv12_converter.cpp
  windows/dpapi_secret_protector.cpp
  windows/dxgi_adapters.cpp
  windows/mf_encoder_platform.cpp
  windows/mf_encoder_transform.cpp
  windows/mf_media_type.cpp
  windows/sendinput_input_injector.cpp
  windows/thread_name.cpp
  windows/windows_crypto.cpp
  windows/wgc_capability_queries.cpp
  windows/wgc_capture_session.cpp
  windows/wgc_frame_loop.cpp
  windows/wgc_screen_capture.cpp
  windows/wgc_session_settings.cpp
  windows/wide_text.cpp
  windows/windows_adapter_addresses.cpp
  windows/windows_child_process.cpp
  windows/windows_child_process_support.cpp
  windows/windows_console_control.cpp
  windows/windows_detached_process.cpp
  windows/windows_environment.cpp
  windows/windows_file_replace.cpp
  windows/windows_listening_socket.cpp
  windows/windows_new_file.cpp
  windows/windows_own_process.cpp
  windows/windows_process_memory.cpp
  windows/windows_process_signals.cpp
  windows/windows_process_surroundings.cpp
  windows/windows_program_file_name.cpp
  windows/windows_program_start.cpp
  windows/windows_random_source.cpp
  windows/windows_regular_file.cpp
  windows/windows_single_instance.cpp
  windows/windows_system_error_text.cpp
  windows/windows_update_script_host.cpp
  windows/windows_user_folders.cpp)
# The Windows system libraries the platform layer calls.
set(VANTORINE_WINDOWS_SYSTEM_LIBRARIES bcrypt crypt32 iphlpapi user32 shell32 kernel32 d3d11 dxgi
  mfplat mfuuid strmiids ole32 oleaut32 runtimeobject uuid)
set(VANTORINE_PLATFORM_WINDOWS_FOLDERS windows)

if(WIN32)
  set(VANTORINE_PLATFORM_SOURCES ${VANTORINE_PLATFORM_SHARED_SOURCES}
    ${VANTORINE_PLATFORM_WINDOWS_SOURCES})
  set(VANTORINE_PLATFORM_OTHER_FOLDERS ${VANTORINE_PLATFORM_LINUX_FOLDERS})
else()
  set(VANTORINE_PLATFORM_SOURCES ${VANTORINE_PLATFORM_SHARED_SOURCES}
    ${VANTORINE_PLATFORM_LINUX_SOURCES})
  set(VANTORINE_PLATFORM_OTHER_FOLDERS ${VANTORINE_PLATFORM_WINDOWS_FOLDERS})
endif()
list(TRANSFORM VANTORINE_PLATFORM_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/)

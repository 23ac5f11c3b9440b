# The platform layer's sources, listed per system: the shared files at the top of src/platform/,
# then each system's folder (src/platform/linux/, src/platform/windows/, technology folders
# below; src/platform/README.md states the convention). A file in a system folder is built only
# where it is listed here, so a new platform file needs a line in the list of its system.
set(VANTORINE_PLATFORM_SHARED_SOURCES
  asio_impl.cpp
  capture_schedule.cpp
  capture_thread_session.cpp
  diagnostics.cpp
  listening_socket.cpp
  sha256.cpp
  stderr_notifier.cpp
  std_threads.cpp
  system_clock.cpp
  system_error.cpp
  system_surroundings.cpp
  # The updater's HTTPS client: libcurl, with OpenSSL on Linux and Windows' Schannel in the
  # Windows build.
  curl_https_fetcher.cpp)

# Linux: POSIX services and OpenSSL (posix/), X11 capture and input (x11/), libavcodec encoders
# (libav/).
set(VANTORINE_PLATFORM_LINUX_SOURCES
  linux/posix/openssl_crypto.cpp
  linux/posix/posix_adapter_addresses.cpp
  linux/posix/posix_child_process.cpp
  linux/posix/posix_console_control.cpp
  linux/posix/posix_descendants.cpp
  linux/posix/posix_detached_process.cpp
  linux/posix/posix_environment.cpp
  linux/posix/posix_file_replace.cpp
  linux/posix/posix_listening_socket.cpp
  linux/posix/posix_new_file.cpp
  linux/posix/posix_own_process.cpp
  linux/posix/posix_process_memory.cpp
  linux/posix/posix_process_signals.cpp
  linux/posix/posix_process_surroundings.cpp
  linux/posix/posix_program_file_name.cpp
  linux/posix/posix_program_start.cpp
  linux/posix/posix_random_source.cpp
  linux/posix/posix_regular_file.cpp
  linux/posix/posix_signal_watch.cpp
  linux/posix/posix_single_instance.cpp
  linux/posix/posix_system_error_text.cpp
  linux/posix/posix_thread_name.cpp
  linux/posix/posix_update_script_host.cpp
  linux/posix/posix_user_folders.cpp
  linux/posix/user_secret_protector.cpp
  linux/libav/libav_encoder_platform.cpp
  linux/libav/libav_encoder_transform.cpp
  linux/libav/x265_closing_filter.cpp
  linux/x11/x11_connection.cpp
  linux/x11/spare_key_slots.cpp
  linux/x11/x11_screen_capture.cpp
  linux/x11/x11_text_keyboard.cpp
  linux/x11/xtest_input_injector.cpp)

# Windows 10/11 (cross-built with MinGW-w64): Windows Graphics Capture with the Direct3D 11
# readback and video processor (capture/: wgc_, d3d11_), Media Foundation's hardware encoders and
# the DXGI adapters they run on (encoder/: mf_, dxgi_), the Win32 services with COM and the
# Windows Runtime declarations both others use (system/).
set(VANTORINE_PLATFORM_WINDOWS_SOURCES
  windows/capture/d3d11_captured_frame.cpp
  windows/capture/d3d11_nv12_converter.cpp
  windows/capture/wgc_capability_queries.cpp
  windows/capture/wgc_capture_session.cpp
  windows/capture/wgc_frame_loop.cpp
  windows/capture/wgc_screen_capture.cpp
  windows/capture/wgc_session_settings.cpp
  windows/encoder/dxgi_adapters.cpp
  windows/encoder/mf_encoder_platform.cpp
  windows/encoder/mf_encoder_transform.cpp
  windows/encoder/mf_library.cpp
  windows/encoder/mf_media_type.cpp
  windows/system/com_apartment.cpp
  windows/system/com_error.cpp
  windows/system/dpapi_secret_protector.cpp
  windows/system/sendinput_input_injector.cpp
  windows/system/wide_text.cpp
  windows/system/windows_adapter_addresses.cpp
  windows/system/windows_child_process.cpp
  windows/system/windows_child_process_support.cpp
  windows/system/windows_console_control.cpp
  windows/system/windows_crypto.cpp
  windows/system/windows_detached_process.cpp
  windows/system/windows_environment.cpp
  windows/system/windows_file_replace.cpp
  windows/system/windows_listening_socket.cpp
  windows/system/windows_new_file.cpp
  windows/system/windows_own_process.cpp
  windows/system/windows_process_memory.cpp
  windows/system/windows_process_signals.cpp
  windows/system/windows_process_surroundings.cpp
  windows/system/windows_program_file_name.cpp
  windows/system/windows_program_start.cpp
  windows/system/windows_random_source.cpp
  windows/system/windows_regular_file.cpp
  windows/system/windows_single_instance.cpp
  windows/system/windows_system_error_text.cpp
  windows/system/windows_thread_name.cpp
  windows/system/windows_update_script_host.cpp
  windows/system/windows_user_folders.cpp)
# The Windows system libraries the platform layer calls. Media Foundation's mfplat.dll is not
# among them: editions without it must still start the programs, so it is bound at run time
# (windows/encoder/mf_library.cpp); mfuuid and strmiids only hold its published identifiers.
set(VANTORINE_WINDOWS_SYSTEM_LIBRARIES bcrypt crypt32 iphlpapi user32 shell32 kernel32 d3d11 dxgi
  mfuuid strmiids ole32 oleaut32 runtimeobject uuid)

# The other system's folder: neither its sources nor its headers are built here.
if(WIN32)
  set(VANTORINE_PLATFORM_SOURCES ${VANTORINE_PLATFORM_SHARED_SOURCES}
    ${VANTORINE_PLATFORM_WINDOWS_SOURCES})
  set(VANTORINE_PLATFORM_OTHER_FOLDERS linux)
else()
  set(VANTORINE_PLATFORM_SOURCES ${VANTORINE_PLATFORM_SHARED_SOURCES}
    ${VANTORINE_PLATFORM_LINUX_SOURCES})
  set(VANTORINE_PLATFORM_OTHER_FOLDERS windows)
endif()
list(TRANSFORM VANTORINE_PLATFORM_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/)

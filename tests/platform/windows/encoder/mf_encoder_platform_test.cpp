// The encoder platform on Media Foundation's binding. Where the system has no mfplat.dll (the N
// editions without the Media Feature Pack, Windows Server without Media Foundation) every call
// of the platform fails with the loader's error and the hardware probe answers with that text,
// so the host offers JPEG pictures alone. A library without MFTEnum2 still enumerates the
// encoders; only the adapter-bound search is refused.

#include "platform/windows/encoder/mf_encoder_platform.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hevc_engine/hardware_probe.h"
#include "platform/doubles/fake_clock.h"
#include "platform/system_result.h"
#include "platform/threads.h"
#include "platform/windows/encoder/mf_library.h"

namespace vantorine::testing {
namespace {

using platform::windows::bind_media_foundation;
using platform::windows::LibraryLoader;
using platform::windows::MfLibrary;

const HRESULT kModuleNotFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

HMODULE WINAPI no_library(LPCWSTR, HANDLE, DWORD) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
FARPROC WINAPI no_function(HMODULE, LPCSTR) {
  ADD_FAILURE() << "a function was looked up in a library that did not load";
  return nullptr;
}

// This system's mfplat.dll as a system that predates MFTEnum2 has it.
FARPROC WINAPI without_adapter_enumeration(HMODULE library, LPCSTR name) {
  if (std::string(name) == "MFTEnum2") {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return GetProcAddress(library, name);
}

TEST(MfEncoderPlatform, WithoutMediaFoundationEveryCallFailsWithTheLoadersError) {
  const MfLibrary missing =
      bind_media_foundation(LibraryLoader{no_library, no_function, GetLastError});
  ASSERT_FALSE(missing.bound());
  auto platform = platform::windows::new_mf_encoder_platform(missing);

  auto started = platform->start_media();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, static_cast<std::uint32_t>(kModuleNotFound));
  EXPECT_FALSE(started.error().text.empty()) << "the system's message for the code";
  const std::string expected = platform::system_error_text(started.error());
  EXPECT_TRUE(expected.ends_with(" (0x8007007E)")) << expected;

  for (const std::optional<std::uint64_t> adapter :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0x1234)}) {
    auto found = platform->enumerate_video_encoders(adapter);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(platform::system_error_text(found.error()), expected);
  }
  auto type = platform->create_media_type();
  ASSERT_FALSE(type.ok());
  EXPECT_EQ(platform::system_error_text(type.error()), expected);
  platform->shutdown_media();  // nothing to shut down, and nothing is called

  // The probe, as the host and the desktop program ask it, for every graphics-card choice: the
  // start-up's system error text, which narrows the offered formats to JPEG.
  platform::FakeClock clock;
  HardwareProbeCache probe(*platform, platform::system_threads(), clock);
  for (const EncoderGpu choice : {EncoderGpu::Auto, EncoderGpu::Nvidia, EncoderGpu::Intel}) {
    auto answer = probe.result(choice);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(), expected);
  }
}

TEST(MfEncoderPlatform, WithoutTheAdapterEnumerationOnlyTheAdapterBoundSearchIsRefused) {
  const MfLibrary library = bind_media_foundation(
      LibraryLoader{LoadLibraryExW, without_adapter_enumeration, GetLastError});
  ASSERT_TRUE(library.bound());
  auto platform = platform::windows::new_mf_encoder_platform(library);
  ASSERT_TRUE(platform->initialize_com().ok());
  ASSERT_TRUE(platform->start_media().ok());
  {
    auto all = platform->enumerate_video_encoders(std::nullopt);
    EXPECT_TRUE(all.ok()) << platform::system_error_text(all.error());
    auto bound = platform->enumerate_video_encoders(std::uint64_t{0x1234});
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().code,
              static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)));
    auto type = platform->create_media_type();
    EXPECT_TRUE(type.ok());
  }
  platform->shutdown_media();
  platform->uninitialize_com();
}

}  // namespace
}  // namespace vantorine::testing

#include "platform/windows/encoder/mf_library.h"

#include <type_traits>

namespace vantorine::platform::windows {
namespace {

// Each slot has the type of the SDK's declaration (read, never linked against).
template <typename Slot, typename Declared>
constexpr bool kSameType = std::is_same_v<Slot, Declared>;
static_assert(kSameType<decltype(MfFunctions::startup), decltype(&MFStartup)>);
static_assert(kSameType<decltype(MfFunctions::shutdown), decltype(&MFShutdown)>);
static_assert(kSameType<decltype(MfFunctions::enumerate_transforms), decltype(&MFTEnumEx)>);
static_assert(kSameType<decltype(MfFunctions::create_attributes), decltype(&MFCreateAttributes)>);
static_assert(kSameType<decltype(MfFunctions::create_media_type), decltype(&MFCreateMediaType)>);
static_assert(kSameType<decltype(MfFunctions::create_sample), decltype(&MFCreateSample)>);
static_assert(
    kSameType<decltype(MfFunctions::create_memory_buffer), decltype(&MFCreateMemoryBuffer)>);
static_assert(
    kSameType<decltype(MfFunctions::create_2d_media_buffer), decltype(&MFCreate2DMediaBuffer)>);

// The loader's error as a failed result; a loader that failed without saying why still fails.
HRESULT loader_failure(const LibraryLoader& loader, DWORD fallback) {
  const DWORD code = loader.last_error();
  return HRESULT_FROM_WIN32(code != ERROR_SUCCESS ? code : fallback);
}

// Looks `name` up into `slot`; false (and `slot` left null) when the library lacks it.
template <typename Function>
bool look_up(const LibraryLoader& loader, HMODULE library, const char* name, Function& slot) {
  FARPROC found = loader.find_function(library, name);
  if (found == nullptr) return false;
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
  return true;
}

}  // namespace

MfLibrary bind_media_foundation(const LibraryLoader& loader) {
  MfLibrary library;
  HMODULE module = loader.load_library(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    library.error = loader_failure(loader, ERROR_MOD_NOT_FOUND);
    return library;
  }
  MfFunctions& f = library.functions;
  const bool complete = look_up(loader, module, "MFStartup", f.startup) &&
                        look_up(loader, module, "MFShutdown", f.shutdown) &&
                        look_up(loader, module, "MFTEnumEx", f.enumerate_transforms) &&
                        look_up(loader, module, "MFCreateAttributes", f.create_attributes) &&
                        look_up(loader, module, "MFCreateMediaType", f.create_media_type) &&
                        look_up(loader, module, "MFCreateSample", f.create_sample) &&
                        look_up(loader, module, "MFCreateMemoryBuffer", f.create_memory_buffer) &&
                        look_up(loader, module, "MFCreate2DMediaBuffer", f.create_2d_media_buffer);
  if (!complete) {
    library.error = loader_failure(loader, ERROR_PROC_NOT_FOUND);
    // A partial binding is no binding: nothing may be called through what was found.
    library.functions = MfFunctions{};
    return library;
  }
  (void)look_up(loader, module, "MFTEnum2", f.enumerate_transforms_with_attributes);
  return library;
}

const MfLibrary& media_foundation() {
  static const MfLibrary library =
      bind_media_foundation(LibraryLoader{LoadLibraryExW, GetProcAddress, GetLastError});
  return library;
}

}  // namespace vantorine::platform::windows

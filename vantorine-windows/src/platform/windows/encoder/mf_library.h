#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

namespace vantorine::platform::windows {

// The functions of Media Foundation's platform library (mfplat.dll) that the encoder uses,
// looked up at run time. The N and KN editions of Windows without the Media Feature Pack, and
// Windows Server without its Media Foundation feature, have no mfplat.dll: a program that
// imported it at load time would not start there at all, while bound here it starts, its
// encoder search fails with the loader's error, and pictures fall back to JPEG.
struct MfFunctions {
  HRESULT(WINAPI* startup)(ULONG version, DWORD flags) = nullptr;
  HRESULT(WINAPI* shutdown)() = nullptr;
  HRESULT(WINAPI* enumerate_transforms)
  (GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input_type,
   const MFT_REGISTER_TYPE_INFO* output_type, IMFActivate*** activations, UINT32* count) = nullptr;
  // MFTEnum2: Windows 10 1703 and later only. Null where the library lacks it; the rest of the
  // library is usable all the same.
  HRESULT(WINAPI* enumerate_transforms_with_attributes)
  (GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input_type,
   const MFT_REGISTER_TYPE_INFO* output_type, IMFAttributes* attributes, IMFActivate*** activations,
   UINT32* count) = nullptr;
  HRESULT(WINAPI* create_attributes)(IMFAttributes** attributes, UINT32 initial_size) = nullptr;
  HRESULT(WINAPI* create_media_type)(IMFMediaType** type) = nullptr;
  HRESULT(WINAPI* create_sample)(IMFSample** sample) = nullptr;
  HRESULT(WINAPI* create_memory_buffer)(DWORD max_length, IMFMediaBuffer** buffer) = nullptr;
  HRESULT(WINAPI* create_2d_media_buffer)
  (DWORD width, DWORD height, DWORD fourcc, BOOL bottom_up, IMFMediaBuffer** buffer) = nullptr;
};

// The loader calls the binding makes, so that a test can stand in for the system's loader.
struct LibraryLoader {
  HMODULE(WINAPI* load_library)(LPCWSTR name, HANDLE reserved, DWORD flags) = nullptr;
  FARPROC(WINAPI* find_function)(HMODULE library, LPCSTR name) = nullptr;
  DWORD(WINAPI* last_error)() = nullptr;
};

// The outcome of binding: `error` is S_OK and every function but the optional MFTEnum2 is set,
// or `error` is the loader's failure (HRESULT_FROM_WIN32 of its last error: ERROR_MOD_NOT_FOUND,
// 0x8007007E, for a missing library; ERROR_PROC_NOT_FOUND, 0x8007007F, for a missing function)
// and every function is null.
struct MfLibrary {
  HRESULT error = S_OK;
  MfFunctions functions;
  bool bound() const { return SUCCEEDED(error); }
};

// Loads mfplat.dll from the system folder only (a copy planted beside the program is never
// taken) and looks up each function of MfFunctions. The library stays loaded for good.
MfLibrary bind_media_foundation(const LibraryLoader& loader);

// The process's binding through the system's loader, made once on first use (safe to call from
// any thread) and kept for the rest of the process.
const MfLibrary& media_foundation();

}  // namespace vantorine::platform::windows

// Media Foundation's run-time binding, against a scripted loader: mfplat.dll asked for from the
// system folder alone and each function looked up in it; a missing library and each missing
// function fail the whole binding with the loader's own error and leave nothing to call; a
// library without MFTEnum2 is bound all the same. Then the process's binding on this system.

#include "platform/windows/encoder/mf_library.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_result.h"
#include "platform/windows/system/com_error.h"

namespace vantorine::testing {
namespace {

using platform::windows::bind_media_foundation;
using platform::windows::LibraryLoader;
using platform::windows::MfFunctions;
using platform::windows::MfLibrary;

// The loader's script and record. The loader's calls are plain functions, so the double reaches
// its state through one pointer, which each test sets for its own binding.
struct ScriptedLoader {
  bool has_library = true;
  DWORD load_error = ERROR_MOD_NOT_FOUND;
  std::set<std::string> lacking;

  std::vector<std::pair<std::wstring, DWORD>> loads;
  std::vector<std::string> looked_up;
  DWORD last_error = ERROR_SUCCESS;
};
ScriptedLoader* loader_state = nullptr;

// Stands for every function the scripted library has: a binding only looks its functions up,
// it never calls one.
int library_calls = 0;
void WINAPI library_function() {
  ++library_calls;
}
const HMODULE kScriptedModule = reinterpret_cast<HMODULE>(std::uintptr_t{0x10000});

HMODULE WINAPI scripted_load(LPCWSTR name, HANDLE, DWORD flags) {
  loader_state->loads.emplace_back(name, flags);
  if (!loader_state->has_library) {
    loader_state->last_error = loader_state->load_error;
    return nullptr;
  }
  return kScriptedModule;
}

FARPROC WINAPI scripted_find(HMODULE module, LPCSTR name) {
  loader_state->looked_up.emplace_back(name);
  if (module != kScriptedModule || loader_state->lacking.count(name) > 0) {
    loader_state->last_error = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(&library_function);
}

DWORD WINAPI scripted_last_error() {
  return loader_state->last_error;
}

MfLibrary bind_with(ScriptedLoader& script) {
  loader_state = &script;
  library_calls = 0;
  MfLibrary library =
      bind_media_foundation(LibraryLoader{scripted_load, scripted_find, scripted_last_error});
  loader_state = nullptr;
  return library;
}

// Every slot of the table by the name it is looked up under.
std::vector<std::pair<std::string, const void*>> slots(const MfFunctions& f) {
  const auto address = [](auto function) { return reinterpret_cast<const void*>(function); };
  return {{"MFStartup", address(f.startup)},
          {"MFShutdown", address(f.shutdown)},
          {"MFTEnumEx", address(f.enumerate_transforms)},
          {"MFTEnum2", address(f.enumerate_transforms_with_attributes)},
          {"MFCreateAttributes", address(f.create_attributes)},
          {"MFCreateMediaType", address(f.create_media_type)},
          {"MFCreateSample", address(f.create_sample)},
          {"MFCreateMemoryBuffer", address(f.create_memory_buffer)},
          {"MFCreate2DMediaBuffer", address(f.create_2d_media_buffer)}};
}

void expect_nothing_to_call(const MfLibrary& library) {
  for (const auto& [name, slot] : slots(library.functions)) {
    EXPECT_EQ(slot, nullptr) << name << " is left callable in a failed binding";
  }
}

// What the encoder's start-up reports: the system's message and the code.
std::string error_text(HRESULT code) {
  return platform::system_error_text(platform::windows::com_error(code));
}

TEST(MfLibrary, BindsEveryFunctionFromTheSystemFolderWithoutCallingAny) {
  ScriptedLoader script;
  const MfLibrary library = bind_with(script);
  ASSERT_TRUE(library.bound());
  EXPECT_EQ(library.error, S_OK);
  const std::vector<std::pair<std::wstring, DWORD>> loads = {
      {L"mfplat.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}};
  EXPECT_EQ(script.loads, loads);
  for (const auto& [name, slot] : slots(library.functions)) {
    EXPECT_EQ(slot, reinterpret_cast<const void*>(&library_function)) << name;
    EXPECT_EQ(std::count(script.looked_up.begin(), script.looked_up.end(), name), 1) << name;
  }
  EXPECT_EQ(script.looked_up.size(), slots(library.functions).size());
  EXPECT_EQ(library_calls, 0);
}

TEST(MfLibrary, AMissingLibraryFailsWithTheLoadersErrorAndLooksNothingUp) {
  struct Case {
    DWORD load_error;
    HRESULT expected;
    const char* code;
  };
  const Case cases[] = {
      {ERROR_MOD_NOT_FOUND, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "(0x8007007E)"},
      // A library of another architecture in the system folder: the loader's own reason.
      {ERROR_BAD_EXE_FORMAT, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "(0x800700C1)"},
      // A loader that fails without saying why still fails, as a missing library.
      {ERROR_SUCCESS, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "(0x8007007E)"},
  };
  for (const Case& c : cases) {
    ScriptedLoader script;
    script.has_library = false;
    script.load_error = c.load_error;
    const MfLibrary library = bind_with(script);
    EXPECT_FALSE(library.bound()) << c.code;
    EXPECT_EQ(library.error, c.expected) << c.code;
    EXPECT_TRUE(script.looked_up.empty()) << c.code;
    expect_nothing_to_call(library);
    const std::string text = error_text(library.error);
    EXPECT_TRUE(text.ends_with(c.code)) << text;
    EXPECT_GT(text.size(), std::string(c.code).size() + 1) << "the system's message is missing";
  }
}

TEST(MfLibrary, EachMissingFunctionFailsTheWholeBindingWithTheLoadersError) {
  for (const char* name :
       {"MFStartup", "MFShutdown", "MFTEnumEx", "MFCreateAttributes", "MFCreateMediaType",
        "MFCreateSample", "MFCreateMemoryBuffer", "MFCreate2DMediaBuffer"}) {
    ScriptedLoader script;
    script.lacking = {name};
    const MfLibrary library = bind_with(script);
    EXPECT_FALSE(library.bound()) << name;
    EXPECT_EQ(library.error, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) << name;
    expect_nothing_to_call(library);
    EXPECT_TRUE(error_text(library.error).ends_with(" (0x8007007F)")) << name;
    EXPECT_EQ(library_calls, 0);
  }
}

TEST(MfLibrary, ALibraryWithoutTheAdapterEnumerationIsBoundWithoutIt) {
  ScriptedLoader script;
  script.lacking = {"MFTEnum2"};
  const MfLibrary library = bind_with(script);
  ASSERT_TRUE(library.bound());
  EXPECT_EQ(library.error, S_OK);
  for (const auto& [name, slot] : slots(library.functions)) {
    EXPECT_EQ(slot == nullptr, name == "MFTEnum2") << name;
  }
}

TEST(MfLibrary, TheProcessBindingIsMadeOnceAndFindsThisSystemsLibrary) {
  const MfLibrary& library = platform::windows::media_foundation();
  ASSERT_TRUE(library.bound()) << error_text(library.error);
  EXPECT_EQ(&platform::windows::media_foundation(), &library);
  // This system's mfplat.dll has the adapter enumeration too.
  for (const auto& [name, slot] : slots(library.functions)) EXPECT_NE(slot, nullptr) << name;
  // The very module that a load from the system folder gives.
  HMODULE system_copy = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(system_copy, nullptr);
  EXPECT_EQ(reinterpret_cast<const void*>(library.functions.startup),
            reinterpret_cast<const void*>(GetProcAddress(system_copy, "MFStartup")));
  FreeLibrary(system_copy);
}

}  // namespace
}  // namespace vantorine::testing

/*
 * Starts Windows Graphics Capture of one monitor on its own thread and returns a session that can
 * stop it. start_wgc_capture starts the thread and waits on a promise for the start result. The
 * thread builds the device, item, frame pool and session in open_capture, reports the result, then
 * runs the frame loop until halted and stores the loop's status in the shared state. Stopping
 * posts WM_QUIT to the thread id the thread recorded. A failed start joins the thread before its
 * error is returned.
 */
#include "platform/windows/capture/wgc_capture_session.h"

#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>

#include "platform/capture_thread_session.h"
#include "platform/clock.h"
#include "platform/system_result.h"
#include "platform/threads.h"
#include "platform/windows/capture/wgc_frame_loop.h"
#include "platform/windows/capture/wgc_runtime.h"
#include "platform/windows/capture/wgc_session_settings.h"
#include "platform/windows/system/com_apartment.h"
#include "platform/windows/system/com_error.h"
#include "platform/windows/system/com_ptr.h"
#include "platform/windows/system/wgc_abi.h"

namespace vantorine::platform::windows {
namespace {

// A failed step of the start, as the wrapper's error: the step names the call.
SystemError start_error(const char* step, HRESULT result) {
  // For example, a failed StartCapture gives "StartCapture: " followed by the system text. The
  // detail gets the bare text when com_error left it empty.
  SystemError error = com_error(result);
  const std::string described = system_error_text(error);
  error.text = std::string(step) + ": " + described;
  if (error.detail.empty()) error.detail = described;
  return error;
}

struct SessionShared : CaptureThreadState {
  // Zero until the capture thread stores its id, and post_quit posts nothing while it is zero.
  std::atomic<DWORD> thread_id{0};
};

// Wakes the capture thread out of its message wait once the halt flag is set. The thread's queue
// exists before the start is reported; a post can still fail while the system has not finished
// setting the thread up, so it is tried again while the thread lives.
void post_quit(SessionShared& shared) {
  const DWORD id = shared.thread_id.load();
  // The post is retried only while it fails with ERROR_INVALID_THREAD_ID and the thread has not
  // finished. A success or any other failure ends the loop.
  while (id != 0 && !PostThreadMessageW(id, WM_QUIT, 0, 0) &&
         GetLastError() == ERROR_INVALID_THREAD_ID && !shared.finished.load()) {
    // Gives up the processor between tries instead of spinning.
    SwitchToThread();
  }
}

void close_object(IUnknown* object) {
  if (object == nullptr) return;
  ComPtr<abi::IClosable> closable;
  // Runtime objects that support IClosable are closed. Others are only released when their
  // pointers go.
  if (SUCCEEDED(object->QueryInterface(abi::IID_IClosable, closable.put_void())) && closable) {
    closable->Close();
  }
}

// Everything the capture holds, released in reverse order of declaration.
struct CaptureObjects {
  // Declared first so it is released last, after every object made inside the apartment.
  ComApartment apartment;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<abi::IGraphicsCaptureItemInterop> item_factory;
  ComPtr<abi::IDirect3D11CaptureFramePoolStatics2> pool_factory;
  ComPtr<abi::IDirect3DDevice> runtime_device;
  ComPtr<abi::IGraphicsCaptureItem> item;
  ComPtr<abi::IDirect3D11CaptureFramePool> pool;
  ComPtr<abi::IGraphicsCaptureSession> session;
  // The item's size at the start. It sizes the pool and is passed on to the frame loop.
  abi::SizeInt32 pool_size{0, 0};

  ~CaptureObjects() {
    // The session is closed before the pool it came from, and the members are released after that.
    close_object(session.get());
    close_object(pool.get());
  }
};

// Builds the session up to its start. Nothing is captured yet when this returns.
CaptureStart open_capture(const CaptureSettings& settings, CaptureObjects& objects) {
  auto apartment = ComApartment::enter();
  if (!apartment.ok()) {
    SystemError error = apartment.error();
    // The apartment's code is reported as the HRESULT of CoInitializeEx.
    return start_error("CoInitializeEx(MTA)", static_cast<HRESULT>(error.code));
  }
  objects.apartment = std::move(apartment.value());

  // Highest level first, so the device gets the first level in this list that the hardware
  // supports.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                      D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  // With no adapter given and the hardware driver type, the system's default adapter is used.
  HRESULT result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                     D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                                     static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION,
                                     objects.device.put(), nullptr, objects.context.put());
  if (FAILED(result)) return start_error("D3D11CreateDevice", result);
  if (!objects.device || !objects.context) return start_error("D3D11CreateDevice", E_POINTER);

  // The factories first: a system without the capture classes refuses here, before the
  // Direct3D interop that Wine only has as an aborting stub.
  result = activation_factory(abi::kGraphicsCaptureItemClass, abi::IID_IGraphicsCaptureItemInterop,
                              objects.item_factory);
  if (FAILED(result)) return start_error("RoGetActivationFactory(GraphicsCaptureItem)", result);
  if (!objects.item_factory) {
    return start_error("RoGetActivationFactory(GraphicsCaptureItem)", E_POINTER);
  }
  result = activation_factory(abi::kCaptureFramePoolClass,
                              abi::IID_IDirect3D11CaptureFramePoolStatics2, objects.pool_factory);
  if (FAILED(result)) {
    return start_error("RoGetActivationFactory(Direct3D11CaptureFramePool)", result);
  }
  if (!objects.pool_factory) {
    return start_error("RoGetActivationFactory(Direct3D11CaptureFramePool)", E_POINTER);
  }

  // Looked up at run time: older systems lack the export, and the program must still start.
  HMODULE d3d11 = GetModuleHandleW(L"d3d11.dll");
  // d3d11.dll is already loaded because D3D11CreateDevice ran, so the lookup by handle loads
  // nothing. A missing export fails as ERROR_PROC_NOT_FOUND.
  auto create_device =
      d3d11 == nullptr
          ? nullptr
          : reinterpret_cast<abi::CreateDirect3D11DeviceFromDxgiDevice>(reinterpret_cast<void*>(
                GetProcAddress(d3d11, "CreateDirect3D11DeviceFromDXGIDevice")));
  if (create_device == nullptr) {
    return start_error("CreateDirect3D11DeviceFromDXGIDevice",
                       HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  }
  ComPtr<IDXGIDevice> dxgi_device;
  result = objects.device.query(IID_IDXGIDevice, dxgi_device);
  if (FAILED(result)) return start_error("cast IDXGIDevice", result);
  ComPtr<IInspectable> inspectable;
  // The interop wraps the DXGI device as a runtime device, which is the form of the device the
  // frame pool takes.
  result = create_device(dxgi_device.get(), inspectable.put());
  if (FAILED(result)) return start_error("CreateDirect3D11DeviceFromDXGIDevice", result);
  result = inspectable.query(abi::IID_IDirect3DDevice, objects.runtime_device);
  if (FAILED(result)) return start_error("cast IDirect3DDevice", result);

  const POINT origin{settings.monitor.x, settings.monitor.y};
  // A point outside every monitor fails here instead of falling back to the nearest monitor.
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) {
    return start_error("MonitorFromPoint", HRESULT_FROM_WIN32(ERROR_INVALID_MONITOR_HANDLE));
  }
  result = objects.item_factory->CreateForMonitor(monitor, abi::IID_IGraphicsCaptureItem,
                                                  objects.item.put_void());
  if (FAILED(result)) return start_error("CreateForMonitor", result);
  if (!objects.item) return start_error("CreateForMonitor", E_POINTER);
  // The pool is sized to the monitor's size as the item reports it now.
  result = objects.item->get_Size(&objects.pool_size);
  if (FAILED(result)) return start_error("GraphicsCaptureItem.Size", result);

  // A free-threaded pool with one buffer delivers frames without needing a dispatcher queue on
  // this thread.
  result = objects.pool_factory->CreateFreeThreaded(objects.runtime_device.get(),
                                                    abi::B8G8R8A8UIntNormalized, 1,
                                                    objects.pool_size, objects.pool.put());
  if (FAILED(result)) return start_error("Direct3D11CaptureFramePool.CreateFreeThreaded", result);
  if (!objects.pool) return start_error("Direct3D11CaptureFramePool.CreateFreeThreaded", E_POINTER);
  result = objects.pool->CreateCaptureSession(objects.item.get(), objects.session.put());
  if (FAILED(result)) return start_error("CreateCaptureSession", result);
  if (!objects.session) return start_error("CreateCaptureSession", E_POINTER);

  if (auto refused = apply_wgc_settings(objects.session.get(), settings)) {
    // A setting the system will not accept ends the start with that refusal, before anything is
    // captured.
    return OptionRefused{*refused};
  }
  result = objects.session->StartCapture();
  if (FAILED(result)) return start_error("StartCapture", result);
  // Success is an empty session pointer, and start_wgc_capture puts the thread's session into it.
  return std::unique_ptr<CaptureSession>();
}

void capture_thread(const CaptureSettings& settings, const FrameCallback& on_frame,
                    SessionShared& shared, std::promise<CaptureStart>& started) {
  // The thread's message queue exists from here on, so WM_QUIT can reach it.
  MSG message;
  // Peeking creates the queue. The id is published only after that, so post_quit never targets a
  // thread without a queue.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  shared.thread_id.store(GetCurrentThreadId());

  CaptureObjects objects;
  // The objects live on this thread's stack, so they are made and released on the thread that
  // entered the apartment.
  CaptureStart opened = open_capture(settings, objects);
  const bool ok = std::holds_alternative<std::unique_ptr<CaptureSession>>(opened);
  // The result is reported before the loop starts, so the starter waits only for the start and not
  // for the capture.
  started.set_value(std::move(opened));
  // On failure the objects are released here and the thread ends; start_wgc_capture's join waits
  // for that.
  if (!ok) return;
  WgcFrameSource source{objects.device.get(), objects.context.get(), objects.pool.get(),
                        objects.runtime_device.get(), objects.pool_size};
  // The loop runs until the halt flag is set, and its status becomes the session's result.
  Status result = run_wgc_frame_loop(source, settings.fps, system_clock(), on_frame,
                                     [&shared] { return shared.halted(); });
  // The status is written under the shared mutex.
  std::lock_guard lock(shared.mutex);
  shared.result = std::move(result);
}

}  // namespace

CaptureStart start_wgc_capture(const CaptureSettings& settings, FrameCallback on_frame) {
  // The state and the promise are shared with the thread, so they stay alive whichever side
  // finishes first.
  auto shared = std::make_shared<SessionShared>();
  auto started = std::make_shared<std::promise<CaptureStart>>();
  auto outcome = started->get_future();
  auto thread = system_threads().start("wgc-capture",
                                       [settings, on_frame = std::move(on_frame), shared, started] {
                                         capture_thread(settings, on_frame, *shared, *started);
                                         // Set after capture_thread returns, which ends
                                         // post_quit's retries.
                                         shared->finished.store(true);
                                       });
  if (!thread.ok()) {
    // The starter's reason goes into both text and detail, under E_FAIL.
    return SystemError{static_cast<std::uint32_t>(E_FAIL), thread.error_text(),
                       thread.error_text()};
  }
  // This text is kept when the thread ends without reporting, which makes get() throw
  // future_error.
  CaptureStart result = SystemError{static_cast<std::uint32_t>(E_FAIL), "capture thread failed",
                                    "capture thread failed"};
  try {
    result = outcome.get();
  } catch (const std::future_error&) {
    // The thread failed before it reported; `result` says so.
  }
  if (auto* session = std::get_if<std::unique_ptr<CaptureSession>>(&result)) {
    *session = std::make_unique<CaptureThreadSession>(shared, std::move(thread.value()),
                                                      [shared] { post_quit(*shared); });
    return result;
  }
  (void)thread.value()->join();
  return result;
}

}  // namespace vantorine::platform::windows

/*
 * Captures one monitor with the system's graphics capture, on a thread of its own.
 * start_wgc_capture starts that thread and blocks until the thread reports, through a promise,
 * whether the session opened. The thread builds the Direct3D device, the capture item, a
 * one-buffer frame pool and the session, then runs the frame loop until it is halted or receives
 * WM_QUIT. The returned session and the thread share a SessionShared. stop sets its halt flag,
 * posts WM_QUIT, joins the thread and reads the loop's result from it. The caller's callback
 * receives frames on the capture thread.
 */
#include "platform/windows/wgc_capture_session.h"

#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include "platform/system_result.h"
#include "platform/threads.h"
#include "platform/windows/com_apartment.h"
#include "platform/windows/com_error.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/d3d11_captured_frame.h"
#include "platform/windows/wgc_abi.h"
#include "platform/windows/wgc_runtime.h"
#include "platform/windows/wgc_session_settings.h"

namespace vantorine::platform::windows {
namespace {

using Clock = std::chrono::steady_clock;

// How long the thread waits for window messages between two looks at the frame pool. The pool
// holds one buffer, so a frame that waits here holds back the next one at most this long.
constexpr DWORD kPollMilliseconds = 1;

// A failed step of the start, as the wrapper's error: the step names the call.
SystemError start_error(const char* step, HRESULT result) {
  // com_error gives the code and texts, and the step's name is put in front of the text, as in
  // "StartCapture: <system text>". The bare description fills the detail only when the error had
  // none.
  SystemError error = com_error(result);
  const std::string described = system_error_text(error);
  error.text = std::string(step) + ": " + described;
  if (error.detail.empty()) error.detail = described;
  return error;
}

// Both the thread and the session hold this through a shared_ptr, so it lives as long as either of
// them. The mutex guards halt and result, while finished and thread_id are atomics read without
// it. thread_id stays 0 until the thread's message queue exists.
struct SessionShared {
  std::mutex mutex;
  bool halt = false;
  std::atomic<bool> finished{false};
  std::atomic<DWORD> thread_id{0};
  Status result;
};

// Read under the mutex once on each turn of the frame loop, after the pending messages are
// handled.
bool halted(SessionShared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.halt;
}

class WgcCaptureSession final : public CaptureSession {
 public:
  WgcCaptureSession(std::shared_ptr<SessionShared> shared, std::unique_ptr<JoinHandle> thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  // Destruction stops and joins the thread, so the capture thread never runs past the session's
  // end.
  ~WgcCaptureSession() override { (void)stop(); }

  bool has_thread() const override { return thread_ != nullptr; }
  bool finished() const override { return shared_->finished.load(); }

  Status stop() override {
    // After the first stop, thread_ is null, so each later call returns the same stored status
    // without joining again.
    if (!thread_) return stopped_;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->halt = true;
    }
    // The thread's queue exists before the start is reported; a post can still fail while the
    // system has not finished setting the thread up, so it is tried again while it lives.
    const DWORD id = shared_->thread_id.load();
    // An id of 0 skips the post, and the loop then ends through the halt flag. Otherwise the post
    // is retried only while it fails with an invalid thread id and the thread has not finished.
    while (id != 0 && !PostThreadMessageW(id, WM_QUIT, 0, 0) &&
           GetLastError() == ERROR_INVALID_THREAD_ID && !shared_->finished.load()) {
      SwitchToThread();
    }
    // A join that reports an abnormal end gives "capture thread failed" in place of the loop's own
    // status.
    const bool normal = thread_->join();
    thread_.reset();
    std::lock_guard lock(shared_->mutex);
    stopped_ = normal ? shared_->result : Status(make_error("capture thread failed"));
    return stopped_;
  }

 private:
  std::shared_ptr<SessionShared> shared_;
  std::unique_ptr<JoinHandle> thread_;
  Status stopped_;
};

// Close is called on any object that offers IClosable; null, and objects without that interface,
// are skipped.
void close_object(IUnknown* object) {
  if (object == nullptr) return;
  ComPtr<abi::IClosable> closable;
  if (SUCCEEDED(object->QueryInterface(abi::IID_IClosable, closable.put_void())) && closable) {
    closable->Close();
  }
}

// Everything the capture holds, released in reverse order of declaration.
struct CaptureObjects {
  // Declared first, so it is released last, after every COM object below.
  ComApartment apartment;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<abi::IGraphicsCaptureItemInterop> item_factory;
  ComPtr<abi::IDirect3D11CaptureFramePoolStatics2> pool_factory;
  ComPtr<abi::IDirect3DDevice> runtime_device;
  ComPtr<abi::IGraphicsCaptureItem> item;
  ComPtr<abi::IDirect3D11CaptureFramePool> pool;
  ComPtr<abi::IGraphicsCaptureSession> session;
  // The size the pool was made for. The loop compares each frame's content size with it and
  // recreates the pool when the two differ.
  abi::SizeInt32 pool_size{0, 0};

  // The session is closed before the pool, and both before any member releases its reference.
  ~CaptureObjects() {
    close_object(session.get());
    close_object(pool.get());
  }
};

// Builds the session up to its start. Nothing is captured yet when this returns.
CaptureStart open_capture(const CaptureSettings& settings, CaptureObjects& objects) {
  // The thread enters the multithreaded apartment and stays in it as long as the objects live.
  auto apartment = ComApartment::enter();
  if (!apartment.ok()) {
    SystemError error = apartment.error();
    return start_error("CoInitializeEx(MTA)", static_cast<HRESULT>(error.code));
  }
  objects.apartment = std::move(apartment.value());

  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                      D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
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
  // The runtime device wraps the same DXGI device, so the pool's textures belong to objects.device
  // and can be copied with objects.context.
  result = create_device(dxgi_device.get(), inspectable.put());
  if (FAILED(result)) return start_error("CreateDirect3D11DeviceFromDXGIDevice", result);
  result = inspectable.query(abi::IID_IDirect3DDevice, objects.runtime_device);
  if (FAILED(result)) return start_error("cast IDirect3DDevice", result);

  const POINT origin{settings.monitor.x, settings.monitor.y};
  // The monitor is the one that holds the settings' origin point; a point on no monitor fails
  // instead of falling back to the nearest monitor.
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) {
    return start_error("MonitorFromPoint", HRESULT_FROM_WIN32(ERROR_INVALID_MONITOR_HANDLE));
  }
  result = objects.item_factory->CreateForMonitor(monitor, abi::IID_IGraphicsCaptureItem,
                                                  objects.item.put_void());
  if (FAILED(result)) return start_error("CreateForMonitor", result);
  if (!objects.item) return start_error("CreateForMonitor", E_POINTER);
  result = objects.item->get_Size(&objects.pool_size);
  if (FAILED(result)) return start_error("GraphicsCaptureItem.Size", result);

  // A free-threaded pool with a single buffer, sized to the item as it is now; the loop polls it
  // with TryGetNextFrame.
  result = objects.pool_factory->CreateFreeThreaded(objects.runtime_device.get(),
                                                    abi::B8G8R8A8UIntNormalized, 1,
                                                    objects.pool_size, objects.pool.put());
  if (FAILED(result)) return start_error("Direct3D11CaptureFramePool.CreateFreeThreaded", result);
  if (!objects.pool) return start_error("Direct3D11CaptureFramePool.CreateFreeThreaded", E_POINTER);
  result = objects.pool->CreateCaptureSession(objects.item.get(), objects.session.put());
  if (FAILED(result)) return start_error("CreateCaptureSession", result);
  if (!objects.session) return start_error("CreateCaptureSession", E_POINTER);

  // A setting the system refuses ends the start with OptionRefused before any capture begins.
  if (auto refused = apply_wgc_settings(objects.session.get(), settings)) {
    return OptionRefused{*refused};
  }
  result = objects.session->StartCapture();
  if (FAILED(result)) return start_error("StartCapture", result);
  // An empty session pointer marks success; start_wgc_capture replaces it with the real session.
  return std::unique_ptr<CaptureSession>();
}

// The texture behind a frame of the pool.
HRESULT frame_texture(abi::IDirect3D11CaptureFrame* frame, ComPtr<ID3D11Texture2D>& texture) {
  ComPtr<IInspectable> surface;
  HRESULT result = frame->get_Surface(surface.put());
  if (FAILED(result)) return result;
  if (!surface) return E_POINTER;
  ComPtr<abi::IDirect3DDxgiInterfaceAccess> access;
  result = surface.query(abi::IID_IDirect3DDxgiInterfaceAccess, access);
  if (FAILED(result)) return result;
  return access->GetInterface(IID_ID3D11Texture2D, texture.put_void());
}

// The frame loop. Frames come only when the screen changed; a frame that the handler leaves
// unread is kept (copied out of the pool, whose one buffer must go back) and offered again one
// interval later unless a newer one came; while nothing changes, an `unchanged` frame about
// once per interval tells the handler that its last picture still holds.
Status run_capture_loop(const CaptureSettings& settings, const FrameCallback& on_frame,
                        CaptureObjects& objects, SessionShared& shared) {
  // For example, an fps of 30 gives 33,333,333 ns, and an fps of 0 is treated as 1, so one frame
  // per second.
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(settings.fps, 1u));
  ComPtr<ID3D11Texture2D> held;
  // held_pending means that held has a copy the handler has not read yet. The shown size is that
  // of the last picture read, which unchanged frames repeat.
  bool held_pending = false;
  std::uint32_t held_width = 0;
  std::uint32_t held_height = 0;
  std::optional<Clock::time_point> last_offer;
  bool last_read = false;
  std::uint32_t shown_width = 0;
  std::uint32_t shown_height = 0;

  auto offer = [&](ID3D11Texture2D* texture, std::uint32_t width, std::uint32_t height) {
    D3d11CapturedFrame frame(objects.device.get(), objects.context.get(), texture, width, height,
                             PixelFormat::Bgra8);
    on_frame(frame);
    last_offer = Clock::now();
    // An offer updates last_offer whether or not it is read, so an unread frame also waits a full
    // interval before it is offered again.
    last_read = frame.read();
    if (last_read) {
      shown_width = width;
      shown_height = height;
    }
    return last_read;
  };

  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT, posted by stop, ends the loop with success; other messages are dispatched here,
      // on the capture thread.
      if (message.message == WM_QUIT) return {};
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (halted(shared)) return {};

    ComPtr<abi::IDirect3D11CaptureFrame> frame;
    HRESULT result = objects.pool->TryGetNextFrame(frame.put());
    // Any failure of the pool ends the loop with that error, which stop later returns.
    if (FAILED(result)) return make_error(system_error_text(com_error(result)));
    const Clock::time_point now = Clock::now();
    if (frame) {
      abi::SizeInt32 content{0, 0};
      result = frame->get_ContentSize(&content);
      if (FAILED(result)) return make_error(system_error_text(com_error(result)));
      // On a size change the held frame is discarded, since it has the old size, and the pool is
      // recreated at the new size.
      if (content.Width != objects.pool_size.Width || content.Height != objects.pool_size.Height) {
        // The frame that shows the change is dropped; the next one has the new size.
        frame.reset();
        held.reset();
        held_pending = false;
        objects.pool_size = content;
        result = objects.pool->Recreate(objects.runtime_device.get(), abi::B8G8R8A8UIntNormalized,
                                        1, content);
        if (FAILED(result)) return make_error(system_error_text(com_error(result)));
        continue;
      }
      ComPtr<ID3D11Texture2D> texture;
      result = frame_texture(frame.get(), texture);
      if (FAILED(result)) return make_error(system_error_text(com_error(result)));
      const auto width = static_cast<std::uint32_t>(content.Width);
      const auto height = static_cast<std::uint32_t>(content.Height);
      // The first frame is always due; later ones are due only after a whole interval since the
      // last offer. At 30 fps, a frame 20 ms after an offer is copied and held.
      const bool due = !last_offer || now - *last_offer >= interval;
      if (due && offer(texture.get(), width, height)) {
        held_pending = false;
        // Once the frame is read nothing needs holding, and the pool is tried again at once.
        continue;
      }
      // Unread or too soon: kept for a later offer.
      D3D11_TEXTURE2D_DESC desc{};
      texture->GetDesc(&desc);
      D3D11_TEXTURE2D_DESC held_desc{};
      if (held) held->GetDesc(&held_desc);
      // The held texture is reused while its size and format match. Otherwise a plain
      // default-usage texture is made from the frame's description, with its flags cleared, as the
      // target of the copy.
      if (!held || held_desc.Width != desc.Width || held_desc.Height != desc.Height ||
          held_desc.Format != desc.Format) {
        desc.MiscFlags = 0;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = 0;
        desc.Usage = D3D11_USAGE_DEFAULT;
        result = objects.device->CreateTexture2D(&desc, nullptr, held.put());
        if (FAILED(result)) return make_error(system_error_text(com_error(result)));
      }
      // The copy lets the frame's pool buffer go back when frame is released; only the newest
      // unread frame is kept.
      objects.context->CopyResource(held.get(), texture.get());
      held_pending = true;
      held_width = width;
      held_height = height;
    } else if (last_offer && now - *last_offer >= interval) {
      if (held_pending) {
        if (offer(held.get(), held_width, held_height)) held_pending = false;
      } else if (last_read) {
        D3d11CapturedFrame still(objects.device.get(), objects.context.get(), nullptr, shown_width,
                                 shown_height, PixelFormat::Bgra8, true);
        on_frame(still);
        last_offer = now;
      }
    }
    // After a frame the pool is tried again at once; otherwise the thread waits up to
    // kPollMilliseconds, or until a message arrives.
    if (frame) continue;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMilliseconds, QS_ALLINPUT);
  }
}

void capture_thread(const CaptureSettings& settings, const FrameCallback& on_frame,
                    SessionShared& shared, std::promise<CaptureStart>& started) {
  // The thread's message queue exists from here on, so WM_QUIT can reach it.
  MSG message;
  // This peek creates the thread's message queue, and the id is published only afterwards, so
  // stop's post can reach a queue.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  shared.thread_id.store(GetCurrentThreadId());

  CaptureObjects objects;
  CaptureStart opened = open_capture(settings, objects);
  const bool ok = std::holds_alternative<std::unique_ptr<CaptureSession>>(opened);
  // The start is reported before the loop runs, so start_wgc_capture returns while the capture
  // goes on. A failed start returns here, and the objects are released.
  started.set_value(std::move(opened));
  if (!ok) return;
  Status result = run_capture_loop(settings, on_frame, objects, shared);
  // Stored under the mutex; stop reads it after the join.
  std::lock_guard lock(shared.mutex);
  shared.result = std::move(result);
}

}  // namespace

CaptureStart start_wgc_capture(const CaptureSettings& settings, FrameCallback on_frame) {
  auto shared = std::make_shared<SessionShared>();
  // The promise and the shared state are shared_ptrs copied into the thread's function, so neither
  // depends on this function's locals.
  auto started = std::make_shared<std::promise<CaptureStart>>();
  auto outcome = started->get_future();
  auto thread = system_threads().start("wgc-capture",
                                       [settings, on_frame = std::move(on_frame), shared, started] {
                                         capture_thread(settings, on_frame, *shared, *started);
                                         // Set only after capture_thread has returned and its
                                         // objects are released; it ends stop's retry loop.
                                         shared->finished.store(true);
                                       });
  // A thread that could not start gives E_FAIL, with the thread library's text as both text and
  // detail.
  if (!thread.ok()) {
    return SystemError{static_cast<std::uint32_t>(E_FAIL), thread.error_text(),
                       thread.error_text()};
  }
  CaptureStart result = SystemError{static_cast<std::uint32_t>(E_FAIL), "capture thread failed",
                                    "capture thread failed"};
  try {
    result = outcome.get();
  } catch (const std::future_error&) {
    // The thread failed before it reported; `result` says so.
  }
  // On success the thread passes to the new session, which joins it in stop. On any other outcome
  // the thread is returning or has returned, and it is joined here before the error is returned.
  if (auto* session = std::get_if<std::unique_ptr<CaptureSession>>(&result)) {
    *session = std::make_unique<WgcCaptureSession>(shared, std::move(thread.value()));
    return result;
  }
  (void)thread.value()->join();
  return result;
}

}  // namespace vantorine::platform::windows

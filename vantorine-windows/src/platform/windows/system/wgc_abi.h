#pragma once

// The few Windows Runtime interfaces that the screen capture calls through their binary
// interface: MinGW-w64 ships no headers for Windows.Graphics.Capture, its Direct3D interop or
// ApiInformation. Each is declared as the system publishes it: its interface identifier and
// its methods in vtable order after those of its base (IUnknown or IInspectable, whose own
// three methods come first). Only the methods that are called need correct signatures, but
// every slot before them must be present, so each interface is declared whole.

#include <d3d11.h>
#include <dxgi.h>
#include <inspectable.h>
#include <windows.h>
#include <winstring.h>

namespace vantorine::platform::windows::abi {

struct SizeInt32 {
  INT32 Width;
  INT32 Height;
};

// 100-nanosecond units.
struct TimeSpan {
  INT64 Duration;
};

struct EventToken {
  INT64 value;
};

// Windows.Graphics.DirectX.DirectXPixelFormat (the DXGI numbers).
enum DirectXPixelFormat : INT32 { B8G8R8A8UIntNormalized = 87 };

// Windows.Graphics.Capture.GraphicsCaptureDirtyRegionMode.
enum GraphicsCaptureDirtyRegionMode : INT32 { ReportOnly = 0, ReportAndRender = 1 };

// {82BA7092-4C88-427D-A7BC-16DD93FEB67E}
inline constexpr GUID IID_IRestrictedErrorInfo = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};
struct IRestrictedErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

// Windows.Foundation.IClosable {30D5A829-7FA4-4026-83BB-D75BAE4EA99E}
inline constexpr GUID IID_IClosable = {
    0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};
struct IClosable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Foundation.Metadata.IApiInformationStatics {997439FE-F681-4A11-B416-C13A47E8BA36},
// the factory of the runtime class "Windows.Foundation.Metadata.ApiInformation".
inline constexpr GUID IID_IApiInformationStatics = {
    0x997439FE, 0xF681, 0x4A11, {0xB4, 0x16, 0xC1, 0x3A, 0x47, 0xE8, 0xBA, 0x36}};
struct IApiInformationStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING type_name, boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type_name, HSTRING method_name,
                                                    boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING type_name, HSTRING method_name,
                                                             UINT32 parameter_count,
                                                             boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING type_name, HSTRING event_name,
                                                   boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type_name, HSTRING property_name,
                                                      boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING type_name,
                                                              HSTRING property_name,
                                                              boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING type_name,
                                                               HSTRING property_name,
                                                               boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING enum_type_name,
                                                            HSTRING value_name,
                                                            boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contract_name,
                                                                UINT16 major_version,
                                                                boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajorAndMinor(HSTRING contract_name,
                                                                        UINT16 major_version,
                                                                        UINT16 minor_version,
                                                                        boolean* result) = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice {A37624AB-8D5F-4650-9D3E-9EAE3D9BC670}
inline constexpr GUID IID_IDirect3DDevice = {
    0xA37624AB, 0x8D5F, 0x4650, {0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B, 0xC6, 0x70}};
struct IDirect3DDevice : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// The DXGI object behind a Direct3D device or surface of the Windows Runtime.
// {A9B3D012-3DF2-4EE3-B8D1-8695F457D3C1}
inline constexpr GUID IID_IDirect3DDxgiInterfaceAccess = {
    0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};
struct IDirect3DDxgiInterfaceAccess : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureItem {79C3F95B-31F7-4EC2-A464-632EF5D30760}
inline constexpr GUID IID_IGraphicsCaptureItem = {
    0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};
struct IGraphicsCaptureItem : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventToken token) = 0;
};

// The desktop interop factory of GraphicsCaptureItem. {3628E81B-3CAC-4C60-B7F4-23CE0E0C3356}
inline constexpr GUID IID_IGraphicsCaptureItemInterop = {
    0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
struct IGraphicsCaptureItemInterop : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** item) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFrame {FA50C623-38DA-4B32-ACF3-FA9734AD800E}
inline constexpr GUID IID_IDirect3D11CaptureFrame = {
    0xFA50C623, 0x38DA, 0x4B32, {0xAC, 0xF3, 0xFA, 0x97, 0x34, 0xAD, 0x80, 0x0E}};
struct IDirect3D11CaptureFrame : IInspectable {
  // An IDirect3DSurface.
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

struct IGraphicsCaptureSession;

// Windows.Graphics.Capture.IDirect3D11CaptureFramePool {24EB6D22-1975-422E-82E7-780DBD8DDF24}
inline constexpr GUID IID_IDirect3D11CaptureFramePool = {
    0x24EB6D22, 0x1975, 0x422E, {0x82, 0xE7, 0x78, 0x0D, 0xBD, 0x8D, 0xDF, 0x24}};
struct IDirect3D11CaptureFramePool : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device,
                                             DirectXPixelFormat pixel_format,
                                             INT32 number_of_buffers, SizeInt32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** session) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

// The factory's free-threaded pool creation (no dispatcher queue needed).
// {589B103F-6BBC-5DF5-A991-02E28B3B66D5}
inline constexpr GUID IID_IDirect3D11CaptureFramePoolStatics2 = {
    0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device,
                                                       DirectXPixelFormat pixel_format,
                                                       INT32 number_of_buffers, SizeInt32 size,
                                                       IDirect3D11CaptureFramePool** pool) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession {814E42A9-F70F-4AD7-939B-FDDCC6EB880D}
inline constexpr GUID IID_IGraphicsCaptureSession = {
    0x814E42A9, 0xF70F, 0x4AD7, {0x93, 0x9B, 0xFD, 0xDC, 0xC6, 0xEB, 0x88, 0x0D}};
struct IGraphicsCaptureSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// IsCursorCaptureEnabled. {2C39AE40-7D2E-5044-804E-8B6799D4CF9E}
inline constexpr GUID IID_IGraphicsCaptureSession2 = {
    0x2C39AE40, 0x7D2E, 0x5044, {0x80, 0x4E, 0x8B, 0x67, 0x99, 0xD4, 0xCF, 0x9E}};
struct IGraphicsCaptureSession2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

// IsBorderRequired. {F2CDD966-22AE-5EA1-9596-3A289344C3BE}
inline constexpr GUID IID_IGraphicsCaptureSession3 = {
    0xF2CDD966, 0x22AE, 0x5EA1, {0x95, 0x96, 0x3A, 0x28, 0x93, 0x44, 0xC3, 0xBE}};
struct IGraphicsCaptureSession3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};

// DirtyRegionMode. {AE99813C-C257-5759-8ED0-668C9B557ED4}
inline constexpr GUID IID_IGraphicsCaptureSession4 = {
    0xAE99813C, 0xC257, 0x5759, {0x8E, 0xD0, 0x66, 0x8C, 0x9B, 0x55, 0x7E, 0xD4}};
struct IGraphicsCaptureSession4 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DirtyRegionMode(GraphicsCaptureDirtyRegionMode* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DirtyRegionMode(GraphicsCaptureDirtyRegionMode value) = 0;
};

// MinUpdateInterval. {67C0EA62-1F85-5061-925A-239BE0AC09CB}
inline constexpr GUID IID_IGraphicsCaptureSession5 = {
    0x67C0EA62, 0x1F85, 0x5061, {0x92, 0x5A, 0x23, 0x9B, 0xE0, 0xAC, 0x09, 0xCB}};
struct IGraphicsCaptureSession5 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(TimeSpan value) = 0;
};

// The factory of GraphicsCaptureSession. {2224A540-5974-49AA-B232-0882536F4CB5}
inline constexpr GUID IID_IGraphicsCaptureSessionStatics = {
    0x2224A540, 0x5974, 0x49AA, {0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F, 0x4C, 0xB5}};
struct IGraphicsCaptureSessionStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

// Runtime class names, for RoGetActivationFactory.
inline constexpr wchar_t kGraphicsCaptureItemClass[] =
    L"Windows.Graphics.Capture.GraphicsCaptureItem";
inline constexpr wchar_t kCaptureFramePoolClass[] =
    L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";
inline constexpr wchar_t kGraphicsCaptureSessionClass[] =
    L"Windows.Graphics.Capture.GraphicsCaptureSession";
inline constexpr wchar_t kApiInformationClass[] = L"Windows.Foundation.Metadata.ApiInformation";

// d3d11.dll's CreateDirect3D11DeviceFromDXGIDevice: the Windows Runtime device (an
// IDirect3DDevice) around a DXGI device.
using CreateDirect3D11DeviceFromDxgiDevice = HRESULT(WINAPI*)(IDXGIDevice* dxgi_device,
                                                              IInspectable** device);

}  // namespace vantorine::platform::windows::abi

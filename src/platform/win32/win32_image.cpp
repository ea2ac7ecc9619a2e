// Images decoded with the Windows Imaging Component: PNG, ICO, JPEG and BMP, the formats every
// Windows decodes alike; anything else is refused in words.
#include <windows.h>

#include <wincodec.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/win32_window.h"

namespace tarvisk::platform {
namespace {

// Lets a unique_ptr hold a COM reference: the object is given up with Release, as it counts its
// own references. unique_ptr skips the deleter when empty, so no null check is needed.
struct releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
// Takes over the reference a creating call has returned, without an AddRef. A raw pointer goes in
// once, and only after its call has succeeded.
template <typename T>
using com_owner = std::unique_ptr<T, releaser>;

constexpr char kFormats[] = "PNG, ICO, JPEG or BMP";

// Eight digits, padded with zeros: E_FAIL gives "0x80004005", ten characters and the terminator,
// which fit the buffer.
std::string hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// COM on this thread for the time of one decoding, unless the thread has it already.
class com_scope {
 public:
  // S_FALSE, for a thread already initialized in this mode, counts as success and needs its own
  // CoUninitialize. A thread with the other threading model gives a failure: COM is usable there,
  // but this scope must not end it.
  com_scope() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~com_scope() {
    if (started_) CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for one initialization.
  com_scope(const com_scope&) = delete;
  com_scope& operator=(const com_scope&) = delete;

 private:
  bool started_;
};

image_decoding failed(image_decoding::outcome why, std::string reason) {
  image_decoding out;
  out.result = why;
  out.reason = std::move(reason);
  return out;
}

// Needs COM on the calling thread, so both callers open a com_scope first. Being declared first,
// it is also destroyed last, after every interface has been released.
result<com_owner<IWICImagingFactory>> make_factory() {
  IWICImagingFactory* factory = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return error{"CoCreateInstance(CLSID_WICImagingFactory) failed: " + hex(hr)};
  return com_owner<IWICImagingFactory>(factory);
}

// The first frame of what `decoder` reads, as RGBA rows top down with straight alpha.
image_decoding decode_frame(IWICImagingFactory& factory, IWICBitmapDecoder& decoder) {
  using outcome = image_decoding::outcome;
  GUID format{};
  // Creating a decoder is not proof enough: WIC also has codecs for other formats, such as GIF and
  // TIFF, and those are turned away here.
  if (FAILED(decoder.GetContainerFormat(&format)) ||
      !(IsEqualGUID(format, GUID_ContainerFormatPng) ||
        IsEqualGUID(format, GUID_ContainerFormatIco) ||
        IsEqualGUID(format, GUID_ContainerFormatJpeg) ||
        IsEqualGUID(format, GUID_ContainerFormatBmp)))
    return failed(outcome::not_an_image, std::string("the format is not ") + kFormats);
  IWICBitmapFrameDecode* raw_frame = nullptr;
  // Only frame 0 is read, even when an ICO holds several sizes.
  HRESULT hr = decoder.GetFrame(0, &raw_frame);
  if (FAILED(hr)) return failed(outcome::not_an_image, "the image has no frame (" + hex(hr) + ")");
  com_owner<IWICBitmapFrameDecode> frame(raw_frame);
  UINT width = 0;
  UINT height = 0;
  hr = frame->GetSize(&width, &height);
  if (FAILED(hr) || width == 0 || height == 0)
    return failed(outcome::not_an_image, "the image has no size (" + hex(hr) + ")");
  image_decoding out;
  out.pixels.width = width;
  out.pixels.height = height;
  // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. The check comes before the
  // pixel buffer is allocated, and a refused image still reports its width and height.
  if (static_cast<std::uint64_t>(width) * height > kMaxImagePixels) {
    out.result = outcome::too_large;
    return out;
  }
  // Straight-alpha BGRA is the conversion every WIC has; red and blue swap below.
  IWICFormatConverter* raw_converter = nullptr;
  hr = factory.CreateFormatConverter(&raw_converter);
  if (FAILED(hr)) return failed(outcome::not_an_image, "CreateFormatConverter failed: " + hex(hr));
  com_owner<IWICFormatConverter> converter(raw_converter);
  hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                             nullptr, 0.0, WICBitmapPaletteTypeCustom);
  if (FAILED(hr))
    return failed(outcome::not_an_image, "the pixels cannot be converted (" + hex(hr) + ")");
  out.pixels.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // The null rectangle means the whole image, and rows follow each other without padding: 100 x 50
  // pixels take a stride of 400 and 20000 bytes. The converter works on demand, so damaged pixel
  // data can first show up here.
  hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.pixels.rgba.size()),
                             out.pixels.rgba.data());
  if (FAILED(hr))
    return failed(outcome::not_an_image, "the image data is damaged or cut short (" + hex(hr) + ")");
  // Bytes 10, 20, 30, 255 become 30, 20, 10, 255; green and alpha keep their places.
  for (std::size_t i = 0; i < out.pixels.rgba.size(); i += 4)
    std::swap(out.pixels.rgba[i], out.pixels.rgba[i + 2]);
  out.result = outcome::decoded;
  return out;
}

// The system's text without its closing full stop and line break, so that the code can follow:
// "Access is denied. (CR LF)" becomes "Access is denied (0x80070005)". Without a text for the code
// it reads "error (0x...)".
std::string system_message(HRESULT code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When FormatMessageW fails, `text` stays null and the length is 0, which makes an empty
  // message.
  std::wstring message(text ? text : L"", length);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return (message.empty() ? std::string("error") : win32::narrow(message)) + " (" + hex(code) +
         ")";
}

}  // namespace

image_decoding decode_image(std::span<const std::uint8_t> bytes) {
  using outcome = image_decoding::outcome;
  com_scope com;
  auto factory = make_factory();
  if (!factory) return failed(outcome::not_an_image, factory.message());
  IWICStream* raw_stream = nullptr;
  HRESULT hr = factory.value()->CreateStream(&raw_stream);
  if (FAILED(hr)) return failed(outcome::not_an_image, "CreateStream failed: " + hex(hr));
  com_owner<IWICStream> stream(raw_stream);
  // The stream reads the caller's memory in place, without a copy. `bytes` need only last for this
  // call, because the pixels are copied out before the stream is released.
  hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                    static_cast<DWORD>(bytes.size()));
  if (FAILED(hr)) return failed(outcome::not_an_image, "no bytes to read (" + hex(hr) + ")");
  IWICBitmapDecoder* raw_decoder = nullptr;
  hr = factory.value()->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, &raw_decoder);
  if (FAILED(hr))
    return failed(outcome::not_an_image, std::string("the bytes are not ") + kFormats + " (" +
                                             hex(hr) + ")");
  com_owner<IWICBitmapDecoder> decoder(raw_decoder);
  return decode_frame(*factory.value(), *decoder);
}

image_decoding read_image_file(const std::string& path) {
  using outcome = image_decoding::outcome;
  com_scope com;
  auto factory = make_factory();
  // A missing factory counts as unreadable here, whereas decode_image, which has no file to open,
  // reports not_an_image.
  if (!factory) return failed(outcome::unreadable, factory.message());
  IWICBitmapDecoder* raw_decoder = nullptr;
  HRESULT hr = factory.value()->CreateDecoderFromFilename(
      win32::widen(path).c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
      &raw_decoder);
  // A missing file, for example, arrives as 0x80070002, whose facility is FACILITY_WIN32, and is
  // unreadable; WIC's own codes carry another facility.
  if (FAILED(hr)) {
    // A file that cannot be opened fails with the system's own error; anything else is the
    // content's.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return failed(outcome::unreadable, system_message(hr));
    return failed(outcome::not_an_image, std::string("the file is not ") + kFormats + " (" +
                                             hex(hr) + ")");
  }
  com_owner<IWICBitmapDecoder> decoder(raw_decoder);
  return decode_frame(*factory.value(), *decoder);
}

}  // namespace tarvisk::platform
